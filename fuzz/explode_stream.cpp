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
#include "platform/seam_faults.h"
#include "tests/support/decoder_harness.h"

namespace {

TDecodeRun Decode(const TDecodeInput& input, bool fast) {
  SeamReset();
  return RunDecoderPath(SetExplodeFastPath, fast, Explode, input);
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
  const TDecodeRun fast = Decode(input, true);
  const TDecodeRun careful = Decode(input, false);
  if (fast.Result < 0) std::abort();  // the harness could not set up its files
  if (fast.LeakedBlocks != 0 || fast.LeakedFiles != 0) std::abort();
  if (fast.Result == UZ_OK) {
    const size_t declared = static_cast<size_t>(input.UncompressedSize);
    if (fast.Output.size() < declared || fast.Output.size() > declared + 320) std::abort();
  }
  if (!SameDecode(fast, careful)) std::abort();
  return 0;
}
