// Placeholder until the decoder lands: the method reaches its entry point and is refused.
#include "decoders/unshrink.h"

#include "engine/unzip_result.h"

int32_t Unshrink() { return UZ_NOT_SUPPORTED; }
