// Fuzz target: a reduced entry. The first byte picks the method (2 + its low 2 bits) and, with the
// next two, an uncompressed size below 2^20, which bounds the output (the last copy may add up to
// 385 bytes); the rest is the entry's data.
#include <cstddef>
#include <cstdint>

#include "decoders/unreduce.h"
#include "tests/support/decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint16_t method = static_cast<uint16_t>(2 + (data[0] & 3));
  TDecodeInput input;
  input.UncompressedSize = static_cast<int32_t>(data[1] | data[2] << 8 | (data[0] >> 4) << 16);
  input.Data.assign(data + 3, data + size);
  (void)RunDecoder([method] { return Unreduce(method); }, input);
  return 0;
}
