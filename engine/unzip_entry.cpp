// Placeholder until the driver lands.
#include "engine/unzip_entry.h"

#include "engine/unzip_result.h"

int32_t UnzipEntry(const char*, const char*, uint16_t, int32_t, uint16_t, int16_t) { return UZ_NOT_SUPPORTED; }
