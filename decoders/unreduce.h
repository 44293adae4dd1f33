// Methods 2 to 5 (reduced with compression factor 1 to 4).
#pragma once

#include <cstdint>

// Decodes the entry's data from TUnzipState; method is 2..5.
[[nodiscard]] int32_t Unreduce(uint16_t method);

// With false, bits are read a byte at a time alone (tests compare the two ways); true again for
// normal decoding.
void SetUnreduceFastPath(bool enabled);

// For tests and fuzz targets: which of the fast path's two loops runs, chosen by the data (as at
// start-up), the plain one always, or the one that reads the first layer ahead always. They behave
// the same in every respect.
enum class TUnreduceLoop { ByData, Plain, ReadAhead };
void SetUnreduceLoop(TUnreduceLoop loop);
