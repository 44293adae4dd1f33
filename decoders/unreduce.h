// Methods 2 to 5 (reduced with compression factor 1 to 4).
#pragma once

#include <cstdint>

// Decodes the entry's data from TUnzipState; method is 2..5.
[[nodiscard]] int32_t Unreduce(uint16_t method);

// With false, bits are read a byte at a time alone (tests compare the two ways); true again for
// normal decoding.
void SetUnreduceFastPath(bool enabled);
