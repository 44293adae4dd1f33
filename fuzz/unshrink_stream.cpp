// Fuzz target: arbitrary bytes as the data of a shrunk entry, its compressed size their count,
// decoded once with strings copied from earlier output and once with every string walked through
// the tables; it stops on any difference between the two (result, output, bit state, reads) or on
// a leaked file. The bit budget bounds the work: at most one code per 9 bits, each string at most
// one table long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decoders/unshrink.h"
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

TOutcome Decode(const TDecodeInput& input, bool copies) {
  TOutcome o;
  SeamReset();
  SetUnshrinkFastPath(copies);
  o.Run = RunDecoder(
      [&o] {
        const int32_t r = Unshrink();
        o.BitBuf = UnzipState.BitBuf;
        o.BitCount = UnzipState.BitCount;
        o.InBufPos = UnzipState.InBufPos;
        o.CompressedRead = UnzipState.CompressedRead;
        o.Reads = SeamReadLog().size();
        return r;
      },
      input);
  SetUnshrinkFastPath(true);
  return o;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDecodeInput input;
  input.Data.assign(data, data + size);
  const TOutcome copied = Decode(input, true);
  const TOutcome walked = Decode(input, false);
  Check(copied.Run.LeakedBlocks == 0 && copied.Run.LeakedFiles == 0);
  Check(copied.Run.Result == walked.Run.Result);
  Check(copied.Run.Output == walked.Run.Output);
  Check(copied.Run.Crc == walked.Run.Crc);
  Check(copied.BitBuf == walked.BitBuf && copied.BitCount == walked.BitCount);
  Check(copied.InBufPos == walked.InBufPos && copied.CompressedRead == walked.CompressedRead);
  Check(copied.Reads == walked.Reads);
  return 0;
}
