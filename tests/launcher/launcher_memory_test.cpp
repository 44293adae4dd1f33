/*
 * Tests the launcher's growing text and array, which take their memory through the platform seam.
 * The seam counts live blocks and can refuse an allocation, so the cases cover both ordinary
 * growth and a refusal in the middle of it.
 */
#include "launcher/launcher_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/seam_faults.h"

namespace {

// A test's own objects are destroyed before TearDown runs, so a block still alive there was
// leaked.
class LauncherMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    SeamReset();
    blocksBefore_ = SeamLiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(SeamLiveBlocks(), blocksBefore_);
    SeamReset();
  }
  int blocksBefore_ = 0;
};

}  // namespace

TEST_F(LauncherMemory, TextGrowsAppendsAndTruncates) {
  TText text;
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(SeamLiveBlocks(), blocksBefore_);  // an empty text holds no block
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string piece = "part" + std::to_string(i) + "\\";
    text.Append(piece.c_str());
    expected += piece;
  }
  EXPECT_EQ(std::string(text.c_str()), expected);
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_EQ(text.back(), '\\');
  text.Truncate(5);
  EXPECT_STREQ(text.c_str(), "part0");
  text.Assign("C:\\Temp\\", 8);
  const TText joined = JoinText(text, "Setup.dat");
  EXPECT_STREQ(joined.c_str(), "C:\\Temp\\Setup.dat");
  TText moved(std::move(text));
  EXPECT_STREQ(moved.c_str(), "C:\\Temp\\");
  // A text that was moved from can be used again. Fill(4) gives four zero characters: the size is
  // 4, yet read as a C string it is empty.
  text.Fill(4);
  EXPECT_EQ(text.size(), 4u);
  EXPECT_EQ(std::string(text.c_str()), "");
}

TEST_F(LauncherMemory, ARefusedAllocationRaisesAndLeavesTheContentsAsTheyWere) {
  TText text("C:\\Temp\\", 8);
  TSeamArray<uint32_t> numbers;
  // Sixteen numbers fill the capacity exactly, so the next Push has to allocate.
  for (uint32_t i = 0; i < 16; ++i) numbers.Push(i);
  ASSERT_EQ(numbers.Capacity(), 16u);

  // Faults are numbered from the last reset, so the count so far plus one means the next
  // allocation.
  SeamInjectFault(TSeamOp::Alloc, SeamCallCount(TSeamOp::Alloc) + 1, ErrNotEnoughMemory);
  EXPECT_THROW(text.Append("a name longer than the block"), EOutOfMemory);
  EXPECT_STREQ(text.c_str(), "C:\\Temp\\");

  SeamInjectFault(TSeamOp::Alloc, SeamCallCount(TSeamOp::Alloc) + 1, ErrNotEnoughMemory);
  EXPECT_THROW(numbers.Push(16), EOutOfMemory);
  ASSERT_EQ(numbers.Size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(numbers[i], i);

  // A size whose bytes do not fit the address space is refused without asking the heap.
  const uint32_t asked = SeamCallCount(TSeamOp::Alloc);
  // Half the largest size_t, times 4 bytes a number, overflows size_t.
  EXPECT_THROW(numbers.Reserve(static_cast<size_t>(-1) / 2), EOutOfMemory);
  EXPECT_EQ(SeamCallCount(TSeamOp::Alloc), asked);

  numbers.Push(16);
  EXPECT_EQ(numbers[16], 16u);
}
