// The sliding window's match copy against a byte-by-byte copy in increasing order: every byte of
// the window afterwards (none written past the match), the bytes flushed and the position, for the
// window sizes the decoders use, sources before and after the position, overlapping and not,
// near the window's end and across it; and the linear window's copy, which may write a little past
// the match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "decoders/sliding_window.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "tests/support/decoder_harness.h"
#include "tests/support/test_support.h"

namespace {

// The model: what a byte-by-byte copy leaves in the window and writes out at each full window.
struct TModelWindow {
  std::vector<uint8_t> Bytes;
  uint32_t Pos;
  bool FirstPass;
  std::vector<uint8_t> Flushed;

  void Copy(uint32_t source, uint32_t length) {
    const uint32_t size = static_cast<uint32_t>(Bytes.size());
    for (uint32_t i = 0; i < length; ++i) {
      const uint32_t from = (source + i) & (size - 1);
      // Before the first flush the bytes from the position on were never written: zeros.
      const bool unwritten = FirstPass && from >= Pos;
      Bytes[Pos] = unwritten ? 0 : Bytes[from];
      if (++Pos == size) {
        Flushed.insert(Flushed.end(), Bytes.begin(), Bytes.end());
        Pos = 0;
        FirstPass = false;
      }
    }
  }
};

template <uint32_t Size>
void CheckCopies(uint32_t seed) {
  uint32_t state = seed;
  auto next = [&](uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(testing::Message() << "window " << Size << ", round " << round);
    // Positions near both ends often, anywhere otherwise; sources at short and long distances.
    const uint32_t kind = next(4);
    const uint32_t pos = kind == 0 ? next(40) : kind == 1 ? Size - 1 - next(300) : next(Size);
    const uint32_t distance = next(2) ? 1 + next(40) : 1 + next(Size);
    const uint32_t length = 1 + next(next(2) ? 20 : 300);
    const bool firstPass = next(2) != 0;

    TModelWindow model{PseudoRandomBytes(Size, static_cast<uint32_t>(round)), pos, firstPass, {}};
    std::vector<uint8_t> flushed;
    TDecodeInput input;
    TDecodeRun run = RunDecoder(
        [&]() -> int32_t {
          uint8_t* slide = UnzipState.Slide;
          std::copy(model.Bytes.begin(), model.Bytes.end(), slide);
          TSlidingWindow<Size> window{slide, pos, firstPass};
          const uint32_t source = (pos - distance) & (Size - 1);
          if (!window.Copy(source, length)) return UZ_WRITE_ERROR;
          model.Copy(source, length);
          EXPECT_EQ(window.Pos, model.Pos);
          EXPECT_EQ(window.FirstPass, model.FirstPass);
          EXPECT_TRUE(std::equal(model.Bytes.begin(), model.Bytes.end(), slide));
          return UZ_OK;
        },
        input);
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_TRUE(run.Output == model.Flushed);
  }
}

TEST(SlidingWindow, CopiesLeaveWhatAByteByByteCopyLeaves) {
  CheckCopies<SlideSize>(1);
  CheckCopies<SlideSize / 2>(2);
}

TEST(SlidingWindow, LinearCopiesLeaveWhatAByteByByteCopyLeavesAndWriteAtMost15BytesPast) {
  // Every distance up to 40 (byte repeats, patterns shorter and longer than a step) and a few far
  // ones, every length up to 40 and some long ones; the bytes past the match may be overwritten
  // only within 15 of its end.
  const uint32_t lengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 100, 257, 258};
  std::vector<uint32_t> distances;
  for (uint32_t d = 1; d <= 40; ++d) distances.push_back(d);
  for (uint32_t d : {255u, 256u, 4096u, 32767u, 32768u}) distances.push_back(d);
  const std::vector<uint8_t> history = PseudoRandomBytes(SlideSize, 5);
  for (const uint32_t distance : distances) {
    for (const uint32_t length : lengths) {
      SCOPED_TRACE(testing::Message() << "distance " << distance << ", length " << length);
      std::vector<uint8_t> buffer(SlideSize + 300 + 32, 0xEE);
      std::copy(history.begin(), history.end(), buffer.begin());
      std::vector<uint8_t> want = buffer;
      for (uint32_t i = 0; i < length; ++i) want[SlideSize + i] = want[SlideSize + i - distance];
      CopyMatchLinear(buffer.data() + SlideSize, distance, length);
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + SlideSize + length, buffer.begin()));
      EXPECT_TRUE(std::all_of(buffer.begin() + SlideSize + length + 15, buffer.end(),
                              [](uint8_t b) { return b == 0xEE; }));
    }
  }
}

}  // namespace
