// Placeholder until the decoder lands: the method reaches its entry point and is refused.
#include "decoders/explode.h"

#include "engine/unzip_result.h"

int32_t Explode() { return UZ_NOT_SUPPORTED; }
