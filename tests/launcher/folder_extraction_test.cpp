#include "launcher/folder_extraction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/support/test_support.h"

namespace {

bool IsFolder(const std::string& path) { return FolderExists(path.c_str()); }

}  // namespace

TEST(FolderExists, TellsFoldersFromFilesAndMissingNames) {
  TScratch scratch;
  WriteFileBytes(scratch.Path("file.txt"), TextBytes("x"));
  ASSERT_EQ(PlatMakeFolder(scratch.Path("dir").c_str()), PlatOk);
  EXPECT_TRUE(IsFolder(scratch.Path("dir")));
  EXPECT_TRUE(IsFolder(scratch.Path("dir\\")));
  EXPECT_FALSE(IsFolder(scratch.Path("file.txt")));
  EXPECT_FALSE(IsFolder(scratch.Path("missing")));
  EXPECT_FALSE(IsFolder(""));
}

TEST(ForceFolder, CreatesEveryMissingParentFirst) {
  TScratch scratch;
  SeamReset();
  ForceFolder(scratch.Path("a\\b\\c\\").c_str());
  EXPECT_TRUE(IsFolder(scratch.Path("a")));
  EXPECT_TRUE(IsFolder(scratch.Path("a\\b")));
  EXPECT_TRUE(IsFolder(scratch.Path("a\\b\\c")));
  EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 3u);
  EXPECT_EQ(SeamLiveBlocks(), 0);

  // Below an existing folder only the missing part is made; an existing folder makes nothing.
  SeamReset();
  ForceFolder(scratch.Path("a\\b\\d\\e\\").c_str());
  EXPECT_TRUE(IsFolder(scratch.Path("a\\b\\d\\e")));
  EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 2u);
  SeamReset();
  ForceFolder(scratch.Path("a\\b\\c\\").c_str());
  EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 0u);
}

TEST(ForceFolder, PathsThatMakeNothing) {
  TScratch scratch;
  const std::string root = scratch.Path("");
  struct TRow {
    std::string Path;
    const char* Why;
  };
  const TRow rows[] = {
      {"", "empty"},
      {"C:\\", "a drive's root: \"C:\" is left, shorter than 3"},
      {"C:", "a drive"},
      {"\\\\", "two separators"},
      {root + "x\\\\", "what is left ends with a separator"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    SeamReset();
    ForceFolder(row.Path.c_str());
    EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 0u);
  }
  EXPECT_TRUE(ListFolder(root).empty());
}

TEST(ForceFolder, DropsTheLastCharacterWhateverItIs) {
  // A path without the trailing separator loses its last letter: "...\\one\\two" makes "...\\one\\tw".
  TScratch scratch;
  ForceFolder(scratch.Path("one\\two").c_str());
  EXPECT_TRUE(IsFolder(scratch.Path("one\\tw")));
  EXPECT_FALSE(PathExists(scratch.Path("one\\two")));
}

TEST(ForceFolder, AFolderThatCannotBeMadeIsMissingAfterwards) {
  TScratch scratch;
  WriteFileBytes(scratch.Path("file"), TextBytes("in the way"));
  ForceFolder(scratch.Path("file\\sub\\").c_str());
  EXPECT_FALSE(IsFolder(scratch.Path("file\\sub")));

  SeamReset();
  SeamInjectFault(TSeamOp::MakeFolder, 1, ErrAccessDenied);
  ForceFolder(scratch.Path("p\\q\\").c_str());
  EXPECT_FALSE(IsFolder(scratch.Path("p")));
  EXPECT_FALSE(IsFolder(scratch.Path("p\\q")));
  EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 2u);
  SeamReset();
}

TEST(ForceFolder, ARefusedCopyRaisesOutOfMemory) {
  TScratch scratch;
  SeamReset();
  const std::string path = scratch.Path("a-name-longer-than-a-short-string\\");
  SeamInjectFault(TSeamOp::Alloc, 1, ErrNotEnoughMemory);
  EXPECT_THROW(ForceFolder(path.c_str()), EOutOfMemory);
  EXPECT_EQ(SeamLiveBlocks(), 0);
  SeamReset();
}

TEST(EntryList, KeepsInsertionOrderAndDuplicates) {
  SeamReset();
  {
    TEntryList list;
    const std::vector<std::pair<std::string, uint32_t>> pairs = {
        {"b.txt", 10}, {"a\\", 0}, {"b.txt", 99}, {"", 7}, {std::string(259, 'n'), 0xFFFFFFFFu}};
    for (int round = 0; round < 50; ++round)
      for (const auto& [name, offset] : pairs) list.Append(name.c_str(), offset);
    ASSERT_EQ(list.Count(), 50 * pairs.size());
    for (size_t i = 0; i < list.Count(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(list.Name(i), pairs[i % pairs.size()].first);
      EXPECT_EQ(list.HeaderOffset(i), pairs[i % pairs.size()].second);
    }
    list.Release();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(SeamLiveBlocks(), 0);
    list.Release();
    list.Append("again", 1);
    EXPECT_GT(SeamLiveBlocks(), 0);
  }
  EXPECT_EQ(SeamLiveBlocks(), 0);
}

TEST(EntryList, ARefusedGrowthLeavesTheEntriesSoFar) {
  for (uint32_t nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    SeamReset();
    {
      TEntryList list;
      SeamInjectFault(TSeamOp::Alloc, nth, ErrNotEnoughMemory);
      size_t appended = 0;
      try {
        for (; appended < 100; ++appended) list.Append(("entry" + std::to_string(appended)).c_str(), static_cast<uint32_t>(appended));
        ADD_FAILURE() << "no allocation was refused";
      } catch (const EOutOfMemory& error) {
        EXPECT_NE(error.Address, nullptr);
      }
      ASSERT_EQ(list.Count(), appended);
      for (size_t i = 0; i < appended; ++i) EXPECT_EQ(list.Name(i), "entry" + std::to_string(i));
    }
    EXPECT_EQ(SeamLiveBlocks(), 0);
  }
  SeamReset();
}
