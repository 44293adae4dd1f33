// Method 6 (imploded).
#pragma once

#include <cstdint>

// Decodes the entry's data from TUnzipState: UZ_OK, UZ_WRITE_ERROR, UZ_READ_ERROR,
// UZ_ARCHIVE_ERROR or UZ_USER_ABORT.
[[nodiscard]] int32_t Explode();
