// Fuzz target: arbitrary bytes as the data of a shrunk entry, its compressed size their count.
// The bit budget bounds the work: at most one code per 9 bits, each string at most one table long.
#include <cstddef>
#include <cstdint>

#include "decoders/unshrink.h"
#include "tests/support/decoder_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDecodeInput input;
  input.Data.assign(data, data + size);
  (void)RunDecoder(Unshrink, input);
  return 0;
}
