// The progress line of uz test and uz extract, driven by a tick count the test sets and by the
// engine's count of compressed bytes read, as the pump hook sees them during an entry; the line
// counts uncompressed bytes, an entry's in proportion to its compressed bytes read.
#include "tools/uz/uz_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/unzip_state.h"
#include "platform/seam_faults.h"

namespace {

class UzProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    SeamReset();
    ResetUnzipState();
    SeamSetTickCount(10000);
  }
  void TearDown() override {
    ResetUnzipState();
    SeamReset();
  }
  // Moves the clock to ms after the start and the engine to read bytes into its entry.
  static void At(uint32_t ms, int32_t read) {
    SeamSetTickCount(10000 + ms);
    UnzipState.Running = true;
    UnzipState.CompressedRead = read;
  }
};

TEST_F(UzProgress, MovesWithinOneEntryAtMostFourTimesASecond) {
  testing::internal::CaptureStderr();
  {
    TUzProgress progress(4000000, true);
    progress.BeginEntry("big.bin", 400000, 4000000);
    At(400, 50000);
    progress.Tick();  // too early: a short run shows nothing
    At(500, 100000);
    progress.Tick();
    At(600, 150000);
    progress.Tick();  // within a quarter of a second of the last drawing
    At(1000, 300000);
    progress.Tick();
  }
  const std::string drawn = testing::internal::GetCapturedStderr();
  const std::string first = "\ruz: 25% 1.0 MB of 4.0 MB, 2.0 MB/s: big.bin";
  const std::string second = "\ruz: 75% 3.0 MB of 4.0 MB, 3.0 MB/s: big.bin";
  const std::string cleared = "\r" + std::string(second.size() - 1, ' ') + "\r";
  EXPECT_EQ(drawn, first + second + cleared);
}

TEST_F(UzProgress, CountsFinishedEntriesWholeAndFitsTheLine) {
  testing::internal::CaptureStderr();
  {
    TUzProgress progress(3000, true);
    progress.BeginEntry("a", 1000, 1000);
    At(100, 5000);  // the engine reads past the entry's data: counted as the entry's size
    progress.EndEntry();
    progress.BeginEntry(std::string(200, 'n') + "\x1b[2J", 500, 2000);
    At(800, 0);
    progress.Tick();
    progress.Clear();
    progress.Clear();  // nothing left to clear
  }
  const std::string drawn = testing::internal::GetCapturedStderr();
  const std::string line = "uz: 33% 1.0 kB of 3.0 kB, 1.2 kB/s: " + std::string(200, 'n');
  // 80 columns when the width is unknown, less one so that the terminal never wraps.
  EXPECT_EQ(drawn, "\r" + line.substr(0, 79) + "\r" + std::string(79, ' ') + "\r");
}

TEST_F(UzProgress, DrawsNothingWhenStandardErrorIsNoTerminal) {
  testing::internal::CaptureStderr();
  {
    TUzProgress progress(1000, false);
    progress.BeginEntry("x", 1000, 1000);
    At(5000, 500);
    progress.Tick();
    progress.EndEntry();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
