/*
 * Tests the path from an archive on disk to files in a folder: making the destination, listing the
 * archive's entries with their header offsets, and extracting them one after another. Each case
 * works in a scratch folder, often with an archive built on the spot, and judges the result by
 * what is then on disk. The seam counts system calls, live heap blocks and open files, and can
 * refuse a chosen call, which is how leaks and error paths are checked. Its counters and the
 * engine's UnzipState are global, so tests that depend on them reset them first.
 */
#include "launcher/folder_extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/entry_names.h"
#include "engine/unzip_state.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace {

bool IsFolder(const std::string& path) { return FolderExists(path.c_str()); }

}  // namespace

// A trailing separator makes no difference to the answer, which matters because destinations are
// passed with one. The empty name counts as no folder.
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
  // The counts below are totals since the last reset, and a fault's number is counted from there
  // too, so a reset comes right before the call under test.
  SeamReset();
  ForceFolder(scratch.Path("a\\b\\c\\").c_str());
  EXPECT_TRUE(IsFolder(scratch.Path("a")));
  EXPECT_TRUE(IsFolder(scratch.Path("a\\b")));
  EXPECT_TRUE(IsFolder(scratch.Path("a\\b\\c")));
  // One call each for "a", "a\\b" and "a\\b\\c"; the scratch folder above them is there already.
  // No live block means that the working copies of the path were freed.
  EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 3u);
  EXPECT_EQ(SeamLiveBlocks(), 0);

  // Below an existing folder only the missing part is made; an existing folder makes nothing.
  SeamReset();
  ForceFolder(scratch.Path("a\\b\\d\\e\\").c_str());
  EXPECT_TRUE(IsFolder(scratch.Path("a\\b\\d\\e")));
  // "a\\b" is left from the first call, so "d" and "e" are the two that are made.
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
  // The last character is dropped before the length is looked at, so "C:" becomes "C" and two
  // separators become one, both shorter than 3. "C:" with two separators still has three
  // characters after that, so the length alone does not settle that row.
  const TRow rows[] = {
      {"", "empty"},
      {"C:\\", "a drive's root: \"C:\" is left, shorter than 3"},
      {"C:", "a drive"},
      {"\\\\", "two separators"},
      {"C:\\\\", "a drive's root with two separators"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    SeamReset();
    ForceFolder(row.Path.c_str());
    EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 0u);
  }
  EXPECT_TRUE(ListFolder(root).empty());
}

TEST(ForceFolder, TwoSeparatorsInARowCountAsOne) {
  // Names such as "a//b/" and "/a/" below a destination give such paths; the system takes them as
  // if the empty component were not there, and so does the folder walk.
  TScratch scratch;
  const std::string root = scratch.Path("");
  // The root ends with a separator, so the path that begins with one puts the pair directly below
  // the root. The others have it at the end, in the middle, or as a run of three.
  for (const char* path : {"x\\\\", "a\\\\b\\", "\\c\\", "d\\\\\\e\\\\"}) {
    SCOPED_TRACE(path);
    ForceFolder((root + path).c_str());
  }
  EXPECT_EQ(ListFolder(root), (std::vector<std::string>{"a", "c", "d", "x"}));
  EXPECT_EQ(ListFolder(root + "a"), std::vector<std::string>{"b"});
  EXPECT_EQ(ListFolder(root + "d"), std::vector<std::string>{"e"});
  EXPECT_TRUE(ListFolder(root + "x").empty());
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
  // The parent is a file, so nothing can be made below it. The call raises nothing; a caller
  // learns of the failure only by looking for the folder afterwards.
  ForceFolder(scratch.Path("file\\sub\\").c_str());
  EXPECT_FALSE(IsFolder(scratch.Path("file\\sub")));

  SeamReset();
  SeamInjectFault(TSeamOp::MakeFolder, 1, ErrAccessDenied);
  ForceFolder(scratch.Path("p\\q\\").c_str());
  EXPECT_FALSE(IsFolder(scratch.Path("p")));
  EXPECT_FALSE(IsFolder(scratch.Path("p\\q")));
  // The walk does not stop at the refused "p": it still tries "p\\q", which fails because its
  // parent is missing. That makes two calls and no folder.
  EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 2u);
  SeamReset();
}

TEST(ForceFolder, ARefusedCopyRaisesOutOfMemory) {
  TScratch scratch;
  SeamReset();
  const std::string path = scratch.Path("a-name-longer-than-a-short-string\\");
  // The path needs a heap block for its copy, and that first allocation is refused. Unlike a
  // folder that cannot be made, this is raised to the caller.
  SeamInjectFault(TSeamOp::Alloc, 1, ErrNotEnoughMemory);
  EXPECT_THROW(ForceFolder(path.c_str()), EOutOfMemory);
  EXPECT_EQ(SeamLiveBlocks(), 0);
  SeamReset();
}

TEST(EntryList, KeepsInsertionOrderAndDuplicates) {
  SeamReset();
  {
    TEntryList list;
    // The same name comes twice with different offsets, so an entry is told by its index and not
    // by its name. The other rows are a folder, an empty name, and a name of 259 characters, the
    // longest that fits MAX_PATH with its terminator, with the highest offset.
    const std::vector<std::pair<std::string, uint32_t>> pairs = {
        {"b.txt", 10}, {"a\\", 0}, {"b.txt", 99}, {"", 7}, {std::string(259, 'n'), 0xFFFFFFFFu}};
    for (int round = 0; round < 50; ++round)
      for (const auto& [name, offset] : pairs) list.Append(name.c_str(), offset);
    ASSERT_EQ(list.Count(), 50 * pairs.size());
    // 50 rounds of 5 pairs make 250 entries, enough to move the list to larger blocks. Entry 7
    // must equal pair 7 % 5 = 2, the second "b.txt" with offset 99.
    for (size_t i = 0; i < list.Count(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(list.Name(i), pairs[i % pairs.size()].first);
      EXPECT_EQ(list.HeaderOffset(i), pairs[i % pairs.size()].second);
    }
    // Release gives back the memory at once, may be called again on an empty list, and leaves the
    // list fit for use. The block taken by the last Append is left to the destructor, which the
    // check after the scope covers.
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
  // Refuses a different allocation in each pass, so that the first block and later growth are both
  // hit. A list that needed fewer than nth allocations for 100 entries would reach ADD_FAILURE.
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
      // The counter is not advanced when Append throws, so it holds the number of entries that
      // went in. The refused one must not be counted, and the earlier ones must still be readable.
      ASSERT_EQ(list.Count(), appended);
      for (size_t i = 0; i < appended; ++i) EXPECT_EQ(list.Name(i), "entry" + std::to_string(i));
    }
    EXPECT_EQ(SeamLiveBlocks(), 0);
  }
  SeamReset();
}

namespace {

// A deflated entry whose first block has the reserved type 3: the decoder fails on its first bits.
std::string WriteArchive(const TScratch& scratch, const TZipBuilder& zip, const std::string& name = "a.zip") {
  const std::string path = scratch.Path(name);
  WriteFileBytes(path, zip.Build());
  return path;
}

// The engine keeps its window after a raised failure, for the next call to release.
void ReleaseEngineAfterRaise() {
  // The window is freed first, while UnzipState still holds its address; after the reset nothing
  // would lead to the block.
  PlatFree(UnzipState.Slide);
  ResetUnzipState();
}

}  // namespace

TEST(ListArchiveEntries, AppendsEveryEntryInDirectoryOrder) {
  TScratch scratch;
  TZipBuilder zip;
  for (const char* name : {"b.txt", "a/", "b.txt", "sub/c.txt", "..\\up.txt"})
    zip.Entries.push_back(StoredEntry(name, TextBytes(name)));
  const std::string archive = WriteArchive(scratch, zip);
  SeamReset();
  {
    TEntryList list;
    // The listing appends and does not clear: this entry stays at index 0 and the archive's five
    // follow, hence the i + 1 below.
    list.Append("kept", 1);
    ListArchiveEntries(archive.c_str(), list);
    ASSERT_EQ(list.Count(), 6u);
    EXPECT_STREQ(list.Name(0), "kept");
    // Forward slashes come out as backslashes. The name with ".." is listed like any other, since
    // names are judged when extracting and not here.
    const char* names[] = {"b.txt", "a\\", "b.txt", "sub\\c.txt", "..\\up.txt"};
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_STREQ(list.Name(i + 1), names[i]);
      EXPECT_EQ(list.HeaderOffset(i + 1), zip.LocalOffsets[i]);
    }
  }
  EXPECT_EQ(SeamLiveBlocks(), 0);
  EXPECT_EQ(SeamOpenFiles(), 0);
}

TEST(ListArchiveEntries, AFileThatIsNoArchiveLeavesTheListUnchanged) {
  TScratch scratch;
  WriteFileBytes(scratch.Path("empty.zip"), {});
  WriteFileBytes(scratch.Path("text.zip"), TextBytes("not an archive at all"));
  ASSERT_EQ(PlatMakeFolder(scratch.Path("folder.zip").c_str()), PlatOk);
  // Recognised by its first bytes, but without a usable directory.
  TBytes cut = [] {
    TZipBuilder zip;
    zip.Entries.push_back(StoredEntry("x.txt", TextBytes("x")));
    return zip.Build();
  }();
  // An end record without a comment takes 22 bytes, so a cut of 30 removes it and the last 8 bytes
  // of the directory before it.
  cut.resize(cut.size() - 30);
  WriteFileBytes(scratch.Path("cut.zip"), cut);
  for (const char* name : {"missing.zip", "empty.zip", "text.zip", "folder.zip", "cut.zip"}) {
    SCOPED_TRACE(name);
    SeamReset();
    TEntryList list;
    list.Append("kept", 1);
    ListArchiveEntries(scratch.Path(name).c_str(), list);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(SeamOpenFiles(), 0);
  }
  EXPECT_EQ(SeamLiveBlocks(), 0);
}

TEST(ListArchiveEntries, ARefusedGrowthClosesTheScan) {
  TScratch scratch;
  TZipBuilder zip;
  // 40 entries are enough for the list to allocate several times; each nth below must hit an
  // allocation, or nothing is thrown and the check fails.
  for (int i = 0; i < 40; ++i) zip.Entries.push_back(StoredEntry("file" + std::to_string(i) + ".txt", TextBytes("x")));
  const std::string archive = WriteArchive(scratch, zip);
  // The first block is the catalogue's directory; every later one belongs to the list.
  for (uint32_t nth = 2; nth <= 5; ++nth) {
    SCOPED_TRACE(nth);
    SeamReset();
    {
      TEntryList list;
      SeamInjectFault(TSeamOp::Alloc, nth, ErrNotEnoughMemory);
      // The exception passes through the listing while the archive is open, so the file and the
      // catalogue's block must be given up on the way out.
      EXPECT_THROW(ListArchiveEntries(archive.c_str(), list), EOutOfMemory);
    }
    EXPECT_EQ(SeamLiveBlocks(), 0);
    EXPECT_EQ(SeamOpenFiles(), 0);
  }
  SeamReset();
}

TEST(ExtractArchiveToFolder, MakesFoldersAndFilesBelowTheDestinationOnly) {
  TScratch scratch;
  TZipBuilder zip;
  // Names that leave the destination, name a stream or drive, or have a device as a component are
  // passed over. Names that merely contain or begin with two dots are ordinary, and doubled or
  // leading separators are folded.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"docs/", ""},
      {"docs/api/", ""},
      {"docs/api/index.txt", "index"},
      {"data/deep/values.bin", "deep file, folders made on the way"},
      {"docs/", ""},  // a folder entry after files inside it
      {"../escape.txt", "outside"},
      {"..\\escape2.txt", "outside"},
      {"docs/../../escape3.txt", "outside"},
      {"notes.txt:stream", "a stream"},
      {"C:/drive.txt", "a drive"},
      {"empty/", ""},
      {"top.txt", "top"},
      {"dots..txt", "two dots inside a name"},
      {"..hidden", "a name that begins with two dots"},
      {"NUL", "a device"},
      {"docs/Con.txt", "a device with an extension"},
      {"lpt1/inside.txt", "below a device"},
      {"/lead/file.txt", "a leading separator"},
      {"mid//file.txt", "two separators in a row"},
  };
  for (const auto& [name, text] : entries) zip.Entries.push_back(StoredEntry(name, TextBytes(text)));
  const std::string archive = WriteArchive(scratch, zip);
  SeamReset();
  ExtractArchiveToFolder(archive.c_str(), scratch.Path("dest\\").c_str());
  // Had one of the ".." names been followed, its file would show up here beside "dest".
  EXPECT_EQ(ListFolder(scratch.Path("")), (std::vector<std::string>{"a.zip", "dest"}));
  EXPECT_EQ(ListFolder(scratch.Path("dest")),
            (std::vector<std::string>{"..hidden", "data", "docs", "dots..txt", "empty", "lead", "mid", "top.txt"}));
  // "index.txt" is inside "api", so "api" alone shows that "docs/Con.txt" was passed over and that
  // the repeated "docs/" entry did no harm.
  EXPECT_EQ(ListFolder(scratch.Path("dest\\docs")), (std::vector<std::string>{"api"}));
  EXPECT_TRUE(ListFolder(scratch.Path("dest\\empty")).empty());
  for (const auto& [name, text] : entries) {
    // Folder entries have no text to compare, and names that fail the rule have no file. The
    // folder listings above cover those, so this loop reads back the rest.
    if (text.empty() || !IsSafeEntryName(name.c_str(), TNameRules::Win32)) continue;
    SCOPED_TRACE(name);
    std::string path = name;
    std::replace(path.begin(), path.end(), '/', '\\');
    EXPECT_EQ(ReadFileBytes(scratch.Path("dest\\" + path)), TextBytes(text));
  }
  EXPECT_EQ(SeamLiveBlocks(), 0);
  EXPECT_EQ(SeamOpenFiles(), 0);
}

TEST(ExtractArchiveToFolder, ADestinationWithoutTrailingSeparatorIsUsedAsGiven) {
  TScratch scratch;
  TZipBuilder zip;
  zip.Entries.push_back(StoredEntry("file.txt", TextBytes("joined without a separator")));
  const std::string archive = WriteArchive(scratch, zip);
  // The destination is used twice as a plain string: making the folder drops its last character
  // and gives "out", while joining the entry's name gives "outXfile.txt", a file beside that
  // folder. Callers must therefore pass the trailing separator.
  ExtractArchiveToFolder(archive.c_str(), scratch.Path("outX").c_str());
  EXPECT_TRUE(FolderExists(scratch.Path("out").c_str()));
  EXPECT_EQ(ReadFileBytes(scratch.Path("outXfile.txt")), TextBytes("joined without a separator"));
}

TEST(ExtractArchiveToFolder, AFileThatIsNoArchiveMakesOnlyTheDestination) {
  TScratch scratch;
  WriteFileBytes(scratch.Path("plain.dat"), PseudoRandomBytes(3000, 3));
  SeamReset();
  // The destination is made even though there is nothing to put in it, parents included.
  ExtractArchiveToFolder(scratch.Path("plain.dat").c_str(), scratch.Path("dest\\sub\\").c_str());
  EXPECT_TRUE(FolderExists(scratch.Path("dest\\sub").c_str()));
  EXPECT_TRUE(ListFolder(scratch.Path("dest\\sub")).empty());
  EXPECT_EQ(SeamLiveBlocks(), 0);
}

TEST(ExtractArchiveToFolder, FailedEntriesArePassedOver) {
  TScratch scratch;
  TZipBuilder zip;
  zip.Entries.push_back(StoredEntry("first.txt", TextBytes("first")));
  zip.Entries.push_back(BrokenDeflatedEntry("broken.txt"));
  TZipSpecEntry badCrc = StoredEntry("bad-crc.txt", TextBytes("crc"));
  // Changing a single bit is enough for the stored checksum to differ from that of the data.
  badCrc.Crc ^= 1;
  zip.Entries.push_back(badCrc);
  zip.Entries.push_back(StoredEntry("last.txt", TextBytes("last")));
  ASSERT_EQ(PlatMakeFolder(scratch.Path("dest").c_str()), PlatOk);
  WriteFileBytes(scratch.Path("dest\\taken"), TextBytes("a file where a folder entry points"));
  // The folder cannot be made because a file has its name. The entry counts as failed, and the
  // file stays.
  zip.Entries.push_back(StoredEntry("taken/", {}));
  zip.Entries.push_back(StoredEntry("last.txt", TextBytes("last")));
  const std::string archive = WriteArchive(scratch, zip);
  const TFolderExtraction outcome = ExtractArchiveToFolder(archive.c_str(), scratch.Path("dest\\").c_str());
  EXPECT_EQ(ListFolder(scratch.Path("dest")), (std::vector<std::string>{"first.txt", "last.txt", "taken"}));
  // The three are the broken data, the wrong checksum and the blocked folder. The second
  // "last.txt" overwrites the first and is no failure, and the listing above shows that the two
  // failed files left no output behind.
  EXPECT_EQ(outcome.FailedEntries, 3u);
}

TEST(ExtractArchiveToFolder, TellsWhetherTheWatchedNameWasExtractedByThisRun) {
  struct TRow {
    const char* Why;
    std::vector<TZipSpecEntry> Entries;
    bool Extracted;
    uint32_t Failed;
  };
  const TBytes installer = TextBytes("MZ installer");
  // The watched name is compared without regard to case and must be the whole entry name, so
  // "bin/qnSetup.exe" does not count. When the name occurs more than once the last entry decides,
  // in both directions. An entry passed over for its name is not a failed one, so that row expects
  // 0.
  const std::vector<TRow> rows = {
      {"extracted", {StoredEntry("readme.txt", installer), StoredEntry("qnSetup.exe", installer)}, true, 0},
      {"another case", {StoredEntry("QNSETUP.EXE", installer)}, true, 0},
      {"absent", {StoredEntry("readme.txt", installer)}, false, 0},
      {"only in a folder", {StoredEntry("bin/qnSetup.exe", installer)}, false, 0},
      {"passed over by the name rule", {StoredEntry("../qnSetup.exe", installer)}, false, 0},
      {"failed", {BrokenDeflatedEntry("qnSetup.exe")}, false, 1},
      {"replaced by one that failed", {StoredEntry("qnSetup.exe", installer), BrokenDeflatedEntry("qnSetup.exe")},
       false, 1},
      {"a failed one replaced", {BrokenDeflatedEntry("qnSetup.exe"), StoredEntry("qnSetup.exe", installer)}, true, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TScratch scratch;
    // One left by an earlier run is not this run's.
    ASSERT_EQ(PlatMakeFolder(scratch.Path("dest").c_str()), PlatOk);
    WriteFileBytes(scratch.Path("dest\\qnSetup.exe"), TextBytes("stale"));
    TZipBuilder zip;
    zip.Entries = row.Entries;
    const std::string archive = WriteArchive(scratch, zip);
    SeamReset();
    const TFolderExtraction outcome =
        ExtractArchiveToFolder(archive.c_str(), scratch.Path("dest\\").c_str(), "qnSetup.exe");
    EXPECT_EQ(outcome.WatchedExtracted, row.Extracted);
    EXPECT_EQ(outcome.FailedEntries, row.Failed);
    // The entry's own spelling: on Win32 that is the same file, on POSIX another one.
    if (row.Extracted) {
      EXPECT_EQ(ReadFileBytes(scratch.Path("dest\\" + row.Entries.back().Name)), installer);
    }
    EXPECT_EQ(SeamLiveBlocks(), 0);
  }
  SeamReset();
}

// A stored entry without local sizes whose data holds a descriptor of its own first part: the
// central directory's size, which the listing hands to the engine, makes all of it the file.
TEST(ExtractArchiveToFolder, StoredEntriesWithoutLocalSizesGetTheCentralDirectorysSize) {
  TScratch scratch;
  const TBytes first = PseudoRandomBytes(3000, 21);
  TBytes fakeDescriptor = {0x50, 0x4B, 0x07, 0x08};
  // Completes a believable descriptor: after the signature come the CRC and both sizes, lowest
  // byte first, so 3000 (0x0BB8) is written as B8 0B 00 00. An engine that searched for the end of
  // the data would stop here after 3000 bytes instead of taking all 8016.
  for (uint32_t v : {ReferenceCrc32(first), 3000u, 3000u})
    for (int i = 0; i < 4; ++i) fakeDescriptor.push_back(static_cast<uint8_t>(v >> (8 * i)));
  const TBytes data = Concat(Concat(first, fakeDescriptor), PseudoRandomBytes(5000, 22));
  TZipBuilder zip;
  TZipSpecEntry streamed = StoredEntry("streamed.bin", data);
  // Bit 3 of the flags says that the sizes follow the data in a descriptor, which agrees with the
  // zeroed local sizes.
  streamed.Flags = 0x0008;
  streamed.ZeroLocalSizes = true;
  streamed.Descriptor = TDescriptor::WithSignature;
  zip.Entries.push_back(streamed);
  zip.Entries.push_back(StoredEntry("after.txt", TextBytes("after")));
  const std::string archive = WriteArchive(scratch, zip);
  ExtractArchiveToFolder(archive.c_str(), scratch.Path("dest\\").c_str());
  EXPECT_EQ(ReadFileBytes(scratch.Path("dest\\streamed.bin")), data);
  EXPECT_EQ(ReadFileBytes(scratch.Path("dest\\after.txt")), TextBytes("after"));
}

TEST(ExtractArchiveToFolder, AnErrorRaisedByTheEngineReleasesTheListAndStops) {
  TScratch scratch;
  TZipBuilder zip;
  zip.Entries.push_back(StoredEntry("first.txt", TextBytes("first")));
  zip.Entries.push_back(BrokenDeflatedEntry("broken.txt"));
  zip.Entries.push_back(StoredEntry("last.txt", TextBytes("last")));
  const std::string archive = WriteArchive(scratch, zip);
  SeamReset();
  // Starts the engine without a window from an earlier test, so that the block count at the end
  // speaks of this run alone.
  ResetUnzipState();
  SeamInjectFault(TSeamOp::Erase, 1, ErrAccessDenied);  // the broken entry's output stays
  try {
    ExtractArchiveToFolder(archive.c_str(), scratch.Path("dest\\").c_str());
    ADD_FAILURE() << "the failed erase was not raised";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Code, ErrAccessDenied);
  }
  // "broken.txt" is still there because its erase was refused, and "last.txt" is missing because
  // the raised error ended the run before its turn.
  EXPECT_EQ(ListFolder(scratch.Path("dest")), (std::vector<std::string>{"broken.txt", "first.txt"}));
  // Only the engine's window is left, which its next call releases.
  EXPECT_EQ(SeamLiveBlocks(), UnzipState.Slide ? 1 : 0);
  EXPECT_EQ(SeamOpenFiles(), 0);
  ReleaseEngineAfterRaise();
  SeamReset();
}
