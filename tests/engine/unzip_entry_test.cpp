// UnzipEntry: stored entries end to end, every failure row reached through the seam, the busy rule,
// data descriptors, folder entries and the folder walk, times, attributes, progress and abort.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "tests/engine/engine_fixture.h"
#include "tests/decoders/implode_encoder.h"
#include "tests/decoders/reduce_encoder.h"
#include "tests/decoders/shrink_encoder.h"
#include "tests/engine/test_window.h"
#include "tests/support/bit_writer.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include <ctime>
#endif

namespace {

int32_t Extract(const std::string& archive, const std::string& output, int32_t offset = 0, uint16_t attributes = 0,
                uint16_t window = 0, int16_t id = 0) {
  return UnzipEntry(archive.c_str(), output.c_str(), attributes, offset, window, id);
}

std::vector<uint32_t> ReadSizesAsked() {
  std::vector<uint32_t> asked;
  for (const TSeamRead& r : SeamReadLog()) asked.push_back(r.Asked);
  return asked;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c == '\\') c = '/';
  }
  return s;
}

// Four bytes that, appended to data, make its CRC-32 equal target (the CRC is affine in them).
TBytes ForceCrc(TBytes data, uint32_t target) {
  size_t at = data.size();
  data.resize(at + 4, 0);
  auto crcWith = [&](uint32_t x) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(x >> (8 * i));
    return ReferenceCrc32(data);
  };
  uint32_t base = crcWith(0);
  uint32_t column[32];
  for (int i = 0; i < 32; ++i) column[i] = crcWith(1u << i) ^ base;
  // Solve sum(x_i * column_i) = target ^ base over GF(2), tracking which inputs make each row.
  uint32_t combo[32];
  for (int i = 0; i < 32; ++i) combo[i] = 1u << i;
  uint32_t want = target ^ base, x = 0;
  for (int bit = 0; bit < 32; ++bit) {
    int pivot = -1;
    for (int i = bit; i < 32 && pivot < 0; ++i)
      if (column[i] >> bit & 1u) pivot = i;
    if (pivot < 0) continue;
    std::swap(column[bit], column[pivot]);
    std::swap(combo[bit], combo[pivot]);
    for (int i = 0; i < 32; ++i)
      if (i != bit && (column[i] >> bit & 1u)) column[i] ^= column[bit], combo[i] ^= combo[bit];
  }
  for (int bit = 0; bit < 32; ++bit)
    if (want >> bit & 1u) x ^= combo[bit];
  crcWith(x);
  return data;
}

// An entry of a method whose data is given as stored (already compressed), declaring crc and
// uncompressedSize.
TZipSpecEntry CodedEntry(const std::string& name, uint16_t method, const TBytes& data, uint32_t crc,
                         uint32_t uncompressedSize) {
  TZipSpecEntry e = StoredEntry(name, data);
  e.Method = method;
  e.Crc = crc;
  e.UncompressedSize = uncompressedSize;
  return e;
}

using TEntry = TEngineTest;

TEST_F(TEntry, StoredEntriesExtractByteForByteInWindowSizedChunks) {
  const size_t sizes[] = {0, 1, 13, 2047, 2048, 2049, 32767, 32768, 32769, 65536, 65537, 200000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    SeamReset();
    TBytes data = PseudoRandomBytes(size, static_cast<uint32_t>(size) + 1);
    TZipBuilder b = OneStored(data, "entry.bin", TextBytes("prefix bytes before the archive"));
    std::string archive = WriteArchive(b);
    std::string out = Scratch.Path("out.bin");
    ASSERT_EQ(Extract(archive, out, static_cast<int32_t>(b.LocalOffsets[0])), UZ_OK);
    EXPECT_EQ(ReadFileBytes(out), data);
    EXPECT_EQ(UnzipState.Crc, ReferenceCrc32(data));
    // One 30-byte header read, then the data straight into Slide in chunks of up to 32768.
    std::vector<uint32_t> expected{30};
    for (size_t left = size; left > 0; left -= std::min<size_t>(left, SlideSize))
      expected.push_back(static_cast<uint32_t>(std::min<size_t>(left, SlideSize)));
    EXPECT_EQ(ReadSizesAsked(), expected);
    EXPECT_EQ(UnzipState.Slide, nullptr);
    EXPECT_EQ(UnzipState.ArchiveFile, InvalidPlatFile);
    EXPECT_EQ(UnzipState.OutputFile, InvalidPlatFile);
  }
}

TEST_F(TEntry, EmptyStoredEntryMakesAnEmptyFileWithoutReadingData) {
  std::string archive = WriteArchive(OneStored({}));
  ASSERT_EQ(Extract(archive, Scratch.Path("empty.bin")), UZ_OK);
  EXPECT_TRUE(PathExists(Scratch.Path("empty.bin")));
  EXPECT_TRUE(ReadFileBytes(Scratch.Path("empty.bin")).empty());
  EXPECT_EQ(ReadSizesAsked(), std::vector<uint32_t>{30});
  EXPECT_EQ(SeamCallCount(TSeamOp::Write), 0u);
  EXPECT_EQ(UnzipState.Crc, 0u);
}

// Empty entries of every method: sizes 0 in the local header and no descriptor promised, or no
// local sizes, a descriptor, and sizes 0 in the central directory. No decoder runs, so none takes a
// first code or block header from the next bytes (the descriptor's or the next entry's).
TEST_F(TEntry, EmptyEntriesOfEveryMethodMakeAnEmptyFileWithoutReadingData) {
  const TCentralSizes empty{0, 0};
  for (bool streamed : {false, true}) {
    for (uint16_t method : {0, 1, 2, 3, 4, 5, 6, 8}) {
      for (uint32_t crc : {0u, 0x12345678u}) {
        SCOPED_TRACE(std::to_string(method) + (crc ? ", crc not 0" : "") + (streamed ? ", streamed" : ""));
        SeamReset();
        TZipBuilder b;
        TZipSpecEntry e = StoredEntry("empty.bin", {});
        e.Method = method;
        e.Crc = crc;
        if (streamed) {
          e.Flags = 0x0008;
          e.ZeroLocalSizes = true;
          e.Descriptor = TDescriptor::WithSignature;
        }
        b.Entries.push_back(e);
        b.Entries.push_back(StoredEntry("next.bin", PseudoRandomBytes(3000, method)));
        std::string archive = WriteArchive(b);
        std::string out = Scratch.Path("empty.bin");
        EXPECT_EQ(UnzipEntry(archive.c_str(), out.c_str(), 0, 0, 0, 0, streamed ? &empty : nullptr),
                  crc == 0 ? UZ_OK : UZ_CRC_ERROR);
        EXPECT_EQ(PathExists(out), crc == 0);
        if (crc == 0) { EXPECT_TRUE(ReadFileBytes(out).empty()); }
        // The header, and for a streamed entry the descriptor's block.
        const std::vector<uint32_t> reads = streamed ? std::vector<uint32_t>{30, InBufSize} : std::vector<uint32_t>{30};
        EXPECT_EQ(ReadSizesAsked(), reads);
        EXPECT_EQ(SeamCallCount(TSeamOp::Write), 0u);
        (void)PlatErase(out.c_str());
      }
    }
  }
}

// The start of reduced data whose 256 follower sets are all empty: every byte after it is a plain
// 8-bit value.
TBitWriter EmptyFollowerSets() {
  TBitWriter w;
  for (int i = 0; i < 256; ++i) w.Put(0, 6);
  return w;
}

// A fixed-code deflate block: one literal 0, then `matches` copies of 258 bytes at distance 1, then
// the end of the block; it inflates to 1 + 258 * matches zero bytes.
TBytes DeflatedZeros(uint32_t matches) {
  TBitWriter w;
  w.Put(1, 1);            // last block
  w.Put(1, 2);            // fixed codes
  w.PutCode(0x30, 8);     // literal 0
  for (uint32_t i = 0; i < matches; ++i) {
    w.PutCode(0xC5, 8);   // length symbol 285: 258 bytes
    w.PutCode(0, 5);      // distance code 0: distance 1
  }
  w.PutCode(0, 7);        // end of block
  return w.Bytes();
}

// Output of every method is held to the uncompressed size the entry declares: in the local header
// (read as unsigned), or where that gives none, in the central directory's sizes the caller hands
// over. The CRC of each entry is that of all it would write, so only the bound turns it away.
TEST_F(TEntry, OutputThatWouldExceedTheDeclaredSizeIsAnArchiveErrorAndWritesNothingBeyond) {
  const uint32_t bombMatches = 65000;  // 16 MiB of zeros from 106 KB of data
  const TBytes bomb = DeflatedZeros(bombMatches);
  const uint32_t bombSize = 1 + 258 * bombMatches;
  const uint32_t bombCrc = ReferenceCrc32(TBytes(bombSize, 0));
  const TBytes small = DeflatedZeros(200);
  const uint32_t smallSize = 1 + 258 * 200;
  // Twenty 9-bit literal codes of unshrink: "abcdefghijklmnopqrst".
  TBitWriter shrunk;
  for (char c = 'a'; c < 'u'; ++c) shrunk.Put(static_cast<uint8_t>(c), 9);
  // Reduced with factor 1: empty follower sets, then "a" and a copy of 3 bytes at distance 1, which
  // runs past a declared size of 2.
  TBitWriter reduced = EmptyFollowerSets();
  for (uint8_t c : {uint8_t{'a'}, uint8_t{144}, uint8_t{1}, uint8_t{0}}) reduced.Put(c, 8);
  const TBytes stored = PseudoRandomBytes(100, 5);
  const TCentralSizes none{CentralSizeUnknown, CentralSizeUnknown};
  struct TRow {
    const char* Name;
    uint16_t Method;
    TBytes Data;
    uint32_t Declared;         // local uncompressed size
    uint32_t Crc;
    bool Streamed;             // flag bit 3, local sizes 0, a descriptor after the data
    TCentralSizes Central;     // handed to the engine
    int32_t Expected;
    uint32_t MostWritten;      // bytes that may reach the output file
  };
  const TRow rows[] = {
      {"deflate bomb declaring 10 bytes", 8, bomb, 10, bombCrc, false, none, UZ_ARCHIVE_ERROR, 0},
      {"deflated, declared exactly", 8, small, smallSize, ReferenceCrc32(TBytes(smallSize, 0)), false, none, UZ_OK,
       smallSize},
      {"deflated, declared one byte short", 8, small, smallSize - 1, ReferenceCrc32(TBytes(smallSize, 0)), false, none,
       UZ_ARCHIVE_ERROR, 32768},
      {"deflated, declared between 2 and 4 GiB", 8, small, 0x90000000u, ReferenceCrc32(TBytes(smallSize, 0)), false,
       none, UZ_OK, smallSize},
      // The value that stands for an unknown size, given in a local header as a size.
      {"deflated, declared 0x7FFFFF9B", 8, small, 0x7FFFFF9Bu, ReferenceCrc32(TBytes(smallSize, 0)), false, none, UZ_OK,
       smallSize},
      {"streamed bomb, central size given", 8, bomb, 0, bombCrc, true, {static_cast<uint32_t>(bomb.size()), 10},
       UZ_ARCHIVE_ERROR, 0},
      {"streamed bomb, no size anywhere", 8, bomb, 0, bombCrc, true, none, UZ_OK, bombSize},
      {"stored, 100 bytes declaring 99", 0, stored, 99, ReferenceCrc32(stored), false, none, UZ_ARCHIVE_ERROR, 0},
      {"shrunk, 20 bytes declaring 5", 1, shrunk.Bytes(), 5, ReferenceCrc32(TextBytes("abcdefghijklmnopqrst")), false,
       none, UZ_ARCHIVE_ERROR, 0},
      {"reduced, a copy past the declared size", 2, reduced.Bytes(), 2, ReferenceCrc32(TextBytes("aaaa")), false, none,
       UZ_ARCHIVE_ERROR, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    TZipBuilder b;
    TZipSpecEntry e = CodedEntry("out.bin", row.Method, row.Data, row.Crc, row.Declared);
    if (row.Streamed) {
      e.Flags = 0x0008;
      e.ZeroLocalSizes = true;
      e.Descriptor = TDescriptor::WithSignature;
    }
    b.Entries.push_back(e);
    std::string archive = WriteArchive(b);
    std::string out = Scratch.Path("out.bin");
    EXPECT_EQ(UnzipEntry(archive.c_str(), out.c_str(), 0, 0, 0, 0, &row.Central), row.Expected);
    EXPECT_EQ(PathExists(out), row.Expected == UZ_OK);
    if (row.Expected == UZ_OK) {
      EXPECT_EQ(ReadFileBytes(out).size(), row.MostWritten);
      // What the bound left: the declared size less what was written.
      if (!row.Streamed) { EXPECT_EQ(UnzipState.OutputRoom, row.Declared - row.MostWritten); }
    } else {
      // Decoding stopped at the first window that would have gone past the size: at most one
      // window within it was written, and only the first blocks of the data were read.
      EXPECT_LE(SeamCallCount(TSeamOp::Write), row.MostWritten == 0 ? 0u : 1u);
      EXPECT_LE(ReadSizesAsked().size(), 3u);
    }
    EXPECT_FALSE(UnzipState.OutputBounded);
    (void)PlatErase(out.c_str());
  }
}

// One row per failure of the driver and of the stored copy, each reached through the seam or a
// damaged header; what is left on disk is checked for every row.
struct TFailureRow {
  const char* Name;
  std::function<void(TZipSpecEntry&)> Entry;  // changes to the one stored entry
  std::function<void()> Arm;                  // faults armed right before the call
  int32_t OffsetDelta;                        // added to the entry's header offset
  int32_t Expected;
  bool OutputRemains;
};

TEST_F(TEntry, EveryFailureGivesItsResultAndLeavesNothingBehind) {
  auto none = [](TZipSpecEntry&) {};
  auto noFault = [] {};
  auto method = [](uint16_t m) { return [m](TZipSpecEntry& e) { e.Method = m; }; };
  const TFailureRow rows[] = {
      {"archive cannot be opened", none, [] { SeamInjectFault(TSeamOp::OpenRead, 1, ErrAccessDenied); }, 0,
       UZ_READ_ERROR, false},
      {"header offset cannot be reached", none, [] { SeamInjectFault(TSeamOp::Seek, 1, 25); }, 0, UZ_ARCHIVE_ERROR,
       false},
      {"negative header offset", none, noFault, -1000, UZ_ARCHIVE_ERROR, false},
      {"header offset past the end", none, noFault, 100000, UZ_ARCHIVE_ERROR, false},
      {"header read fails", none, [] { SeamInjectFault(TSeamOp::Read, 1, ErrReadFault); }, 0, UZ_ARCHIVE_ERROR,
       false},
      {"header 29 bytes", none, [] { SeamInjectFault(TSeamOp::Read, 1, PlatOk, 29); }, 0, UZ_ARCHIVE_ERROR, false},
      {"wrong signature", none, noFault, 1, UZ_ARCHIVE_ERROR, false},
      {"data offset cannot be reached", none, [] { SeamInjectFault(TSeamOp::Seek, 2, 25); }, 0, UZ_ARCHIVE_ERROR,
       false},
      {"method 7", method(7), noFault, 0, UZ_NOT_SUPPORTED, false},
      {"method 9", method(9), noFault, 0, UZ_NOT_SUPPORTED, false},
      {"method 99", method(99), noFault, 0, UZ_NOT_SUPPORTED, false},
      {"method 65535", method(65535), noFault, 0, UZ_NOT_SUPPORTED, false},
      {"encrypted stored", [](TZipSpecEntry& e) { e.Flags = 1; }, noFault, 0, UZ_ENCRYPTED, false},
      {"encrypted method 7", [](TZipSpecEntry& e) { e.Flags = 1, e.Method = 7; }, noFault, 0, UZ_NOT_SUPPORTED,
       false},
      {"output cannot be created", none, [] { SeamInjectFault(TSeamOp::Create, 1, ErrAccessDenied); }, 0,
       UZ_WRITE_ERROR, false},
      {"output cannot be created after the walk",
       none,
       [] {
         SeamInjectFault(TSeamOp::Create, 1, ErrPathNotFound);
         SeamInjectFault(TSeamOp::Create, 2, ErrPathNotFound);
       },
       0, UZ_WRITE_ERROR, false},
      {"data read fails", none, [] { SeamInjectFault(TSeamOp::Read, 3, ErrReadFault); }, 0, UZ_READ_ERROR, false},
      {"data read short", none, [] { SeamInjectFault(TSeamOp::Read, 2, PlatOk, 100); }, 0, UZ_READ_ERROR, false},
      {"write fails", none, [] { SeamInjectFault(TSeamOp::Write, 2, ErrDiskFull); }, 0, UZ_WRITE_ERROR, false},
      {"write short", none, [] { SeamInjectFault(TSeamOp::Write, 1, PlatOk, 10); }, 0, UZ_WRITE_ERROR, false},
      {"crc mismatch", [](TZipSpecEntry& e) { e.Crc ^= 1; }, noFault, 0, UZ_CRC_ERROR, false},
      {"crc mismatch, erase fails", [](TZipSpecEntry& e) { e.Crc ^= 1; },
       [] { SeamInjectFault(TSeamOp::Erase, 1, ErrAccessDenied); }, 0, UZ_CRC_ERROR, true},
      {"setting the time fails", none, [] { SeamInjectFault(TSeamOp::SetFileTime, 1, ErrAccessDenied); }, 0, UZ_OK,
       true},
      {"setting the attributes fails", none, [] { SeamInjectFault(TSeamOp::SetAttributes, 1, ErrAccessDenied); }, 0,
       UZ_OK, true},
      {"closing the archive fails", none, [] { SeamInjectFault(TSeamOp::Close, 1, ErrInvalidHandle); }, 0, UZ_OK,
       true},
      {"closing the output fails", none, [] { SeamInjectFault(TSeamOp::Close, 2, ErrInvalidHandle); }, 0, UZ_OK,
       true},
  };
  TBytes data = PseudoRandomBytes(70000, 5);
  for (const TFailureRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    TZipBuilder b = OneStored(data, "entry.bin", TBytes(64, 0x20));
    row.Entry(b.Entries[0]);
    std::string archive = WriteArchive(b);
    std::string out = Scratch.Path("out.bin");
    row.Arm();
    EXPECT_EQ(Extract(archive, out, static_cast<int32_t>(b.LocalOffsets[0]) + row.OffsetDelta), row.Expected);
    EXPECT_EQ(PathExists(out), row.OutputRemains);
    if (row.Expected == UZ_OK) { EXPECT_EQ(ReadFileBytes(out), data); }
    bool created = SeamCallCount(TSeamOp::Create) > 0;
    // Nothing is created before the header has passed every check; a failed entry is erased after
    // it got its time.
    if (!created) { EXPECT_TRUE(Leftovers().empty()); }
    if (created && row.Expected != UZ_OK && row.Expected != UZ_WRITE_ERROR) {
      EXPECT_EQ(SeamCallCount(TSeamOp::SetFileTime), 1u);
    }
    if (row.Expected != UZ_OK) { EXPECT_EQ(SeamCallCount(TSeamOp::SetAttributes), 0u); }
    EXPECT_FALSE(UnzipState.Busy);
    EXPECT_EQ(UnzipState.Slide, nullptr);
    EXPECT_EQ(SeamOpenFiles(), 0);
    if (row.OutputRemains) (void)PlatErase(out.c_str());
  }
}

TEST_F(TEntry, BusyRuleFollowsTheLastPumpStampWithinThirtySeconds) {
  struct TRow {
    uint32_t Stamp, Now;
    bool Busy;
  };
  const TRow rows[] = {
      {0, 5000000, true},                    // never stamped: busy for good
      {1000, 1000, true},
      {1000, 31000, true},                   // exactly 30000 ms
      {1000, 31001, false},
      {31000, 1000, true},                   // the clock is behind the stamp: the distance counts
      {31001, 1000, false},
      {0xFFFFFF00u, 0x00000100u, false},     // the counter wrapped: far apart
      {0x00000100u, 0xFFFFFF00u, false},
      {0xFFFFFFFFu, 0xFFFFFFFFu - 30000, true},
  };
  std::string archive = WriteArchive(OneStored(TextBytes("busy test")));
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.Stamp << " " << row.Now);
    SeamReset();
    UnzipState.Busy = true;
    UnzipState.LastActivityTick = row.Stamp;
    UnzipState.AbortRequested = true;
    SeamSetTickCount(row.Now);
    std::string out = Scratch.Path("busy.txt");
    int32_t r = Extract(archive, out);
    if (row.Busy) {
      EXPECT_EQ(r, UZ_BUSY);
      EXPECT_FALSE(UnzipState.AbortRequested);
      EXPECT_TRUE(UnzipState.Busy);
      EXPECT_EQ(SeamCallCount(TSeamOp::OpenRead), 0u);
      EXPECT_EQ(SeamCallCount(TSeamOp::Alloc), 0u);
      EXPECT_FALSE(PathExists(out));
    } else {
      EXPECT_EQ(r, UZ_OK);
      EXPECT_FALSE(UnzipState.Busy);
      EXPECT_EQ(ReadFileBytes(out), TextBytes("busy test"));
      (void)PlatErase(out.c_str());
    }
  }
  UnzipState.Busy = false;
}

TEST_F(TEntry, FailedEraseAfterDecoderFailureIsRaisedAndLeavesTheEngineClaimed) {
  TBytes data = PseudoRandomBytes(40000, 9);
  std::string archive = WriteArchive(OneStored(data));
  std::string out = Scratch.Path("out.bin");
  SeamSetTickCount(5000);
  SeamInjectFault(TSeamOp::Read, 2, ErrReadFault);   // the stored data
  SeamInjectFault(TSeamOp::Erase, 1, ErrAccessDenied);
  bool raised = false;
  try {
    (void)Extract(archive, out);
  } catch (const EInOutError& e) {
    raised = true;
    EXPECT_EQ(e.Code, ErrAccessDenied);
    EXPECT_NE(e.Address, nullptr);
  }
  ASSERT_TRUE(raised);
  // Both files are closed and the damaged output is still there; Busy and Slide stay.
  EXPECT_TRUE(UnzipState.Busy);
  EXPECT_FALSE(UnzipState.Running);
  EXPECT_NE(UnzipState.Slide, nullptr);
  EXPECT_EQ(SeamOpenFiles(), 0);
  EXPECT_TRUE(PathExists(out));
  EXPECT_EQ(UnzipState.LastActivityTick, 5000u);

  std::string next = Scratch.Path("next.bin");
  SeamSetTickCount(5000 + 30000);
  EXPECT_EQ(Extract(archive, next), UZ_BUSY);
  SeamSetTickCount(5000 + 30001);
  EXPECT_EQ(Extract(archive, next), UZ_OK);
  EXPECT_EQ(ReadFileBytes(next), data);
  // The call that took over released the window the raised failure had left.
  EXPECT_FALSE(UnzipState.Busy);
  EXPECT_EQ(UnzipState.Slide, nullptr);
}

TEST_F(TEntry, WindowThatCannotBeAllocatedIsRaisedWithBusyLeftSet) {
  std::string archive = WriteArchive(OneStored(TextBytes("no memory")));
  SeamInjectFault(TSeamOp::Alloc, 1, ErrNotEnoughMemory);
  EXPECT_THROW((void)Extract(archive, Scratch.Path("out.txt")), EOutOfMemory);
  EXPECT_TRUE(UnzipState.Busy);
  EXPECT_FALSE(UnzipState.Running);
  EXPECT_EQ(UnzipState.Slide, nullptr);
  EXPECT_EQ(SeamCallCount(TSeamOp::OpenRead), 0u);
  EXPECT_TRUE(Leftovers().empty());
  // Nothing had ever pumped, so the flag never turns stale.
  SeamSetTickCount(900000);
  EXPECT_EQ(Extract(archive, Scratch.Path("out.txt")), UZ_BUSY);
  UnzipState.Busy = false;
}

// Unreduce's follower sets are the one block a decoder takes from the heap. When it is refused, the
// entry is given up as for the driver's own raises: both files closed, the output erased, Busy left
// set and the window kept until a later call takes over.
TEST_F(TEntry, MemoryRefusedInsideUnreduceClosesAndErasesTheOutputWithBusyLeftSet) {
  TZipBuilder b;
  TZipSpecEntry e = StoredEntry("r.bin", PseudoRandomBytes(400, 31));
  e.Method = 3;
  b.Entries.push_back(e);
  b.Entries.push_back(StoredEntry("next.txt", TextBytes("taken over")));
  std::string archive = WriteArchive(b);
  std::string out = Scratch.Path("r.bin");
  SeamSetTickCount(7000);
  SeamInjectFault(TSeamOp::Alloc, 2, ErrNotEnoughMemory);  // the first is Slide
  EXPECT_THROW((void)Extract(archive, out), EOutOfMemory);
  EXPECT_EQ(SeamCallCount(TSeamOp::Alloc), 2u);
  EXPECT_EQ(SeamOpenFiles(), 0);
  EXPECT_EQ(UnzipState.ArchiveFile, InvalidPlatFile);
  EXPECT_EQ(UnzipState.OutputFile, InvalidPlatFile);
  EXPECT_FALSE(PathExists(out));
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(UnzipState.Busy);
  EXPECT_FALSE(UnzipState.Running);
  EXPECT_NE(UnzipState.Slide, nullptr);
  EXPECT_EQ(UnzipState.AbandonEntry, nullptr);

  std::string next = Scratch.Path("next.txt");
  EXPECT_EQ(Extract(archive, next, static_cast<int32_t>(b.LocalOffsets[1])), UZ_BUSY);
  SeamSetTickCount(7000 + 30001);
  EXPECT_EQ(Extract(archive, next, static_cast<int32_t>(b.LocalOffsets[1])), UZ_OK);
  EXPECT_EQ(ReadFileBytes(next), TextBytes("taken over"));
  EXPECT_FALSE(UnzipState.Busy);
  EXPECT_EQ(UnzipState.Slide, nullptr);
}

// A handler that runs inside the engine's pump and starts another extraction.
TEST_F(TEntry, CallFromAHandlerInsideThePumpIsRefusedAndDisturbsNothing) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stamp made stale" : "stamp fresh");
    SeamReset();
    TBytes data = PseudoRandomBytes(100000, 17);
    std::string archive = WriteArchive(OneStored(data));
    std::string out = Scratch.Path("outer.bin"), inner = Scratch.Path("inner.bin");
    SeamSetTickCount(7000);
    int32_t innerResult = 99;
    bool stateKept = false, slideKept = false;
    auto reenter = [&] {
      if (stale) SeamSetTickCount(7000 + 30001);
      std::vector<uint8_t> before(sizeof(TUnzipState)), slideBefore(UnzipState.Slide, UnzipState.Slide + SlideSize);
      std::memcpy(before.data(), &UnzipState, sizeof(TUnzipState));
      innerResult = Extract(archive, inner, 0, 0, 0, 0);
      stateKept = std::memcmp(before.data(), &UnzipState, sizeof(TUnzipState)) == 0;
      slideKept = std::memcmp(slideBefore.data(), UnzipState.Slide, SlideSize) == 0;
      SeamSetTickCount(7000);
    };
    // The window posts the re-entering message at the first report, so that it runs in the pump
    // after the second chunk, in the middle of the copy.
    bool posted = false;
    TTestWindow window([&](int32_t, uint16_t* word) {
      if (*word > 0 && !posted) {
        posted = true;
        PostTestMessage(reenter);
      }
    });
    ASSERT_EQ(Extract(archive, out, 0, 0, window.Handle(), 1), UZ_OK);
    EXPECT_EQ(innerResult, UZ_BUSY);
    EXPECT_TRUE(stateKept);
    EXPECT_TRUE(slideKept);
    EXPECT_FALSE(PathExists(inner));
    EXPECT_EQ(ReadFileBytes(out), data);
  }
}

TEST_F(TEntry, QuitMessagePostedBeforeTheCallIsRemovedByThePump) {
  std::string archive = WriteArchive(OneStored(TextBytes("quit")));
  PostTestQuit();
  ASSERT_FALSE(TestQueueEmpty());
  EXPECT_EQ(Extract(archive, Scratch.Path("q.txt")), UZ_OK);
  EXPECT_TRUE(TestQueueEmpty());
}

// Data descriptors after stored data: 12 or 16 bytes, with or without signature.
TEST_F(TEntry, DataDescriptorSuppliesTheExpectedCrc) {
  struct TRow {
    const char* Name;
    TBytes Data;
    TDescriptor Descriptor;
    bool ZeroLocalSizes;
    uint32_t DescriptorCrcXor;   // damages the descriptor's CRC
    int32_t Expected;
  };
  TBytes text = TextBytes("data descriptor test\r\n");
  // Data whose CRC-32 reads like the descriptor signature.
  TBytes lookalike = ForceCrc(TextBytes("crc looks like a signature"), 0x08074B50u);
  ASSERT_EQ(ReferenceCrc32(lookalike), 0x08074B50u);
  const TRow rows[] = {
      {"with signature", text, TDescriptor::WithSignature, false, 0, UZ_OK},
      {"without signature", text, TDescriptor::WithoutSignature, false, 0, UZ_OK},
      {"with signature, damaged crc", text, TDescriptor::WithSignature, false, 0x10, UZ_CRC_ERROR},
      {"without signature, damaged crc", text, TDescriptor::WithoutSignature, false, 0x10, UZ_CRC_ERROR},
      {"without signature, crc equal to the signature", lookalike, TDescriptor::WithoutSignature, false, 0, UZ_OK},
      {"with signature, crc equal to the signature", lookalike, TDescriptor::WithSignature, false, 0, UZ_OK},
      // Stored data whose local header gives no size ends at the descriptor that matches it; with
      // its CRC damaged no descriptor matches, nothing is copied and the CRC check turns it away.
      {"sizes 0, data present", text, TDescriptor::WithSignature, true, 0, UZ_OK},
      {"sizes 0, data present, without signature", text, TDescriptor::WithoutSignature, true, 0, UZ_OK},
      {"sizes 0, crc equal to the signature", lookalike, TDescriptor::WithSignature, true, 0, UZ_OK},
      {"sizes 0, crc equal to the signature, without signature", lookalike, TDescriptor::WithoutSignature, true, 0,
       UZ_OK},
      {"sizes 0, damaged crc", text, TDescriptor::WithSignature, true, 0x10, UZ_CRC_ERROR},
      {"sizes 0, damaged crc, without signature", text, TDescriptor::WithoutSignature, true, 0x10, UZ_CRC_ERROR},
      {"sizes 0, data empty", {}, TDescriptor::WithSignature, true, 0, UZ_OK},
      {"sizes 0, data empty, without signature", {}, TDescriptor::WithoutSignature, true, 0, UZ_OK},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    TZipBuilder b;
    TZipSpecEntry e = StoredEntry("dd.txt", row.Data);
    e.Flags = 0x0008;
    e.Descriptor = row.Descriptor;
    e.ZeroLocalCrc = true;  // only the descriptor can make the CRC match
    e.ZeroLocalSizes = row.ZeroLocalSizes;
    b.Entries.push_back(e);
    b.Entries.push_back(StoredEntry("next.txt", TextBytes("the next entry")));
    TBytes bytes = b.Build();
    size_t crcAt = b.LocalOffsets[0] + 30 + 6 + row.Data.size() + (row.Descriptor == TDescriptor::WithSignature ? 4 : 0);
    bytes[crcAt] ^= static_cast<uint8_t>(row.DescriptorCrcXor);
    std::string archive = WriteArchiveBytes(bytes);
    std::string out = Scratch.Path("dd.txt");
    EXPECT_EQ(Extract(archive, out), row.Expected);
    EXPECT_EQ(PathExists(out), row.Expected == UZ_OK);
    if (row.Expected == UZ_OK) { EXPECT_EQ(ReadFileBytes(out), row.Data); }
    // The descriptor is read through InBuf: one 2048-byte block from just after the data.
    std::vector<uint32_t> asked = ReadSizesAsked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), InBufSize);
    (void)PlatErase(out.c_str());
  }
}

// A deflate stream of exactly `length` bytes (at least 7) and what it inflates to: one fixed-code
// block of length - 2 literals, or one stored block of length - 5 bytes.
std::pair<TBytes, TBytes> DeflateOfLength(size_t length, bool fixedCodes) {
  TBytes content = PseudoRandomBytes(length - (fixedCodes ? 2 : 5), static_cast<uint32_t>(length));
  TBitWriter w;
  w.Put(1, 1);  // last block
  if (fixedCodes) {
    w.Put(1, 2);
    for (uint8_t& c : content) {
      c = static_cast<uint8_t>(c % 144);
      w.PutCode(0x30u + c, 8);  // literals 0..143 have the 8-bit codes 0x30..0xBF
    }
    w.PutCode(0, 7);            // end of block: 3 + 8n + 7 bits, n + 2 bytes
  } else {
    w.Put(0, 2);
    w.Align();
    w.Put(static_cast<uint32_t>(content.size()), 16);
    w.Put(static_cast<uint32_t>(~content.size()) & 0xFFFFu, 16);
    for (uint8_t c : content) w.PutByte(c);
  }
  return {w.Bytes(), content};
}

// Shrunk data of `length` bytes, or a byte less, and what it expands to: floor(8 * length / 9)
// literal codes of 9 bits, the last byte padded with zero bits. One length in nine cannot be made
// of whole codes: the codes end a byte before it.
std::pair<TBytes, TBytes> ShrunkOfLength(size_t length) {
  TBytes content = PseudoRandomBytes(8 * length / 9, static_cast<uint32_t>(length) + 1);
  TBitWriter w;
  for (uint8_t c : content) w.Put(c, 9);
  return {w.Bytes(), content};
}

// The descriptor after data with sizes in the local header comes from the file, also when the
// block that holds the data's end stops inside the descriptor, at every offset around the 2048-byte
// block boundaries (counted from the data's start).
TEST_F(TEntry, DescriptorAfterTheDataIsReadFromTheFileAtEveryBlockBoundary) {
  enum TKind { FixedCodes, StoredBlock, Shrunk };
  const char* kindNames[] = {"deflated, fixed codes", "deflated, stored block", "shrunk"};
  for (size_t boundary : {size_t{2048}, size_t{4096}}) {
    for (size_t before = 0; before <= 9; ++before) {
      for (TKind kind : {FixedCodes, StoredBlock, Shrunk}) {
        for (TDescriptor form : {TDescriptor::WithSignature, TDescriptor::WithoutSignature}) {
          SCOPED_TRACE(std::to_string(before) + " bytes before " + std::to_string(boundary) + ", " +
                       kindNames[kind] + (form == TDescriptor::WithSignature ? ", signature" : ", no signature"));
          SeamReset();
          auto [stream, content] = kind == Shrunk ? ShrunkOfLength(boundary - before)
                                                  : DeflateOfLength(boundary - before, kind == FixedCodes);
          if (kind == Shrunk && stream.size() != boundary - before) continue;
          ASSERT_EQ(stream.size(), boundary - before);
          TZipBuilder b;
          TZipSpecEntry e = StoredEntry("d.bin", stream);
          e.Method = kind == Shrunk ? 1 : 8;
          e.Flags = 0x0008;
          e.Crc = ReferenceCrc32(content);
          e.UncompressedSize = static_cast<uint32_t>(content.size());
          e.ZeroLocalCrc = true;  // only the descriptor can make the CRC match
          e.Descriptor = form;
          b.Entries.push_back(e);
          std::string archive = WriteArchive(b);
          std::string out = Scratch.Path("d.bin");
          ASSERT_EQ(Extract(archive, out), UZ_OK);
          EXPECT_EQ(ReadFileBytes(out), content);
          (void)PlatErase(out.c_str());
        }
      }
    }
  }
}

// Where the file holds no descriptor after the data, or the decoder took bytes that are not the
// file's, nothing supplies a CRC: UZ_READ_ERROR, and no file.
TEST_F(TEntry, DescriptorThatIsNotInTheFileIsAReadError) {
  auto [stream, content] = DeflateOfLength(3000, true);
  struct TRow {
    const char* Name;
    uint16_t Method;
    TBytes Data;
    uint32_t Crc;
    int64_t CompressedSize;  // in the local header; -1: the data's length
    size_t Keep;             // bytes of the file after the data (SIZE_MAX: all)
    std::function<void()> Arm;
  };
  auto noFault = [] {};
  const TBytes stored = TextBytes("stored data, then the end of the file");
  // Follower sets of unreduce and one literal, which a size of 2^31 (negative as a signed size)
  // never lets it read: the data counts as used up at once.
  TBitWriter reduced = EmptyFollowerSets();
  reduced.Put('r', 8);
  const TRow rows[] = {
      {"deflated, the file ends after the data", 8, stream, ReferenceCrc32(content), -1, 0, noFault},
      {"deflated, the file ends inside the crc", 8, stream, ReferenceCrc32(content), -1, 7, noFault},
      {"deflated, the descriptor's block fails to read", 8, stream, ReferenceCrc32(content), -1, SIZE_MAX,
       [] { SeamInjectFault(TSeamOp::Read, 3, ErrReadFault); }},
      {"stored, the file ends after the data", 0, stored, ReferenceCrc32(stored), -1, 0, noFault},
      {"reduced, compressed size 0x80000000", 2, reduced.Bytes(), 0, 0x80000000LL, SIZE_MAX, noFault},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    TZipBuilder b;
    TZipSpecEntry e = StoredEntry("d.bin", row.Data);
    e.Method = row.Method;
    e.Flags = 0x0008;
    e.Crc = row.Crc;
    e.UncompressedSize = row.Method == 2 ? 0 : e.UncompressedSize;
    e.ZeroLocalCrc = true;
    e.CompressedSizeOverride = row.CompressedSize;
    e.Descriptor = TDescriptor::WithSignature;
    b.Entries.push_back(e);
    TBytes bytes = b.Build();
    size_t dataEnd = b.LocalOffsets[0] + 30 + 5 + row.Data.size();
    if (row.Keep != SIZE_MAX) bytes.resize(dataEnd + row.Keep);
    std::string archive = WriteArchiveBytes(bytes);
    std::string out = Scratch.Path("d.bin");
    row.Arm();
    EXPECT_EQ(Extract(archive, out), UZ_READ_ERROR);
    EXPECT_FALSE(PathExists(out));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_FALSE(UnzipState.ReadPastData);
  }
}

// The descriptor behind stored data of n bytes, in one of the forms writers use.
enum class TDescriptorForm { Signature, Plain, Zip64Signature, Zip64Plain };

TBytes DescriptorBytes(TDescriptorForm form, uint32_t crc, uint32_t n) {
  TBytes out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  bool zip64 = form == TDescriptorForm::Zip64Signature || form == TDescriptorForm::Zip64Plain;
  if (form == TDescriptorForm::Signature || form == TDescriptorForm::Zip64Signature) put32(0x08074B50u);
  put32(crc);
  for (int size = 0; size < 2; ++size) {
    put32(n);
    if (zip64) put32(0);
  }
  return out;
}

// A stored entry with flag bit 3 and CRC and sizes 0 in its local header, its data followed by
// descriptor; the central directory has the real values (the driver reads only the local header).
TZipBuilder StreamedStored(const TBytes& data, const TBytes& descriptor) {
  TZipBuilder b;
  TBytes stored = data;
  stored.insert(stored.end(), descriptor.begin(), descriptor.end());
  TZipSpecEntry e = StoredEntry("s.bin", stored);
  e.Flags = 0x0008;
  e.ZeroLocalSizes = true;
  b.Entries.push_back(e);
  return b;
}

TEST_F(TEntry, StoredEntryWithoutLocalSizesEndsAtTheDescriptorThatMatchesIt) {
  const char* formNames[] = {"signature", "no signature", "zip64 signature", "zip64 no signature"};
  // Around the scan's 32768-byte chunks, of which the last 23 bytes are carried into the next.
  const size_t sizes[] = {0, 1, 2, 11, 12, 2048, 32744, 32745, 32746, 32760, 32768, 65490, 70000};
  std::vector<std::pair<std::string, TBytes>> cases;
  for (size_t size : sizes) cases.emplace_back(std::to_string(size), PseudoRandomBytes(size, static_cast<uint32_t>(size) + 7));
  // Data that holds the signature with junk after it, and a whole descriptor whose sizes give its
  // own position but whose CRC is wrong: neither ends the entry.
  TBytes junk = TextBytes("before PK\x07\x08");
  for (uint8_t c : {0x50, 0x4B, 0x07, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x22}) junk.push_back(c);
  TBytes tail = PseudoRandomBytes(40000, 3);
  junk.insert(junk.end(), tail.begin(), tail.end());
  cases.emplace_back("signature and junk inside", junk);
  TBytes fake = PseudoRandomBytes(5000, 4);
  TBytes fakeDescriptor = DescriptorBytes(TDescriptorForm::Signature, ReferenceCrc32(fake) ^ 1, 5000);
  fake.insert(fake.end(), fakeDescriptor.begin(), fakeDescriptor.end());
  fake.resize(9000, 0x41);
  cases.emplace_back("descriptor with a wrong crc inside", fake);

  for (const auto& [caseName, data] : cases) {
    for (int form = 0; form < 4; ++form) {
      for (bool endsFile : {false, true}) {
        SCOPED_TRACE(caseName + ", " + formNames[form] + (endsFile ? ", descriptor ends the file" : ""));
        SeamReset();
        TBytes descriptor = DescriptorBytes(static_cast<TDescriptorForm>(form), ReferenceCrc32(data),
                                            static_cast<uint32_t>(data.size()));
        TZipBuilder b = StreamedStored(data, descriptor);
        b.Entries.push_back(StoredEntry("next.txt", TextBytes("the next entry")));
        TBytes bytes = b.Build();
        size_t dataAt = b.LocalOffsets[0] + 30 + 5;
        if (endsFile) bytes.resize(dataAt + data.size() + descriptor.size());
        std::string archive = WriteArchiveBytes(bytes);
        std::string out = Scratch.Path("s.bin");
        ASSERT_EQ(Extract(archive, out), UZ_OK);
        EXPECT_EQ(ReadFileBytes(out), data);
        EXPECT_EQ(UnzipState.Crc, ReferenceCrc32(data));
        EXPECT_EQ(UnzipState.CompressedSize, static_cast<int32_t>(data.size()));
        EXPECT_EQ(UnzipState.UncompressedSize, static_cast<int32_t>(data.size()));
        // The header, the scan in chunks that fill Slide (never byte by byte), the stored copy as
        // for a sized entry, and the descriptor's block.
        std::vector<uint32_t> asked = ReadSizesAsked();
        std::vector<uint32_t> copy;
        for (size_t left = data.size(); left > 0; left -= std::min<size_t>(left, SlideSize))
          copy.push_back(static_cast<uint32_t>(std::min<size_t>(left, SlideSize)));
        ASSERT_GE(asked.size(), 3 + copy.size());
        EXPECT_EQ(asked.front(), 30u);
        EXPECT_EQ(asked.back(), InBufSize);
        size_t scanReads = asked.size() - 2 - copy.size();
        EXPECT_LE(scanReads, bytes.size() / (SlideSize - 23) + 2);
        for (size_t i = 1; i <= scanReads; ++i) EXPECT_GE(asked[i], SlideSize - 23);
        EXPECT_EQ(std::vector<uint32_t>(asked.begin() + 1 + static_cast<ptrdiff_t>(scanReads), asked.end() - 1), copy);
        (void)PlatErase(out.c_str());
      }
    }
  }
}

TEST_F(TEntry, StoredEntryWithoutLocalSizesOrDescriptorFailsAndLeavesNothing) {
  struct TRow {
    const char* Name;
    size_t Keep;                 // bytes of data and descriptor left in the file (0: all, and more)
    uint32_t SizeDelta;          // added to the descriptor's sizes
    std::function<void()> Arm;
    int32_t Expected;
  };
  TBytes data = PseudoRandomBytes(70000, 9);
  auto noFault = [] {};
  const TRow rows[] = {
      {"archive cut inside the data", 50000, 0, noFault, UZ_CRC_ERROR},
      {"archive cut inside the descriptor", 70000 + 14, 0, noFault, UZ_CRC_ERROR},
      {"descriptor sizes one too large", 0, 1, noFault, UZ_CRC_ERROR},
      {"first scan read fails", 0, 0, [] { SeamInjectFault(TSeamOp::Read, 2, ErrReadFault); }, UZ_READ_ERROR},
      {"second scan read fails", 0, 0, [] { SeamInjectFault(TSeamOp::Read, 3, ErrReadFault); }, UZ_READ_ERROR},
      {"data cannot be reached again", 0, 0, [] { SeamInjectFault(TSeamOp::Seek, 3, 25); }, UZ_ARCHIVE_ERROR},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    TBytes descriptor = DescriptorBytes(TDescriptorForm::Signature, ReferenceCrc32(data),
                                        static_cast<uint32_t>(data.size()) + row.SizeDelta);
    TZipBuilder b = StreamedStored(data, descriptor);
    TBytes bytes = b.Build();
    if (row.Keep != 0) bytes.resize(b.LocalOffsets[0] + 30 + 5 + row.Keep);
    std::string archive = WriteArchiveBytes(bytes);
    std::string out = Scratch.Path("s.bin");
    row.Arm();
    EXPECT_EQ(Extract(archive, out), row.Expected);
    EXPECT_FALSE(PathExists(out));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(SeamCallCount(TSeamOp::SetAttributes), 0u);
    EXPECT_EQ(SeamOpenFiles(), 0);
    EXPECT_EQ(UnzipState.Slide, nullptr);
  }
}

// Where the caller hands over the central directory's sizes, they decide where stored data without
// local sizes ends; the bytes are read once, with no scan.
TEST_F(TEntry, StoredEntryWithoutLocalSizesTakesTheCentralSizeGiven) {
  // A, then a descriptor that matches A, then B: the central directory says all of it is the data.
  TBytes a = PseudoRandomBytes(5000, 11);
  TBytes data = Concat(Concat(a, DescriptorBytes(TDescriptorForm::Signature, ReferenceCrc32(a), 5000)),
                       PseudoRandomBytes(40000, 12));
  const uint32_t n = static_cast<uint32_t>(data.size());
  struct TRow {
    const char* Name;
    bool Given;
    TCentralSizes Sizes;
    uint32_t DescriptorCrcXor;
    int32_t Expected;
    size_t OutputSize;  // bytes of data expected in the output
  };
  const TRow rows[] = {
      {"central sizes", true, {n, n}, 0, UZ_OK, n},
      {"central sizes, descriptor crc damaged", true, {n, n}, 0x10, UZ_CRC_ERROR, 0},
      {"central size one short", true, {n - 1, n - 1}, 0, UZ_CRC_ERROR, 0},
      {"central size beyond the end of the file", true, {n + 100000, n + 100000}, 0, UZ_READ_ERROR, 0},
      // Without a size from the caller the scan ends the data at the first descriptor that matches.
      {"no central sizes", false, {}, 0, UZ_OK, 5000},
      {"central size unknown", true, {CentralSizeUnknown, CentralSizeUnknown}, 0, UZ_OK, 5000},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    TBytes descriptor = DescriptorBytes(TDescriptorForm::Signature, ReferenceCrc32(data), n);
    descriptor[4] ^= static_cast<uint8_t>(row.DescriptorCrcXor);
    TZipBuilder b = StreamedStored(data, descriptor);
    b.Entries.push_back(StoredEntry("next.txt", TextBytes("the next entry")));
    std::string archive = WriteArchive(b);
    std::string out = Scratch.Path("s.bin");
    EXPECT_EQ(UnzipEntry(archive.c_str(), out.c_str(), 0, 0, 0, 0, row.Given ? &row.Sizes : nullptr), row.Expected);
    EXPECT_EQ(PathExists(out), row.Expected == UZ_OK);
    if (row.Expected == UZ_OK) {
      EXPECT_EQ(ReadFileBytes(out), TBytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(row.OutputSize)));
    }
    if (row.Given && row.Sizes.CompressedSize <= n) {
      // The header, the copy in window-sized chunks, the descriptor's block: nothing else.
      std::vector<uint32_t> expected{30};
      for (uint32_t left = row.Sizes.CompressedSize; left > 0; left -= std::min(left, SlideSize))
        expected.push_back(std::min(left, SlideSize));
      expected.push_back(InBufSize);
      EXPECT_EQ(ReadSizesAsked(), expected);
    }
    (void)PlatErase(out.c_str());
  }
}

// Many stored entries without local sizes whose descriptors match nothing: with the central sizes
// each entry reads its own bytes and one block after them, so the archive is read about once, where
// a scan to the end of the file from each entry would read it once per entry.
TEST_F(TEntry, StoredEntriesWithoutLocalSizesReadTheArchiveOnceWithCentralSizes) {
  TZipBuilder b;
  std::vector<TBytes> datas;
  for (uint32_t i = 0; i < 300; ++i) {
    TBytes data = PseudoRandomBytes(1000 + 37 * i, 100 + i);
    TBytes descriptor = DescriptorBytes(TDescriptorForm::Signature, ReferenceCrc32(data) ^ 1u,
                                        static_cast<uint32_t>(data.size()));
    TZipSpecEntry e = StoredEntry("s" + std::to_string(i), Concat(data, descriptor));
    e.Flags = 0x0008;
    e.ZeroLocalSizes = true;
    b.Entries.push_back(e);
    datas.push_back(data);
  }
  TBytes bytes = b.Build();
  std::string archive = WriteArchiveBytes(bytes);
  std::string out = Scratch.Path("s.bin");
  uint64_t asked = 0;
  for (size_t i = 0; i < datas.size(); ++i) {
    SeamReset();
    TCentralSizes sizes{static_cast<uint32_t>(datas[i].size()), static_cast<uint32_t>(datas[i].size())};
    ASSERT_EQ(UnzipEntry(archive.c_str(), out.c_str(), 0, static_cast<int32_t>(b.LocalOffsets[i]), 0, 0, &sizes),
              UZ_CRC_ERROR);
    for (uint32_t a : ReadSizesAsked()) asked += a;
  }
  EXPECT_FALSE(PathExists(out));
  EXPECT_LE(asked, bytes.size() + datas.size() * (30 + InBufSize));
}

TEST_F(TEntry, FolderEntriesMakeEveryFolderAndReadNoData) {
  struct TRow {
    const char* Name;
    std::string Output;
    uint16_t Attributes;
    std::string Made;  // host-relative folder that must exist afterwards
  };
  const TRow rows[] = {
      {"trailing separator", Scratch.Path("one\\two\\"), 0, "one/two"},
      {"directory attribute", Scratch.Path("three\\four"), PlatAttrDirectory, "three/four"},
      {"both", Scratch.Path("five\\"), PlatAttrDirectory, "five"},
      {"existing folder", Scratch.Path("one\\"), 0, "one"},
  };
  std::string archive = WriteArchive(OneStored(TextBytes("never read")));
  int messages = 0;
  TTestWindow window([&](int32_t, uint16_t*) { ++messages; });
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    EXPECT_EQ(Extract(archive, row.Output, 0, row.Attributes, window.Handle(), 1), UZ_OK);
    EXPECT_EQ(PlatGetAttributes(Scratch.Path(row.Made).c_str()) & PlatAttrDirectory, PlatAttrDirectory);
    EXPECT_EQ(ReadSizesAsked(), std::vector<uint32_t>{30});
    EXPECT_EQ(SeamCallCount(TSeamOp::Write), 0u);
    EXPECT_EQ(SeamCallCount(TSeamOp::SetAttributes), 0u);
    EXPECT_EQ(SeamPumpCount(), 0u);
    // The walk leaves the current directory in the deepest folder.
    char current[1024];
    ASSERT_TRUE(PlatCurrentFolder(current, sizeof current));
    EXPECT_EQ(Lower(current), Lower(Scratch.Root() + row.Made + "/"));
  }
  EXPECT_EQ(messages, 0);
  // A folder that cannot be made still gives UZ_OK.
  SeamReset();
  SeamInjectFault(TSeamOp::MakeFolder, 1, ErrAccessDenied);
  EXPECT_EQ(Extract(archive, Scratch.Path("refused\\")), UZ_OK);
  EXPECT_EQ(PlatGetAttributes(Scratch.Path("refused").c_str()), PlatInvalidAttributes);
}

TEST_F(TEntry, MissingFoldersOfAFileAreMadeByTheWalk) {
  TBytes data = TextBytes("deep inside");
  std::string archive = WriteArchive(OneStored(data));
  std::string out = Scratch.Path("a\\b\\c\\deep.txt");
  ASSERT_EQ(Extract(archive, out), UZ_OK);
  EXPECT_EQ(ReadFileBytes(out), data);
  EXPECT_EQ(SeamCallCount(TSeamOp::Create), 2u);  // status 3, the walk, then the second create
  EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 3u);
  char current[1024];
  ASSERT_TRUE(PlatCurrentFolder(current, sizeof current));
  EXPECT_EQ(Lower(current), Lower(Scratch.Root() + "a/b/c/"));

  // A file where a folder should be stops the walk; the entry cannot be written.
  SeamReset();
  WriteFileBytes(Scratch.Path("blocker"), TextBytes("x"));
  EXPECT_EQ(Extract(archive, Scratch.Path("blocker\\inside\\f.txt")), UZ_WRITE_ERROR);
  EXPECT_EQ(ReadFileBytes(Scratch.Path("blocker")), TextBytes("x"));
}

TEST_F(TEntry, EmptyComponentsArePassedOverByTheWalk) {
  // A destination followed by a name such as "/a/b", "\\a\\b" or "a//b" doubles a separator. Such
  // files once failed with UZ_WRITE_ERROR, since the walk stopped at the empty component.
  TBytes data = TextBytes("two separators in a row");
  std::string archive = WriteArchive(OneStored(data));
  const struct {
    const char* Name;   // below the scratch folder, whose path ends with a separator
    const char* Lands;  // where the file is afterwards
  } rows[] = {
      {"\\lead\\file.txt", "lead/file.txt"},
      {"mid\\\\file.txt", "mid/file.txt"},
      {"many\\\\\\one\\\\two\\file.txt", "many/one/two/file.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    ASSERT_EQ(Extract(archive, Scratch.Path("") + row.Name), UZ_OK);
    EXPECT_EQ(ReadFileBytes(Scratch.Path(row.Lands)), data);
  }
  SeamReset();
  EXPECT_EQ(Extract(archive, Scratch.Path("") + "fold\\\\er\\"), UZ_OK);
  EXPECT_EQ(PlatGetAttributes(Scratch.Path("fold/er").c_str()) & PlatAttrDirectory, PlatAttrDirectory);
}

TEST_F(TEntry, OutputPathMustFitTwoHundredFiftyNineCharacters) {
  std::string archive = WriteArchive(OneStored(TextBytes("long path")));
  // A folder short enough for every file system here, then a file name that fills the path.
  std::string folder = Scratch.Path("d\\");
  auto pathOf = [&](size_t length) { return folder + std::string(length - folder.size(), 'n'); };
  struct TRow {
    size_t Length;
    uint16_t Attributes;
    int32_t Expected;
  };
  const TRow rows[] = {
      {259, 0, UZ_OK},
      {260, 0, UZ_WRITE_ERROR},
      {400, 0, UZ_WRITE_ERROR},
      {259, PlatAttrDirectory, UZ_WRITE_ERROR},  // the "\" it would get does not fit
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Length);
    SeamReset();
    std::string out = pathOf(row.Length);
    ASSERT_EQ(out.size(), row.Length);
    EXPECT_EQ(Extract(archive, out, 0, row.Attributes), row.Expected);
    if (row.Expected != UZ_OK) {
      EXPECT_EQ(SeamCallCount(TSeamOp::Create), 0u);
      EXPECT_EQ(SeamCallCount(TSeamOp::MakeFolder), 0u);
    } else {
      EXPECT_EQ(ReadFileBytes(out), TextBytes("long path"));
      (void)PlatErase(out.c_str());
    }
  }
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    SeamReset();
    EXPECT_EQ(UnzipEntry(archive.c_str(), empty, 0, 0, 0, 0), UZ_WRITE_ERROR);
    EXPECT_EQ(SeamCallCount(TSeamOp::Create), 0u);
  }
}

TEST_F(TEntry, OutputGetsTheEntryTimeAsLocalTimeInTwoSecondSteps) {
  struct TRow {
    int Year, Month, Day, Hour, Minute, Second;  // Second even: the DOS format keeps two-second steps
  };
  const TRow rows[] = {
      {1980, 1, 1, 0, 0, 0}, {1999, 12, 31, 23, 59, 58}, {2020, 2, 29, 12, 30, 44},
      {2024, 7, 14, 9, 26, 52}, {2107, 12, 31, 23, 59, 58},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.Year << "-" << row.Month << "-" << row.Day);
    SeamReset();
    uint32_t date = static_cast<uint32_t>((row.Year - 1980) << 9 | row.Month << 5 | row.Day);
    uint32_t time = static_cast<uint32_t>(row.Hour << 11 | row.Minute << 5 | row.Second / 2);
    TZipBuilder b = OneStored(TextBytes("timed"));
    b.Entries[0].DosDateTime = date << 16 | time;
    std::string archive = WriteArchive(b);
    std::string out = Scratch.Path("timed.txt");
    ASSERT_EQ(Extract(archive, out), UZ_OK);
    uint32_t got = 0;
    ASSERT_EQ(PlatGetFileTimeDos(out.c_str(), &got), PlatOk);
    EXPECT_EQ(got, date << 16 | time);
#if !defined(_WIN32)
    // The same moment, independently: the fields as local time.
    std::tm tm{};
    tm.tm_year = row.Year - 1900, tm.tm_mon = row.Month - 1, tm.tm_mday = row.Day;
    tm.tm_hour = row.Hour, tm.tm_min = row.Minute, tm.tm_sec = row.Second, tm.tm_isdst = -1;
    char host[1024];
    ASSERT_TRUE(PlatHostPath(out.c_str(), host, sizeof host));
    struct stat st;
    ASSERT_EQ(stat(host, &st), 0);
    EXPECT_EQ(st.st_mtime, std::mktime(&tm));
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
#endif
    (void)PlatErase(out.c_str());
  }
}

TEST_F(TEntry, DateThatIsNoCalendarTimeLeavesTheFileTimeAlone) {
  const uint32_t invalid[] = {
      (44u << 9 | 0u << 5 | 1u) << 16,                 // month 0
      (44u << 9 | 13u << 5 | 1u) << 16,                // month 13
      (44u << 9 | 1u << 5 | 0u) << 16,                 // day 0
      (21u << 9 | 2u << 5 | 29u) << 16,                // 29 February 2001
      (44u << 9 | 4u << 5 | 31u) << 16,                // 31 April
      (44u << 9 | 1u << 5 | 1u) << 16 | 24u << 11,     // hour 24
      (44u << 9 | 1u << 5 | 1u) << 16 | 60u << 5,      // minute 60
      (44u << 9 | 1u << 5 | 1u) << 16 | 30u,           // 60 seconds
      0u,                                              // all zero
  };
  for (uint32_t value : invalid) {
    SCOPED_TRACE(testing::Message() << std::hex << value);
    SeamReset();
    TZipBuilder b = OneStored(TextBytes("untimed"));
    b.Entries[0].DosDateTime = value;
    std::string archive = WriteArchive(b);
    std::string out = Scratch.Path("untimed.txt");
    ASSERT_EQ(Extract(archive, out), UZ_OK);
    EXPECT_EQ(SeamCallCount(TSeamOp::SetFileTime), 0u);
    // The file keeps the time it got when it was written: this year's, not 1980's or 2024's.
    uint32_t got = 0;
    ASSERT_EQ(PlatGetFileTimeDos(out.c_str(), &got), PlatOk);
    EXPECT_GE(got >> 25, 2025u - 1980u);
    (void)PlatErase(out.c_str());
  }
}

TEST_F(TEntry, AttributesAreAppliedOnlyToAVerifiedFile) {
  TBytes data = TextBytes("read only");
  TZipBuilder good = OneStored(data), bad = OneStored(data);
  bad.Entries[0].Crc ^= 0x80000000u;
  std::string goodArchive = WriteArchive(good, "good.zip"), badArchive = WriteArchive(bad, "bad.zip");
  std::string out = Scratch.Path("ro.txt");
  ASSERT_EQ(Extract(goodArchive, out, 0, PlatAttrReadOnly), UZ_OK);
  EXPECT_EQ(PlatGetAttributes(out.c_str()) & PlatAttrReadOnly, PlatAttrReadOnly);
  EXPECT_EQ(SeamCallCount(TSeamOp::SetAttributes), 1u);
  ASSERT_EQ(PlatSetAttributes(out.c_str(), 0), PlatOk);

  SeamReset();
  EXPECT_EQ(Extract(badArchive, Scratch.Path("ro2.txt"), 0, PlatAttrReadOnly), UZ_CRC_ERROR);
  EXPECT_EQ(SeamCallCount(TSeamOp::SetAttributes), 0u);
  EXPECT_FALSE(PathExists(Scratch.Path("ro2.txt")));
}

TEST_F(TEntry, ProgressWindowGetsZeroEachChangeAndHundred) {
  TBytes data = PseudoRandomBytes(100000, 21);
  // A stored entry whose size only its descriptor tells is scanned first without percentages,
  // then copied with the same reports as a sized one.
  TBytes descriptor = DescriptorBytes(TDescriptorForm::Signature, ReferenceCrc32(data), 100000);
  for (const TZipBuilder& b : {OneStored(data), StreamedStored(data, descriptor)}) {
    SCOPED_TRACE(b.Entries[0].Flags);
    SeamReset();
    std::string archive = WriteArchive(b);
    std::vector<uint16_t> seen;
    std::vector<int32_t> ids;
    TTestWindow window([&](int32_t id, uint16_t* word) {
      seen.push_back(*word);
      ids.push_back(id);
    });
    ASSERT_EQ(Extract(archive, Scratch.Path("p.bin"), 0, 0, window.Handle(), -2), UZ_OK);
    // Chunks of 32768 bytes: 32 %, 65 %, 98 %, 100 %, then the driver's closing 100.
    EXPECT_EQ(seen, (std::vector<uint16_t>{0, 32, 65, 98, 100, 100}));
    for (int32_t id : ids) EXPECT_EQ(id, -2);  // the command id sign-extended
    EXPECT_EQ(UnzipState.LastPercent, 100);
    // One pump at the start and one after each copied chunk; the scan pumps after each of its reads.
    EXPECT_GE(SeamPumpCount(), b.Entries[0].Flags ? 1u + 4u + 4u : 1u + 4u);
    (void)PlatErase(Scratch.Path("p.bin").c_str());
  }
}

TEST_F(TEntry, AbortThroughTheReplyOrTheKeyErasesTheOutput) {
  TBytes data = PseudoRandomBytes(100000, 22);
  std::string archive = WriteArchive(OneStored(data));
  std::string out = Scratch.Path("abort.bin");
  struct TRow {
    const char* Name;
    uint16_t AbortAt;  // the percentage at which the window answers 0xFFFF; 0 = no window
    bool Key;
    size_t ChunksRead;
  };
  const TRow rows[] = {
      {"reply at 65", 65, false, 2},
      {"reply to the final message", 100, false, 4},
      {"escape key held", 0, true, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    int finals = 0;
    TTestWindow window([&](int32_t, uint16_t* word) {
      if (*word == 100) ++finals;
      // The closing message is the second one that carries 100.
      if (*word == row.AbortAt && (row.AbortAt != 100 || finals == 2)) *word = 0xFFFF;
    });
    if (row.Key) SeamSetKeyDown(0x1B, true);
    uint16_t handle = row.Key ? 0 : window.Handle();
    EXPECT_EQ(Extract(archive, out, 0, 0, handle, row.Key ? 0x1B : 7), UZ_USER_ABORT);
    EXPECT_FALSE(PathExists(out));
    EXPECT_EQ(ReadSizesAsked().size(), 1 + row.ChunksRead);
    EXPECT_EQ(SeamCallCount(TSeamOp::SetAttributes), 0u);
  }
}

// A fixed-code deflate block of literals only: each byte's literal code, then the end of the block.
TBytes DeflatedLiterals(const TBytes& data) {
  TBitWriter w;
  w.Put(1, 1);  // last block
  w.Put(1, 2);  // fixed codes
  for (uint8_t c : data) {
    if (c < 144)
      w.PutCode(0x30u + c, 8);
    else
      w.PutCode(0x190u + (c - 144u), 9);
  }
  w.PutCode(0, 7);  // end of block
  return w.Bytes();
}

// Each method's entry holds a valid stream of the same text made by that method's encoder, and
// must extract to exactly the text. A method handed to another decoder, or to the right decoder
// with another reduction factor or implode variant, gives other bytes or fails: the text repeats
// phrases at distances and lengths whose codes each method and variant writes differently.
TEST_F(TEntry, EverySupportedMethodReachesItsDecoder) {
  std::string phrase;
  for (int i = 0; i < 12; ++i) {
    phrase += "entry " + std::to_string(i * 37) + " of the method table, ";
    if (i % 3 == 0) phrase += "repeated at another distance; ";
  }
  const TBytes text = TextBytes(phrase + phrase + "end");
  TImplodeOptions plain4K;
  plain4K.Window8K = false;
  plain4K.LiteralCode = false;
  const TImplodeOptions coded8K;
  struct TRow {
    const char* Name;
    uint16_t Method;
    uint16_t Flags;
    TBytes Data;
  };
  const TRow rows[] = {
      {"stored", 0, 0, text},
      {"shrunk", 1, 0, ShrinkBytes(text)},
      {"reduced with factor 1", 2, 0, ReduceBytes(text, 1)},
      {"reduced with factor 2", 3, 0, ReduceBytes(text, 2)},
      {"reduced with factor 3", 4, 0, ReduceBytes(text, 3)},
      {"reduced with factor 4", 5, 0, ReduceBytes(text, 4)},
      {"imploded, 8K window, coded literals", 6, ImplodeFlags(coded8K), Implode(text, coded8K)},
      {"imploded, 4K window, plain literals", 6, ImplodeFlags(plain4K), Implode(text, plain4K)},
      {"deflated", 8, 0, DeflatedLiterals(text)},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    TZipBuilder b;
    TZipSpecEntry e =
        CodedEntry("m.txt", row.Method, row.Data, ReferenceCrc32(text), static_cast<uint32_t>(text.size()));
    e.Flags = row.Flags;
    b.Entries.push_back(e);
    std::string archive = WriteArchive(b);
    std::string out = Scratch.Path("m.txt");
    EXPECT_EQ(Extract(archive, out), UZ_OK);
    EXPECT_EQ(ReadFileBytes(out), text);
    EXPECT_EQ(UnzipState.Crc, ReferenceCrc32(text));
    (void)PlatErase(out.c_str());
  }
}

TEST_F(TEntry, FailedDecodeOfEveryMethodErasesItsOutput) {
  // The data is no valid stream of any method and the CRC matches nothing: whatever the decoder
  // answers, the output it was given is erased again.
  for (uint16_t method : {1, 2, 3, 4, 5, 6, 8}) {
    SCOPED_TRACE(method);
    SeamReset();
    TZipBuilder b;
    b.Entries.push_back(CodedEntry("m.bin", method, PseudoRandomBytes(300, method), 0xDEADBEEFu, 1000));
    std::string archive = WriteArchive(b);
    std::string out = Scratch.Path("m.bin");
    int32_t r = Extract(archive, out);
    EXPECT_NE(r, UZ_OK);
    EXPECT_EQ(SeamCallCount(TSeamOp::Create), 1u);
    EXPECT_EQ(SeamCallCount(TSeamOp::Erase), 1u);
    EXPECT_FALSE(PathExists(out));
  }
}

// Archives written by Python's zipfile at build time (manifest.tsv beside them).
TEST_F(TEntry, ArchivesWrittenByZipfileExtractWithTheirTimes) {
  std::string data = TestDataFolder();
  ASSERT_FALSE(data.empty()) << "the build's test data folder is missing";
  TBytes manifest = ReadFileBytes(data + "manifest.tsv");
  ASSERT_FALSE(manifest.empty());
  std::string text(manifest.begin(), manifest.end());
  size_t rows = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    std::vector<std::string> f;
    for (size_t p = 0, q; p <= line.size(); p = q + 1) {
      q = line.find('\t', p);
      if (q == std::string::npos) q = line.size();
      f.push_back(line.substr(p, q - p));
    }
    if (f.size() != 6) continue;
    SCOPED_TRACE(f[0] + " " + f[1]);
    ++rows;
    SeamReset();
    bool folder = f[5] == "-";
    std::string out = Scratch.Path("x\\" + f[1]);
    int32_t r = Extract(data + f[0], out, std::stoi(f[2]));
    EXPECT_STREQ(UnzipResultName(r), f[4].c_str());
    if (folder) {
      EXPECT_EQ(PlatGetAttributes(out.c_str()) & PlatAttrDirectory, PlatAttrDirectory);
    } else if (r == UZ_OK) {
      std::string expectedPath = f[5];
      for (char& c : expectedPath)
        if (c == '/') c = data.back();
      EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(data + expectedPath));
      uint32_t got = 0;
      ASSERT_EQ(PlatGetFileTimeDos(out.c_str(), &got), PlatOk);
      EXPECT_EQ(got, static_cast<uint32_t>(std::stoul(f[3], nullptr, 16)));
    } else {
      EXPECT_FALSE(PathExists(out));
    }
  }
  EXPECT_GE(rows, 20u);
}

// The stored entries of the shared fixtures, found through their central directories.
TEST_F(TEntry, StoredEntriesOfTheSharedFixturesMatchTheirExpectedBytes) {
  std::vector<TExpectedEntry> expected = ReadExpectedFixtures();
  if (expected.empty()) GTEST_SKIP() << "fixtures folder not present";
  std::string fixtures = FixturesFolder();
  size_t checked = 0, measured = 0, negative = 0;
  for (const TExpectedEntry& row : expected) {
    if (row.Method != 0 || row.Truth == "directory") continue;
    SCOPED_TRACE(row.Archive + " " + row.Entry);
    std::string archive = fixtures + row.Archive;
    for (char& c : archive)
      if (c == '/') c = fixtures.back();
    TBytes bytes = ReadFileBytes(archive);
    // Walk the central directory to the entry's record for its local header offset.
    size_t end = bytes.size() >= 22 ? bytes.size() - 22 : 0;
    while (end > 0 && !(bytes[end] == 'P' && bytes[end + 1] == 'K' && bytes[end + 2] == 5 && bytes[end + 3] == 6)) --end;
    auto get16 = [&](size_t p) { return static_cast<uint32_t>(bytes[p] | bytes[p + 1] << 8); };
    auto get32 = [&](size_t p) { return get16(p) | get16(p + 2) << 16; };
    size_t record = get32(end + 16);
    for (int i = 0; i < row.Index && record + 46 <= bytes.size(); ++i)
      record += 46 + get16(record + 28) + get16(record + 30) + get16(record + 32);
    // A directory whose offsets do not count the bytes in front of the archive is not found where
    // its end record says; the catalogue does not list such an archive either.
    if (record + 46 > bytes.size() || get32(record) != 0x02014B50u) continue;
    int32_t offset = static_cast<int32_t>(get32(record + 42));
    SeamReset();
    std::string out = Scratch.Path("fixture.out");
    int32_t r = Extract(archive, out, offset);
    // Stored entries whose local header gives no size, ended by their descriptor, are among them.
    if ((row.Flags & 8) && get32(static_cast<size_t>(offset) + 18) == 0 && row.UncompressedSize > 0) ++measured;
    if (row.Truth.rfind("NEGATIVE", 0) == 0) {
      // Data longer than the size the entry declares.
      EXPECT_EQ(r, UZ_ARCHIVE_ERROR);
      EXPECT_FALSE(PathExists(out));
      ++negative;
      continue;
    }
    ASSERT_EQ(r, UZ_OK);
    EXPECT_EQ(Sha256Hex(ReadFileBytes(out)), row.Sha256);
    EXPECT_EQ(UnzipState.Crc, row.Crc);
    ++checked;
    (void)PlatErase(out.c_str());
  }
  EXPECT_GE(checked, 30u);
  EXPECT_GE(measured, 9u);
  EXPECT_EQ(negative, 1u);
}

// A match that reaches before the entry's first byte reads zeros, not what the entry extracted
// before it left in the window (the window is handed over unzeroed, and a heap usually gives the
// block just released back), for every method whose matches can reach that far.
TEST_F(TEntry, MatchBeforeTheFirstByteReadsZerosAfterAnotherEntry) {
  // A fixed-code block: the literals, one match, the end of the block.
  auto deflated = [](const TBytes& literals, uint32_t lengthCode, uint32_t distanceCode, uint32_t distanceExtra,
                     uint32_t extraBits) {
    TBitWriter w;
    w.Put(1, 1);  // final block
    w.Put(1, 2);  // fixed code
    for (uint8_t c : literals) w.PutCode(0x30 + c, 8);  // literals below 144
    w.PutCode(lengthCode - 256, 7);
    w.PutCode(distanceCode, 5);
    w.Put(distanceExtra, extraBits);
    w.PutCode(0, 7);  // end of block
    return w.Bytes();
  };
  // Past the first 2,032 bytes of the input block the careful path decodes the match.
  TBytes longRun;
  for (int i = 0; i < 2040; ++i) longRun.push_back(static_cast<uint8_t>('a' + i % 26));
  // 'x', then 10 bytes from 20 back: all before the first byte.
  const TImplodeOptions coded8K;
  const TBytes imploded =
      ImplodeTokens({ImplodeLiteral('x'), ImplodeMatch(20, 10)}, coded8K, FlatImplodeCodes());
  // 'x', then 12 bytes from 10 back: 9 zeros for the bytes before the start, then 'x', 0, 0.
  TReduceSymbols reduced(4);
  reduced.Literal('x');
  reduced.Copy(12, 10);
  struct TRow {
    const char* Name;
    uint16_t Method;
    uint16_t Flags;
    TBytes Data;
    TBytes Expected;
  };
  const TRow rows[] = {
      // Length 10 (code 264), distance 385 + 115 = 500 (code 17): 499 bytes before the first.
      {"deflated", 8, 0, deflated(TextBytes("x"), 264, 17, 115, 7), Concat(TextBytes("x"), TBytes(10, 0))},
      // Length 10, distance 5 (code 4): four bytes before the first, then the output's own.
      {"deflated, over the start", 8, 0, deflated(TextBytes("x"), 264, 4, 0, 1),
       TextBytes(std::string("x\0\0\0\0x\0\0\0\0x", 11))},
      // Length 10, distance 2049 + 451 = 2500 (code 22), read by the careful path.
      {"deflated, careful path", 8, 0, deflated(longRun, 264, 22, 451, 10), Concat(longRun, TBytes(10, 0))},
      {"imploded", 6, ImplodeFlags(coded8K), imploded, Concat(TextBytes("x"), TBytes(10, 0))},
      {"reduced", 5, 0, ReduceStream(reduced.Symbols(), 4), TBytes{'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 0, 0}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TZipSpecEntry coded = CodedEntry("match.bin", row.Method, row.Data, ReferenceCrc32(row.Expected),
                                     static_cast<uint32_t>(row.Expected.size()));
    coded.Flags = row.Flags;
    TZipBuilder b;
    // A full window of 0xAA first, so that the stale bytes are everywhere in it.
    b.Entries.push_back(StoredEntry("full.bin", TBytes(SlideSize, 0xAA)));
    b.Entries.push_back(coded);
    std::string archive = WriteArchive(b);
    ASSERT_EQ(Extract(archive, Scratch.Path("full.bin"), static_cast<int32_t>(b.LocalOffsets[0])), UZ_OK);
    EXPECT_EQ(Extract(archive, Scratch.Path("match.bin"), static_cast<int32_t>(b.LocalOffsets[1])), UZ_OK);
    EXPECT_EQ(ReadFileBytes(Scratch.Path("match.bin")), row.Expected);
    (void)PlatErase(Scratch.Path("full.bin").c_str());
    (void)PlatErase(Scratch.Path("match.bin").c_str());
  }
}

}  // namespace
