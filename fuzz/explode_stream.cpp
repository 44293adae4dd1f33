// Fuzz target: arbitrary bytes as the data of an imploded entry.
//
// Input layout: byte 0 gives the entry flags (bit 1: 8K window, bit 2: literal code), bytes 1 to 3
// the uncompressed size (little-endian, low 17 bits: up to 128 KB, four windows), the rest is the
// entry's data. The data is followed by the bytes an archive has after an entry (a central
// directory record and the end record), as the decoder may look past the data by a code's width.
//
// Checks beyond the sanitizers: no table or file is left behind on any path, a decode that
// reports success produced at least the declared size and at most one match more, and decoding
// with bits read a byte at a time alone gives the same result, output, bit state and reads.
#include <cstdint>
#include <cstdlib>

#include "decoders/explode.h"
#include "engine/unzip_result.h"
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
  SetExplodeFastPath(fast);
  o.Run = RunDecoder(
      [&o] {
        const int32_t r = Explode();
        o.BitBuf = UnzipState.BitBuf;
        o.BitCount = UnzipState.BitCount;
        o.InBufPos = UnzipState.InBufPos;
        o.CompressedRead = UnzipState.CompressedRead;
        o.Reads = SeamReadLog().size();
        return r;
      },
      input);
  SetExplodeFastPath(true);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  TDecodeInput input;
  input.Flags = data[0] & 0x0006u;
  input.UncompressedSize = static_cast<int32_t>((data[1] | data[2] << 8 | data[3] << 16) & 0x1FFFF);
  input.Data.assign(data + 4, data + size);
  input.Trailer.assign(46 + 22, 0);
  input.Trailer[0] = 0x50;
  input.Trailer[1] = 0x4B;
  input.Trailer[2] = 0x01;
  input.Trailer[3] = 0x02;
  const TOutcome fast = Decode(input, true);
  const TOutcome careful = Decode(input, false);
  const TDecodeRun& run = fast.Run;
  if (run.Result < 0) std::abort();  // the harness could not set up its files
  if (run.LeakedBlocks != 0 || run.LeakedFiles != 0) std::abort();
  if (run.Result == UZ_OK) {
    const size_t declared = static_cast<size_t>(input.UncompressedSize);
    if (run.Output.size() < declared || run.Output.size() > declared + 320) std::abort();
  }
  if (run.Result != careful.Run.Result || run.Output != careful.Run.Output || run.Crc != careful.Run.Crc)
    std::abort();
  if (fast.BitBuf != careful.BitBuf || fast.BitCount != careful.BitCount || fast.InBufPos != careful.InBufPos ||
      fast.CompressedRead != careful.CompressedRead || fast.Reads != careful.Reads)
    std::abort();
  return 0;
}
