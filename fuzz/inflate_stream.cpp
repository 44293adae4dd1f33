// Fuzz target: inflates arbitrary bytes as an entry's data, through the fast path of the code loop
// (in each of its builds that the processor runs) and through the plain bit reader alone, and stops
// on any difference between them (result, output, bit state, reads), on a leaked table or file, or
// on a result inflate never gives.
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

struct TOutcome {
  TDecodeRun Run;
  uint32_t BitBuf = 0;
  uint32_t BitCount = 0;
  int32_t InBufPos = 0;
  int32_t CompressedRead = 0;
  size_t Reads = 0;
};

TOutcome Decode(const TDecodeInput& input, bool fast) {
  TOutcome o;
  SeamReset();
  SetInflateFastPath(fast);
  o.Run = RunDecoder(
      [&o] {
        const int32_t r = Inflate();
        o.BitBuf = UnzipState.BitBuf;
        o.BitCount = UnzipState.BitCount;
        o.InBufPos = UnzipState.InBufPos;
        o.CompressedRead = UnzipState.CompressedRead;
        o.Reads = SeamReadLog().size();
        return r;
      },
      input);
  SetInflateFastPath(true);
  return o;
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

  const TOutcome plain = Decode(input, false);
  const TOutcome fast = Decode(input, true);
  // The other builds of the fast path that the processor runs: the other accumulator width, and
  // with or without BMI2.
  for (const uint32_t accumulatorBits : {32u, 64u}) {
    for (const bool bmi2 : {false, true}) {
      if (!SetInflateFastBuild(accumulatorBits, bmi2)) continue;
      const TOutcome other = Decode(input, true);
      ResetInflateFastBuild();
      Check(other.Run.Result == fast.Run.Result && other.Run.Output == fast.Run.Output);
      Check(other.BitBuf == fast.BitBuf && other.BitCount == fast.BitCount);
      Check(other.InBufPos == fast.InBufPos && other.CompressedRead == fast.CompressedRead);
      Check(other.Reads == fast.Reads && other.Run.LeakedBlocks == 0);
    }
  }
  Check(fast.Run.Result >= 0 && fast.Run.Result <= 5);
  Check(fast.Run.LeakedBlocks == 0 && fast.Run.LeakedFiles == 0);
  Check(plain.Run.LeakedBlocks == 0 && plain.Run.LeakedFiles == 0);
  Check(fast.Run.Result == plain.Run.Result);
  Check(fast.Run.Output == plain.Run.Output);
  Check(fast.Run.Crc == plain.Run.Crc);
  Check(fast.BitBuf == plain.BitBuf && fast.BitCount == plain.BitCount);
  Check(fast.InBufPos == plain.InBufPos && fast.CompressedRead == plain.CompressedRead);
  Check(fast.Reads == plain.Reads);
  return 0;
}
