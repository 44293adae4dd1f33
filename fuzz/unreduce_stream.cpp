// Fuzz target: a reduced entry. The first byte picks the method (2 + its low 2 bits) and, with the
// next two, an uncompressed size below 2^20, which bounds the output (the last copy may add up to
// 385 bytes); the rest is the entry's data. It is decoded reading words where the input block
// allows, by each of the fast path's loops and by the two in turn as the data chooses (the way the
// tool runs, whose runs carry state from one loop to the other), and once reading bytes alone, and
// the target stops on any difference (result, output, bit state, reads) or on a leaked block or
// file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decoders/unreduce.h"
#include "platform/seam_faults.h"
#include "tests/support/decoder_harness.h"

namespace {

TDecodeRun Decode(const TDecodeInput& input, uint16_t method, bool fast) {
  SeamReset();
  return RunDecoderPath(SetUnreduceFastPath, fast, [method] { return Unreduce(method); }, input);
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
  const TDecodeRun careful = Decode(input, method, false);
  for (TUnreduceLoop loop : {TUnreduceLoop::Plain, TUnreduceLoop::ReadAhead, TUnreduceLoop::ByData}) {
    SetUnreduceLoop(loop);
    const TDecodeRun fast = Decode(input, method, true);
    SetUnreduceLoop(TUnreduceLoop::ByData);
    Check(fast.LeakedBlocks == 0 && fast.LeakedFiles == 0);
    Check(SameDecode(fast, careful));
  }
  return 0;
}
