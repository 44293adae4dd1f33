// The central directory reader: results on well-formed and damaged archives, the fields of an
// entry, paged walks of large directories, the backward search for the end record, and that every
// way a scan ends leaves nothing open or allocated.
#include "catalogue/zip_catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "platform/seam_faults.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace {

// Result of one complete walk, gathered so that a test can check the listing and the state seen
// right after ZipFindFirst separately.
struct TWalk {
  int First = 0;
  int Last = 0;  // the non-zero result that ended the walk
  std::vector<TZipEntry> Entries;
  uint16_t FirstBufferSize = 0;  // DirBufferSize right after ZipFindFirst
  int OpenFilesAfterFirst = 0;
};

// Runs a whole scan and checks the contract shared by every ending. While calls return 0 the entry
// holds a DirBuffer. The first non-zero result, from ZipFindFirst or ZipFindNext, must leave
// DirBuffer null, after which ZipFindNext returns -2 and ZipFindClose has nothing left to do. If
// ZipFindFirst itself fails, Last equals First and Entries stays empty.
TWalk WalkArchive(const std::string& path) {
  TWalk walk;
  TZipEntry entry;
  std::memset(&entry, 0, sizeof entry);
  walk.First = ZipFindFirst(path.c_str(), &entry);
  // Both values are taken before the first ZipFindNext, because the end of the walk closes the
  // file and drops the buffer.
  walk.FirstBufferSize = entry.DirBufferSize;
  walk.OpenFilesAfterFirst = SeamOpenFiles();
  int r = walk.First;
  while (r == 0) {
    EXPECT_NE(entry.DirBuffer, nullptr);
    // The same entry is overwritten by each step, so a copy is kept. The DirBuffer pointer in that
    // copy is stale once the walk has ended; only the other fields may be used.
    walk.Entries.push_back(entry);
    r = ZipFindNext(&entry);
  }
  walk.Last = r;
  EXPECT_EQ(entry.DirBuffer, nullptr);
  EXPECT_EQ(ZipFindNext(&entry), -2);
  ZipFindClose(&entry);
  return walk;
}

std::vector<std::string> Names(const TWalk& walk) {
  std::vector<std::string> names;
  for (const TZipEntry& e : walk.Entries) names.push_back(e.FileName);
  return names;
}

// The catalogue hands out names with every slash turned into a backslash, so expected names go
// through the same change before they are compared.
std::string Backslashed(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// Gives the names in directory order. It does not model the cut at a NUL or at 259 characters, so
// it suits only builders whose names are free of both.
std::vector<std::string> ExpectedNames(const TZipBuilder& zip) {
  std::vector<std::string> names;
  for (const TZipSpecEntry& e : zip.Entries) names.push_back(Backslashed(e.Name));
  return names;
}

// Stores the low 16 bits of v in little-endian order and drops the rest. Both bytes must already
// exist in out, as nothing here grows it.
void Put16(TBytes& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Builds the 22-byte end record followed by its comment. The 32-bit size and offset are written as
// two 16-bit halves, low half first. The same count goes into both entry fields, and the comment's
// length has to fit in 16 bits. The values are not checked against each other, which lets tests
// describe directories that do not exist.
TBytes EndRecord(uint16_t entries, uint32_t size, uint32_t offset, const std::string& comment = "") {
  TBytes out = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(out, 8, entries);
  Put16(out, 10, entries);
  Put16(out, 12, size & 0xFFFF);
  Put16(out, 14, size >> 16);
  Put16(out, 16, offset & 0xFFFF);
  Put16(out, 18, offset >> 16);
  Put16(out, 20, static_cast<uint32_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

TZipBuilder ThreeEntries() {
  TZipBuilder zip;
  zip.Entries.push_back(StoredEntry("first.txt", TextBytes("one")));
  zip.Entries.push_back(StoredEntry("folder/second.txt", TextBytes("two two")));
  zip.Entries.push_back(StoredEntry("folder/", TBytes{}));
  return zip;
}

// Entries whose central records add up to exactly directorySize bytes, with name lengths that vary
// so that records straddle the window's edges.
TZipBuilder WithDirectorySize(uint32_t directorySize) {
  // Each record takes 46 bytes plus its name. For a directorySize of 200, the first name has 10
  // characters and leaves 144 bytes; a 17-character name would then leave 81, less than 87, so the
  // second name is stretched to 98 and the total is exact. The size must be at least 56, or the
  // unsigned subtraction wraps.
  TZipBuilder zip;
  uint32_t left = directorySize;
  for (uint32_t i = 0;; ++i) {
    // Lengths run from 10 to 40. The lower bound matters: the stem is 10 characters long, so
    // resize never cuts off the number that keeps names distinct.
    uint32_t nameLength = 10 + (i * 7) % 31;
    // Closing early keeps the remainder from becoming too small for another record. When the loop
    // goes on, at least 87 bytes are left, so the last name has room; it can reach 126 characters,
    // still well below the 259-character cut.
    if (left - (46 + nameLength) < 46 + 41) nameLength = left - 46;  // the last one takes the rest
    char stem[32];
    std::snprintf(stem, sizeof stem, "dir/%05u_", i);
    std::string name = stem;
    name.resize(nameLength, static_cast<char>('a' + i % 26));
    zip.Entries.push_back(StoredEntry(name, TBytes{}));
    left -= 46 + nameLength;
    if (left == 0) break;
  }
  return zip;
}

// Offsets into a central record.
constexpr size_t CentralNameLength = 28;
constexpr size_t CentralCommentLength = 32;

// Checks every test for leaks through the seam's counters of open files and live blocks. Tests
// that loop over cases also call ExpectNothingHeld after each one, so that a leak is reported
// under the case that caused it and not only at the end.
class ZipCatalogue : public ::testing::Test {
 protected:
  // Blocks may already be live when a test starts, so later checks compare with this baseline and
  // not with zero.
  void SetUp() override {
    SeamReset();
    BaselineBlocks_ = SeamLiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(SeamOpenFiles(), 0);
    EXPECT_EQ(SeamLiveBlocks(), BaselineBlocks_);
    SeamReset();
  }
  std::string Write(const std::string& name, const TBytes& bytes) {
    std::string path = Scratch_.Path(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  void ExpectNothingHeld() {
    EXPECT_EQ(SeamOpenFiles(), 0);
    EXPECT_EQ(SeamLiveBlocks(), BaselineBlocks_);
  }
  TScratch Scratch_;
  int BaselineBlocks_ = 0;
};

// Pins down what ZipFindFirst returns: 0 with an entry, 1 when an end record is found but no
// usable first record, -1 when the file cannot be read or holds no end record, and -2 when the end
// record starts before position 46, too early for even one central record to precede it. The rows
// at positions 45 and 46 sit on either side of that limit.
TEST_F(ZipCatalogue, ResultsFollowTheTable) {
  TZipBuilder three = ThreeEntries();
  TBytes threeBytes = three.Build();

  TBytes badFirst = threeBytes;
  badFirst[three.DirectoryOffset + 2] = 9;  // "PK", 9, 2
  TBytes badSecond = threeBytes;
  // The first record is 46 bytes plus the 9 characters of "first.txt", so this is the fourth byte
  // of the second record's signature.
  badSecond[three.DirectoryOffset + 46 + 9 + 3] = 0;  // second record's signature
  TBytes longFirstName = threeBytes;
  Put16(longFirstName, three.DirectoryOffset + CentralNameLength, 4000);  // runs past the end record

  const TBytes emptyEnd = EndRecord(0, 0, 0);
  TZipBuilder pastEnd = ThreeEntries();
  pastEnd.DirectoryOffsetOverride = 0x7FFFFFF0;

  struct TRow {
    const char* Label;
    TBytes Bytes;
    int First;
    size_t Entries;
  };
  const std::vector<TRow> rows = {
      {"empty file", {}, -1, 0},
      {"shorter than an end record", PseudoRandomBytes(21, 1), -1, 0},
      {"end record cut to 21 bytes", TBytes(emptyEnd.begin(), emptyEnd.begin() + 21), -1, 0},
      {"no end record in 10000 bytes", PseudoRandomBytes(10000, 2), -1, 0},
      {"end record alone at position 0", emptyEnd, -2, 0},
      {"end record at position 45", Concat(TBytes(45, 'x'), EndRecord(0, 0, 45)), -2, 0},
      {"empty directory after 46 bytes", Concat(TBytes(46, 'x'), EndRecord(0, 0, 46)), 1, 0},
      {"directory offset past the end record", pastEnd.Build(), 1, 0},
      {"first record damaged", badFirst, 1, 0},
      {"first record runs past the data", longFirstName, 1, 0},
      {"three entries", threeBytes, 0, 3},
      {"second record damaged", badSecond, 0, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Label);
    TWalk walk = WalkArchive(Write("case.zip", row.Bytes));
    EXPECT_EQ(walk.First, row.First);
    EXPECT_EQ(walk.Entries.size(), row.Entries);
    // A damaged later record ends the walk with 1, the same result as the normal end of the
    // directory. A caller cannot tell the two apart from the result; only the number of entries
    // differs.
    if (row.First == 0) {
      EXPECT_EQ(walk.Last, 1);
    }
    ExpectNothingHeld();
  }

  SCOPED_TRACE("missing file and folder");
  EXPECT_EQ(WalkArchive(Scratch_.Path("missing.zip")).First, -1);
  ASSERT_EQ(PlatMakeFolder(Scratch_.Path("folder.zip").c_str()), PlatOk);
  EXPECT_EQ(WalkArchive(Scratch_.Path("folder.zip")).First, -1);
}

// Gives each field a distinctive value, so that a swapped, narrowed or sign-extended field shows
// up. The method and unpacked size of the first entry do not match its data, which is fine because
// the scan reads the directory and decodes nothing.
TEST_F(ZipCatalogue, FillsEveryFieldFromTheCentralRecord) {
  TZipBuilder zip;
  TZipSpecEntry a = StoredEntry("docs/read me.txt", TextBytes("hello"));
  a.Method = 8;
  a.Flags = 0x0806;
  a.Crc = 0xDEADBEEF;
  a.UncompressedSize = 0x12345678;
  // The date is the high half and the time the low half. 0xBF7D is 23:59:58, while 0xFFFF gives
  // month 15, which no calendar has: the value must be passed through without validation.
  a.DosDateTime = 0xFFFF0000u | 0xBF7Du;
  a.HostSystem = 0;
  // Only the low byte, 0x21, is expected in FileAttr; the set bits above it must not leak in.
  a.ExternalAttributes = 0xFFFFFF21u;
  // The extra field and the comment must be stepped over by their recorded lengths. The comment
  // holds a central record signature, so a reader that searched for the next signature would stop
  // in the wrong place.
  a.Extra = TBytes(300, 0xEE);
  a.Comment = "an entry comment PK\x01\x02 that is skipped";
  TZipSpecEntry b = StoredEntry("unix/tool", TextBytes("x"));
  b.HostSystem = 3;
  // The low byte would be valid DOS attributes, but the host is not 0, so FileAttr is expected to
  // be 0. The entry for host 11 checks the same rule.
  b.ExternalAttributes = (0100755u << 16) | 0x21;
  TZipSpecEntry c = StoredEntry("ntfs\\path.bin", TBytes(10, 1));
  c.HostSystem = 11;
  c.ExternalAttributes = 0x20;
  TZipSpecEntry d = StoredEntry("dos.sys", TBytes{});
  d.ExternalAttributes = 0x27;
  // Moves every local header by 17 bytes, so the HeaderOffset checks cover archives that do not
  // begin at the start of the file.
  zip.Prefix = TBytes(17, 'p');
  zip.Entries = {a, b, c, d};
  TBytes bytes = zip.Build();

  TWalk walk = WalkArchive(Write("fields.zip", bytes));
  ASSERT_EQ(walk.First, 0);
  ASSERT_EQ(walk.Entries.size(), 4u);
  const TZipEntry& e = walk.Entries[0];
  EXPECT_STREQ(e.FileName, "docs\\read me.txt");
  EXPECT_EQ(e.PackMethod, 8);
  EXPECT_EQ(e.PackFlags, 0x0806);
  EXPECT_EQ(e.FileCrc, 0xDEADBEEFu);
  EXPECT_EQ(e.PackedSize, 5u);
  EXPECT_EQ(e.UnpackedSize, 0x12345678u);
  EXPECT_EQ(e.FileDateTime, 0xFFFFBF7Du);
  EXPECT_EQ(e.HeaderOffset, zip.LocalOffsets[0]);
  EXPECT_EQ(e.FileAttr, 0x21);

  struct TAttrRow {
    const char* Name;
    uint16_t FileAttr;
  };
  const TAttrRow attrs[] = {{"unix\\tool", 0}, {"ntfs\\path.bin", 0}, {"dos.sys", 0x27}};
  // Entry 0 was checked in full above, hence the i + 1.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(attrs[i].Name);
    EXPECT_STREQ(walk.Entries[i + 1].FileName, attrs[i].Name);
    EXPECT_EQ(walk.Entries[i + 1].FileAttr, attrs[i].FileAttr);
    EXPECT_EQ(walk.Entries[i + 1].HeaderOffset, zip.LocalOffsets[i + 1]);
  }
}

// Covers names just below, at and beyond the limit, an embedded NUL, an empty name and mixed
// separators. A cut or empty name still counts as an entry and does not end the walk.
TEST_F(ZipCatalogue, NamesAreCutAtNulAndAt259Characters) {
  std::string long300(300, 'n');
  // Marks the front of the name, so the comparison shows that the cut removes the tail.
  long300[0] = 'L';
  std::string exact259(259, 'e');
  // The NUL is appended as a character, since a single literal would end at it when converted to a
  // string.
  std::string withNul = std::string("abc") + '\0' + "def";
  TZipBuilder zip;
  for (const std::string& name : {long300, exact259, std::string(260, 'f'), withNul, std::string(), std::string("a/b\\c/")})
    zip.Entries.push_back(StoredEntry(name, TBytes{}));
  // Reached only if the reader advances by the recorded name lengths and not by the lengths of the
  // cut names.
  zip.Entries.push_back(StoredEntry("after.txt", TBytes{}));

  TWalk walk = WalkArchive(Write("names.zip", zip.Build()));
  ASSERT_EQ(walk.First, 0);
  const std::vector<std::string> expected = {long300.substr(0, 259), exact259, std::string(259, 'f'), "abc", "",
                                             "a\\b\\c\\", "after.txt"};
  EXPECT_EQ(Names(walk), expected);
}

// Uses the largest directory that is still loaded in one piece. With everything in memory the file
// can be closed before ZipFindFirst returns, so no file is open during the walk.
TEST_F(ZipCatalogue, WalksSmallDirectoriesWithOneReadAndClosesTheFileAtOnce) {
  TZipBuilder zip = WithDirectorySize(63995);  // L = 63999, the largest directory read whole
  std::string path = Write("whole.zip", zip.Build());
  // Clears the seam's log and counters, so the reads and seeks counted below belong to this walk
  // alone.
  SeamReset();
  TWalk walk = WalkArchive(path);
  ASSERT_EQ(walk.First, 0);
  EXPECT_EQ(walk.FirstBufferSize, 63999);
  EXPECT_EQ(walk.OpenFilesAfterFirst, 0);
  EXPECT_EQ(Names(walk), ExpectedNames(zip));
  ASSERT_EQ(SeamReadLog().size(), 2u);  // the search block and the directory
  EXPECT_EQ(SeamReadLog()[1].Asked, 63999u);
  // One seek positions the search block and one the directory.
  EXPECT_EQ(SeamCallCount(TSeamOp::Seek), 2u);
}

TEST_F(ZipCatalogue, WalksLargeDirectoriesThroughAWindowReadOnce) {
  // The first size is one byte above the limit of the previous test and so the smallest that is
  // paged. The others need more refills.
  for (uint32_t directorySize : {63996u, 69996u, 200000u}) {  // L = 64000, 70000, 200004
    SCOPED_TRACE(directorySize);
    TZipBuilder zip = WithDirectorySize(directorySize);
    TBytes bytes = zip.Build();
    std::string path = Write("paged.zip", bytes);
    SeamReset();
    TWalk walk = WalkArchive(path);
    ASSERT_EQ(walk.First, 0);
    EXPECT_EQ(walk.FirstBufferSize, PagedDirBufferSize);
    EXPECT_EQ(walk.OpenFilesAfterFirst, 1);  // the file stays open behind the window
    EXPECT_EQ(walk.Last, 1);
    EXPECT_EQ(Names(walk), ExpectedNames(zip));
    // Offsets are compared as well as names, because a record put together wrongly across a refill
    // could still show the right name.
    for (size_t i = 0; i < walk.Entries.size(); ++i) ASSERT_EQ(walk.Entries[i].HeaderOffset, zip.LocalOffsets[i]);

    // No seek after the directory's start: the window is refilled sequentially, each byte once.
    EXPECT_EQ(SeamCallCount(TSeamOp::Seek), 2u);
    const std::vector<TSeamRead>& reads = SeamReadLog();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[1].Asked, 64000u);
    uint64_t delivered = 0;
    // Read 0 belongs to the search for the end record, so the directory's reads start at 1.
    for (size_t i = 1; i < reads.size(); ++i) {
      EXPECT_LE(reads[i].Asked, 64000u);
      delivered += reads[i].Got;
    }
    EXPECT_GE(delivered, directorySize + 4u);
    // Together the two bounds rule out reading a byte twice. No archive comment is set, so only
    // the 22-byte end record follows the directory: for a size of 69996, the total delivered must
    // lie between 70000 and 70018.
    EXPECT_LE(delivered, bytes.size() - zip.DirectoryOffset);
    ExpectNothingHeld();
  }
}

TEST_F(ZipCatalogue, PagedWalkStopsAtARecordLargerThanTheWindow) {
  TZipBuilder zip = WithDirectorySize(69996);
  // With 65535 bytes of extra data this record cannot fit in the 64000-byte window whatever is
  // refilled. The walk must give up there instead of refilling forever, so exactly entries 0 to
  // 699 are listed.
  zip.Entries[700].Extra = TBytes(65535, 0);
  TWalk walk = WalkArchive(Write("huge-record.zip", zip.Build()));
  ASSERT_EQ(walk.First, 0);
  EXPECT_EQ(walk.Entries.size(), 700u);
  EXPECT_EQ(walk.Last, 1);
}

// Regression: a record whose lengths run past the end of the file must not be completed with bytes
// left over in the window from an earlier fill, and nothing after it may be taken from there.
TEST_F(ZipCatalogue, TruncatedPagedDirectoryHandsOutNothingBeyondTheBytesRead) {
  TZipBuilder zip = WithDirectorySize(69996);
  TBytes bytes = zip.Build();
  // Find the last central record and make its comment run 1000 bytes past the file's end.
  size_t last = zip.DirectoryOffset;
  // These records have no extra field or comment, so each is 46 bytes plus its name. The two
  // signature checks below confirm that the sum landed on a record before it is patched.
  for (size_t i = 0; i + 1 < zip.Entries.size(); ++i) last += 46 + zip.Entries[i].Name.size();
  ASSERT_EQ(bytes[last], 0x50);
  ASSERT_EQ(bytes[last + 2], 0x01);
  // Only the 22-byte end record follows, so 1000 bytes of comment can never be supplied. The last
  // entry is therefore dropped and the others stay.
  Put16(bytes, last + CentralCommentLength, 1000);

  TWalk walk = WalkArchive(Write("truncated.zip", bytes));
  ASSERT_EQ(walk.First, 0);
  std::vector<std::string> expected = ExpectedNames(zip);
  expected.pop_back();
  EXPECT_EQ(Names(walk), expected);
  EXPECT_EQ(walk.Last, 1);
}

// The search runs backwards and takes the first signature that has a full 22 bytes after it. A
// signature 4 or 21 bytes before the end is passed over and the real record is found. A planted
// record is taken even when its own comment length does not reach the end of the file, as the row
// with 50 trailing bytes shows.
TEST_F(ZipCatalogue, TakesTheEndRecordNearestTheEndOfTheFile) {
  const std::string signature = "PK\x05\x06";
  // A complete end record in the comment, 22 bytes before the end, whose directory offset points
  // past itself: it is the one taken, so nothing is listed.
  TBytes fake = EndRecord(0, 0, 0x7FFFFFF0);
  const std::string fakeText(fake.begin(), fake.end());

  struct TRow {
    const char* Label;
    std::string Comment;
    int First;
  };
  const std::vector<TRow> rows = {
      {"signature as the comment's last 4 bytes", "comment " + signature, 0},
      {"signature 21 bytes before the end", "comment " + signature + std::string(17, 'z'), 0},
      {"end record 22 bytes before the end", "comment " + fakeText, 1},
      {"end record in the comment's middle", "comment " + fakeText + std::string(50, 'z'), 1},
      {"comment of 10000 bytes", std::string(10000, 'c'), 0},
      {"comment of 60000 bytes with an end record at its start", fakeText + std::string(60000, 'c'), 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Label);
    TZipBuilder zip = ThreeEntries();
    zip.ArchiveComment = row.Comment;
    TWalk walk = WalkArchive(Write("comment.zip", zip.Build()));
    EXPECT_EQ(walk.First, row.First);
    // Three entries mean the real record was used; none, together with a result of 1, means the
    // planted one was.
    EXPECT_EQ(walk.Entries.size(), row.First == 0 ? 3u : 0u);
  }
}

TEST_F(ZipCatalogue, FindsTheEndRecordAcrossSearchBlockEdges) {
  // Comments that put the end record just inside, on, and just past the edge of the last 4096-byte
  // block, where consecutive blocks overlap.
  for (size_t comment = 4040; comment <= 4110; ++comment) {
    SCOPED_TRACE(comment);
    TZipBuilder zip = ThreeEntries();
    zip.ArchiveComment = std::string(comment, 'c');
    TWalk walk = WalkArchive(Write("edge.zip", zip.Build()));
    ASSERT_EQ(walk.First, 0);
    ASSERT_EQ(walk.Entries.size(), 3u);
  }
  // An end record in the first bytes of a file of several blocks is reached by the search.
  TBytes bytes = Concat(Concat(TBytes(46, 'x'), EndRecord(0, 0, 46)), TBytes(9000, 'y'));
  // The result 1 proves that the record was found, as a search that gave up early would return -1.
  // The directory it describes is empty, so there is no entry to return.
  EXPECT_EQ(WalkArchive(Write("early.zip", bytes)).First, 1);
}

TEST_F(ZipCatalogue, SelfExtractorPrefixNeedsOffsetsFromTheFileStart) {
  TBytes stub = PseudoRandomBytes(5000, 3);
  stub[0] = 'M';
  stub[1] = 'Z';
  TZipBuilder fromFileStart = ThreeEntries();
  fromFileStart.Prefix = stub;
  TWalk walk = WalkArchive(Write("sfx.exe", fromFileStart.Build()));
  ASSERT_EQ(walk.First, 0);
  ASSERT_EQ(walk.Entries.size(), 3u);
  // The first local header follows the stub directly, so its offset is the stub's length.
  EXPECT_EQ(walk.Entries[0].HeaderOffset, 5000u);
  EXPECT_EQ(walk.Entries[2].HeaderOffset, fromFileStart.LocalOffsets[2]);

  // Offsets counted from the embedded archive's start are used as they are: they point into the
  // stub, where no central record is.
  TZipBuilder fromArchiveStart = ThreeEntries();
  (void)fromArchiveStart.Build();
  // The offset is taken from a build without the prefix and then fixed, so the second build places
  // the directory 5000 bytes later while the end record still gives the old position. Setting the
  // prefix before the first build would make the two agree.
  fromArchiveStart.DirectoryOffsetOverride = fromArchiveStart.DirectoryOffset;
  fromArchiveStart.Prefix = stub;
  EXPECT_EQ(WalkArchive(Write("relative.exe", fromArchiveStart.Build())).First, 1);
}

// A zeroed entry counts as a closed scan, so closing it, even twice, is harmless. The second half
// closes a paged scan midway, when both a file and a window are held, and closing must release
// both.
TEST_F(ZipCatalogue, CloseIsSafeAtAnyTime) {
  TZipEntry entry;
  std::memset(&entry, 0, sizeof entry);
  ZipFindClose(&entry);
  ZipFindClose(&entry);
  EXPECT_EQ(ZipFindNext(&entry), -2);

  std::string path = Write("paged.zip", WithDirectorySize(100000).Build());
  ASSERT_EQ(ZipFindFirst(path.c_str(), &entry), 0);
  ASSERT_EQ(ZipFindNext(&entry), 0);
  EXPECT_EQ(SeamOpenFiles(), 1);
  ZipFindClose(&entry);
  EXPECT_EQ(entry.DirBuffer, nullptr);
  ExpectNothingHeld();
  ZipFindClose(&entry);
  EXPECT_EQ(ZipFindNext(&entry), -2);
}

// Fails each seam call in turn. Until the first directory read has delivered data, a failure is
// returned as -1, or raised as EOutOfMemory for an allocation. After that, ZipFindFirst succeeds
// and a failed refill only ends the walk early with 1. A short read without an error loses
// nothing, since later reads fetch the rest.
TEST_F(ZipCatalogue, EveryFailureLeavesTheScanClosed) {
  const TZipBuilder paged = WithDirectorySize(150000);  // three top-ups at least
  const std::string pagedPath = Write("paged.zip", paged.Build());
  TZipBuilder commented = ThreeEntries();
  // The end record starts 6022 bytes before the end of the file, outside the last 4096-byte block,
  // so the search has to seek a second time.
  commented.ArchiveComment = std::string(6000, 'c');  // end record in the second search block
  const std::string commentedPath = Write("commented.zip", commented.Build());
  const size_t all = paged.Entries.size();

  // One injected fault: the Nth call of Op fails with Status. Short is the number of bytes a read
  // still delivers, or -1 when no partial transfer is simulated.
  struct TRow {
    const char* Label;
    const std::string* Path;
    TSeamOp Op;
    uint32_t Nth;
    uint32_t Status;
    int64_t Short;
    int First;          // 99: EOutOfMemory raised
    bool AllEntries;    // with First 0: the walk still lists everything, else it stops early
  };
  const std::vector<TRow> rows = {
      {"open fails", &pagedPath, TSeamOp::OpenRead, 1, ErrAccessDenied, -1, -1, false},
      {"size fails", &pagedPath, TSeamOp::FileSize, 1, ErrInvalidHandle, -1, -1, false},
      {"search seek fails", &pagedPath, TSeamOp::Seek, 1, ErrNegativeSeek, -1, -1, false},
      {"second search block's seek fails", &commentedPath, TSeamOp::Seek, 2, ErrNegativeSeek, -1, -1, false},
      {"search read fails", &pagedPath, TSeamOp::Read, 1, ErrReadFault, -1, -1, false},
      {"search read comes back short", &pagedPath, TSeamOp::Read, 1, PlatOk, 100, -1, false},
      {"search block not allocated", &pagedPath, TSeamOp::Alloc, 1, 0, -1, 99, false},
      {"directory seek fails", &pagedPath, TSeamOp::Seek, 2, ErrNegativeSeek, -1, -1, false},
      {"directory read fails", &pagedPath, TSeamOp::Read, 2, ErrReadFault, -1, -1, false},
      {"directory block not allocated", &pagedPath, TSeamOp::Alloc, 2, 0, -1, 99, false},
      {"directory read comes back short", &pagedPath, TSeamOp::Read, 2, PlatOk, 30000, 0, true},
      {"top-up comes back short", &pagedPath, TSeamOp::Read, 3, PlatOk, 1000, 0, true},
      {"top-up fails", &pagedPath, TSeamOp::Read, 3, ErrReadFault, -1, 0, false},
      {"top-up fails after a part", &pagedPath, TSeamOp::Read, 4, ErrReadFault, 500, 0, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Label);
    // Calls are counted from here, so the reset must come before the fault is set; otherwise Nth
    // would include calls made by earlier rows.
    SeamReset();
    SeamInjectFault(row.Op, row.Nth, row.Status, row.Short);
    // WalkArchive expects a returned result, so rows that raise an exception call ZipFindFirst
    // directly.
    if (row.First == 99) {
      TZipEntry entry;
      std::memset(&entry, 0, sizeof entry);
      EXPECT_THROW((void)ZipFindFirst(row.Path->c_str(), &entry), EOutOfMemory);
      EXPECT_EQ(entry.DirBuffer, nullptr);
    } else {
      TWalk walk = WalkArchive(*row.Path);
      EXPECT_EQ(walk.First, row.First);
      if (row.First == 0) {
        EXPECT_EQ(walk.Last, 1);
        if (row.AllEntries) {
          EXPECT_EQ(Names(walk), ExpectedNames(paged));
        } else {
          // Entries already in the window when the refill failed are still handed out, so the list
          // is partial but not empty.
          EXPECT_GT(walk.Entries.size(), 0u);
          EXPECT_LT(walk.Entries.size(), all);
        }
      }
    }
    ExpectNothingHeld();
  }
}

// One line of a listing: method, sizes, CRC, DOS time decoded field by field, flags, offset, name.
std::string ListingLine(const TZipEntry& e) {
  // The year counts from 1980 in the top 7 bits, followed by 4 bits of month and 5 of day. Seconds
  // are stored halved, which is why the format call doubles them.
  const uint32_t date = e.FileDateTime >> 16, time = e.FileDateTime & 0xFFFF;
  char line[512];
  std::snprintf(line, sizeof line, "%u\t%lu\t%lu\t%08lx\t%04u-%02u-%02u %02u:%02u:%02u\t%04x\t%lu\t%s", e.PackMethod,
                static_cast<unsigned long>(e.UnpackedSize), static_cast<unsigned long>(e.PackedSize),
                static_cast<unsigned long>(e.FileCrc), (date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11,
                (time >> 5) & 63, (time & 31) * 2, e.PackFlags, static_cast<unsigned long>(e.HeaderOffset), e.FileName);
  return line;
}

// Splits at line feeds only, so a carriage return would stay in the line and break the exact
// comparison. A line feed at the end of the file adds no empty line.
std::vector<std::string> ReadLines(const std::string& path) {
  TBytes bytes = ReadFileBytes(path);
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST_F(ZipCatalogue, ListsArchivesMadeByZipfileExactly) {
  const std::string data = TestDataFolder();
  ASSERT_FALSE(data.empty()) << "the build makes the archives; UZ_TEST_DATA is not set";
  for (const char* name : {"many.zip", "mixed.zip", "mixed_streamed.zip", "sfx.exe"}) {
    SCOPED_TRACE(name);
    std::string archive = data + name;
    // The expected listing sits beside the archive under the same name: "sfx.exe" is checked
    // against "sfx.tsv".
    std::vector<std::string> expected = ReadLines(archive.substr(0, archive.rfind('.')) + ".tsv");
    ASSERT_FALSE(expected.empty());
    TWalk walk = WalkArchive(archive);
    ASSERT_EQ(walk.First, 0);
    EXPECT_EQ(walk.Last, 1);
    ASSERT_EQ(walk.Entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(ListingLine(walk.Entries[i]), expected[i]) << "entry " << i;
    // Makes sure that this archive stays large enough to exercise the paged path; a smaller one
    // would still list correctly and hide the loss.
    if (std::string(name) == "many.zip") {
      EXPECT_EQ(walk.FirstBufferSize, PagedDirBufferSize);
    }
    if (std::string(name) == "mixed.zip") {
      std::map<std::string, uint16_t> attrs;
      for (const TZipEntry& e : walk.Entries) attrs[e.FileName] = e.FileAttr;
      EXPECT_EQ(attrs["DOS\\READ.ME"], 0x21);   // made on a DOS host
      EXPECT_EQ(attrs["unix\\script.sh"], 0);  // Unix host, low byte 0x21 all the same
    }
  }
}

// Code page 437's upper half as Unicode code points (checked against Python's cp437 codec): the
// fixtures' EXPECTED.tsv records names as decoded text, UTF-8 when flag 11 is set, else code page 437.
constexpr uint16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
static_assert(sizeof Cp437High / sizeof Cp437High[0] == 128);

// A name as the catalogue returns it (raw bytes), in the text form EXPECTED.tsv records.
std::string AsRecorded(const std::string& raw, uint16_t flags) {
  if (flags & 0x0800) return raw;
  std::string text;
  for (char c : raw) {
    // Plain char may be signed, and a negative value would pick the wrong branch and index outside
    // the table.
    const uint8_t b = static_cast<uint8_t>(c);
    const uint32_t u = b < 0x80 ? b : Cp437High[b - 0x80];
    // Writes the code point as UTF-8. Byte 0x81 maps to 0x00FC and becomes C3 BC; byte 0xB0 maps
    // to 0x2591 and becomes E2 96 91. Table values are 16 bits wide, so three bytes are enough.
    if (u < 0x80) {
      text += static_cast<char>(u);
    } else if (u < 0x800) {
      text += static_cast<char>(0xC0 | u >> 6);
      text += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | u >> 12);
      text += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return text;
}

TEST_F(ZipCatalogue, ListsTheSharedFixturesAsTheirDirectoriesSay) {
  const std::vector<TExpectedEntry> rows = ReadExpectedFixtures();
  // The shared fixtures are optional, so their absence skips the test instead of failing it.
  if (rows.empty()) GTEST_SKIP() << "no shared fixtures";
  // These carry a prefix before an archive whose offsets count from the archive's own start; taken
  // as file positions they point at no central record.
  const std::set<std::string> offsetsFromArchiveStart = {"odd/libarchive__test_read_format_zip_padded1.zip",
                                                         "odd/libarchive__test_read_format_zip_padded3.zip",
                                                         "odd/libarchive__test_read_format_zip_sfx.bin"};
  std::map<std::string, std::vector<TExpectedEntry>> byArchive;
  // Rows keep their order within each archive, and the later check of x.Index against i relies on
  // that order matching the directory's.
  for (const TExpectedEntry& row : rows) byArchive[row.Archive].push_back(row);
  for (const auto& [archive, entries] : byArchive) {
    SCOPED_TRACE(archive);
    TWalk walk = WalkArchive(FixturesFolder() + archive);
    if (offsetsFromArchiveStart.count(archive)) {
      EXPECT_EQ(walk.First, 1);
      continue;
    }
    ASSERT_EQ(walk.First, 0);
    EXPECT_EQ(walk.Last, 1);
    ASSERT_EQ(walk.Entries.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const TZipEntry& e = walk.Entries[i];
      const TExpectedEntry& x = entries[i];
      ASSERT_EQ(static_cast<size_t>(x.Index), i);
      SCOPED_TRACE(x.Entry);
      // The name from the catalogue already has backslashes, so only the recorded one is
      // converted. The flags decide which decoding applies to the raw bytes.
      EXPECT_EQ(AsRecorded(e.FileName, e.PackFlags), Backslashed(x.Entry));
      EXPECT_EQ(e.PackMethod, x.Method);
      EXPECT_EQ(e.PackFlags, x.Flags);
      EXPECT_EQ(e.PackedSize, x.CompressedSize);
      EXPECT_EQ(e.UnpackedSize, x.UncompressedSize);
      EXPECT_EQ(e.FileCrc, x.Crc);
    }
  }
  ExpectNothingHeld();
}

}  // namespace
