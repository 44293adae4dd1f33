// Method 1 (shrunk).
#pragma once

#include <cstdint>

// Decodes the entry's data from TUnzipState until the bit budget of CompressedSize is spent or the
// input runs out: UZ_OK (the CRC decides), UZ_WRITE_ERROR when a flush fails, UZ_ARCHIVE_ERROR for a
// bad escape, a code size above 13 or a damaged dictionary, UZ_USER_ABORT, or UZ_NOT_SUPPORTED for a
// CompressedSize of 0x7FFFFFFF.
[[nodiscard]] int32_t Unshrink();

// With false, every string is walked through the tables, none copied from earlier output, and the
// bits are read a byte at a time (tests compare the two ways); true again for normal decoding.
void SetUnshrinkFastPath(bool enabled);
