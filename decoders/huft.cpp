#include "decoders/huft.h"

int32_t BuildHuft(const uint16_t*, uint16_t, uint16_t, const uint16_t*, const uint16_t*, THuftEntry** table,
                  int32_t* lookupBits) {
  *table = nullptr;
  *lookupBits = 0;
  return 3;
}

void FreeHuft(THuftEntry*) {}
