// Fuzz target: inflates arbitrary bytes as an entry's data, through the fast path of the code loop
// (in each of its builds that the processor runs, with and without its wide tables) and through the
// plain bit reader alone, and stops on any difference between them (result, output, bit state,
// reads), on a leaked table or file, or on a result inflate never gives.
//
// The first input byte picks the setting: bit 0 appends archive-like bytes after the data, bit 1
// makes the compressed size unknown (as with a data descriptor), so that reading goes on into them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decoders/inflate.h"
#include "engine/unzip_state.h"
#include "platform/seam_faults.h"
#include "tests/support/decoder_harness.h"

namespace {

TDecodeRun Decode(const TDecodeInput& input, bool fast) {
  SeamReset();
  return RunDecoderPath(SetInflateFastPath, fast, Inflate, input);
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t setting = data[0];
  TDecodeInput input;
  input.Data.assign(data + 1, data + size);
  if (setting & 1) input.Trailer = {0x50, 0x4B, 0x07, 0x08, 0x12, 0x34, 0x56, 0x78, 0x50, 0x4B, 0x01, 0x02};
  if (setting & 2) input.CompressedSize = UnknownSize;

  const TDecodeRun plain = Decode(input, false);
  const TDecodeRun fast = Decode(input, true);
  // The other builds of the fast path that the processor runs: the other accumulator width, and
  // with or without BMI2.
  // Each of them also with the wide tables in every block, which by default only large entries
  // take.
  for (const uint32_t accumulatorBits : {32u, 64u}) {
    for (const bool bmi2 : {false, true}) {
      for (const bool wideAlways : {false, true}) {
        if (!SetInflateFastBuild(accumulatorBits, bmi2)) continue;
        if (wideAlways && !SetInflateWideRoots(true)) continue;
        const TDecodeRun other = Decode(input, true);
        ResetInflateFastBuild();
        Check(SameDecode(other, fast) && other.LeakedBlocks == 0);
      }
    }
  }
  Check(fast.Result >= 0 && fast.Result <= 5);
  Check(fast.LeakedBlocks == 0 && fast.LeakedFiles == 0);
  Check(plain.LeakedBlocks == 0 && plain.LeakedFiles == 0);
  Check(SameDecode(fast, plain));
  return 0;
}
