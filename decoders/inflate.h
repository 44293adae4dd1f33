// Method 8 (deflated): a DEFLATE stream over the 32768-byte window Slide.
#pragma once

#include <cstdint>

// Decodes the entry's data from TUnzipState. UZ_OK; 1 for a repeat code 16 or 17 that runs past
// the code lengths; UZ_WRITE_ERROR; UZ_READ_ERROR; UZ_ARCHIVE_ERROR; UZ_USER_ABORT.
[[nodiscard]] int32_t Inflate();
