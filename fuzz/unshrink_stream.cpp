// Fuzz target: arbitrary bytes as the data of a shrunk entry, its compressed size their count,
// decoded once with strings copied from earlier output and once with every string walked through
// the tables; it stops on any difference between the two (result, output, bit state, reads) or on
// a leaked file. The bit budget bounds the work: at most one code per 9 bits, each string at most
// one table long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decoders/unshrink.h"
#include "platform/seam_faults.h"
#include "tests/support/decoder_harness.h"

namespace {

TDecodeRun Decode(const TDecodeInput& input, bool copies) {
  SeamReset();
  return RunDecoderPath(SetUnshrinkFastPath, copies, Unshrink, input);
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDecodeInput input;
  input.Data.assign(data, data + size);
  const TDecodeRun copied = Decode(input, true);
  const TDecodeRun walked = Decode(input, false);
  Check(copied.LeakedBlocks == 0 && copied.LeakedFiles == 0);
  Check(SameDecode(copied, walked));
  return 0;
}
