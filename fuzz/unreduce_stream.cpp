// Fuzz target: a reduced entry. The first byte picks the method (2 + its low 2 bits) and, with the
// next two, an uncompressed size below 2^20, which bounds the output (the last copy may add up to
// 385 bytes); the rest is the entry's data. It is decoded once reading words where the input block
// allows and once reading bytes alone, and the target stops on any difference between the two
// (result, output, bit state, reads) or on a leaked block or file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decoders/unreduce.h"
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

TOutcome Decode(const TDecodeInput& input, uint16_t method, bool fast) {
  TOutcome o;
  SeamReset();
  SetUnreduceFastPath(fast);
  o.Run = RunDecoder(
      [&o, method] {
        const int32_t r = Unreduce(method);
        o.BitBuf = UnzipState.BitBuf;
        o.BitCount = UnzipState.BitCount;
        o.InBufPos = UnzipState.InBufPos;
        o.CompressedRead = UnzipState.CompressedRead;
        o.Reads = SeamReadLog().size();
        return r;
      },
      input);
  SetUnreduceFastPath(true);
  return o;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint16_t method = static_cast<uint16_t>(2 + (data[0] & 3));
  TDecodeInput input;
  input.UncompressedSize = static_cast<int32_t>(data[1] | data[2] << 8 | (data[0] >> 4) << 16);
  input.Data.assign(data + 3, data + size);
  const TOutcome fast = Decode(input, method, true);
  const TOutcome careful = Decode(input, method, false);
  Check(fast.Run.LeakedBlocks == 0 && fast.Run.LeakedFiles == 0);
  Check(fast.Run.Result == careful.Run.Result);
  Check(fast.Run.Output == careful.Run.Output);
  Check(fast.Run.Crc == careful.Run.Crc);
  Check(fast.BitBuf == careful.BitBuf && fast.BitCount == careful.BitCount);
  Check(fast.InBufPos == careful.InBufPos && fast.CompressedRead == careful.CompressedRead);
  Check(fast.Reads == careful.Reads);
  return 0;
}
