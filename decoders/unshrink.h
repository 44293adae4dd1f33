// Method 1 (shrunk).
#pragma once

#include <cstdint>

// Decodes the entry's data from TUnzipState: UZ_OK, UZ_WRITE_ERROR, UZ_ARCHIVE_ERROR,
// UZ_USER_ABORT or UZ_NOT_SUPPORTED.
[[nodiscard]] int32_t Unshrink();
