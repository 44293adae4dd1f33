// Placeholder until the decoder lands: the method reaches its entry point and is refused.
#include "decoders/unreduce.h"

#include "engine/unzip_result.h"

int32_t Unreduce(uint16_t) { return UZ_NOT_SUPPORTED; }
