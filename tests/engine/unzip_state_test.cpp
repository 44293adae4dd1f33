// The engine's primitives over TUnzipState: CRC-32, the 2048-byte refill and its exhaustion rule,
// progress reports and the abort answer, the window flush, the stored copy and message pumping.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/crc32.h"

#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "platform/seam_faults.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/test_window.h"
#include "tests/support/decoder_harness.h"

namespace {

using TState = TEngineTest;

std::vector<TSeamRead> ReadsSoFar() { return SeamReadLog(); }

TEST_F(TState, UpdateCrcMatchesTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  TBytes bytes = PseudoRandomBytes(200, 3);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length + offset <= 100; ++length) {
      SCOPED_TRACE(testing::Message() << offset << "+" << length);
      UnzipState.Crc = 0xFFFFFFFFu;
      UpdateCrc(bytes.data() + offset, static_cast<int32_t>(length));
      EXPECT_EQ(~UnzipState.Crc, ReferenceCrc32(TBytes(bytes.begin() + offset, bytes.begin() + offset + length)));
    }
  }
  // Split updates give the same register as one.
  UnzipState.Crc = 0xFFFFFFFFu;
  UpdateCrc(bytes.data(), 77);
  UpdateCrc(bytes.data() + 77, 123);
  EXPECT_EQ(~UnzipState.Crc, ReferenceCrc32(bytes));
  for (int32_t count : {0, -1, -100000}) {
    UnzipState.Crc = 0x12345678u;
    UpdateCrc(bytes.data(), count);
    EXPECT_EQ(UnzipState.Crc, 0x12345678u);
  }
}

// The carry-less multiplication CRC (128- and 256-bit) against the sliced table, from registers
// other than the initial one too, at every length up to past a few 64- and 128-byte folding steps
// and at every alignment, and at the window's size; the sliced table itself against the bitwise
// definition.
TEST(TCrc32, ClmulAndSlicedGiveTheSameRegisterAtEveryLengthAndAlignment) {
  TBytes bytes = PseudoRandomBytes(SlideSize + 64, 11);
  // Runs of zeros and of ones, where a fault in the folding constants shows as readily.
  std::fill(bytes.begin() + 700, bytes.begin() + 900, uint8_t{0});
  std::fill(bytes.begin() + 900, bytes.begin() + 1100, uint8_t{0xFF});
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; length <= 600; ++length) {
      const uint8_t* p = bytes.data() + 600 + offset;
      const uint32_t start = static_cast<uint32_t>(0x9E3779B9u * (length + 1) ^ offset);
      const uint32_t sliced = Crc32UpdateSliced(start, p, length);
      if (length <= 100) {
        ASSERT_EQ(~Crc32UpdateSliced(0xFFFFFFFFu, p, length), ReferenceCrc32(TBytes(p, p + length))) << length;
      }
      ASSERT_EQ(Crc32UpdateClmul(start, p, length), sliced) << offset << "+" << length;
      if (Crc32VpclmulAvailable()) {
        ASSERT_EQ(Crc32UpdateVpclmul(start, p, length), sliced) << offset << "+" << length;
      }
      ASSERT_EQ(Crc32Update(start, p, length), sliced) << offset << "+" << length;
    }
  }
  for (size_t length : {size_t{SlideSize - 1}, size_t{SlideSize}, size_t{SlideSize + 63}}) {
    const uint32_t sliced = Crc32UpdateSliced(0xFFFFFFFFu, bytes.data() + 1, length);
    EXPECT_EQ(Crc32UpdateClmul(0xFFFFFFFFu, bytes.data() + 1, length), sliced) << length;
    if (Crc32VpclmulAvailable()) {
      EXPECT_EQ(Crc32UpdateVpclmul(0xFFFFFFFFu, bytes.data() + 1, length), sliced) << length;
    }
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, bytes.data() + 1, length), sliced) << length;
    EXPECT_EQ(~sliced, ReferenceCrc32(TBytes(bytes.begin() + 1, bytes.begin() + 1 + static_cast<ptrdiff_t>(length))));
  }
  if (!Crc32ClmulAvailable()) GTEST_SKIP() << "no carry-less multiplication here: only the sliced table was compared";
}

// How many 2048-byte reads a decoder that takes `consume` bytes through ReadByte causes, for an
// entry of `size` bytes followed by more archive bytes.
TEST_F(TState, RefillReadsWhileAtMostTwoBytesPastTheData) {
  struct TRow {
    int32_t Size;
    size_t Consume;
    size_t Reads;
    bool Exhausted;
  };
  const TRow rows[] = {
      {2048, 2048, 1, false},
      {2048, 2049, 2, false},  // the data ends on a block boundary: one more block
      {2046, 2049, 2, false},  // the block ended two bytes past the data
      {2045, 2049, 1, true},   // three bytes past: used up, no read
      {4096, 4097, 3, false},
      {5000, 6145, 3, true},
      {0, 1, 1, false},
  };
  TBytes trailer = PseudoRandomBytes(8192, 77);
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << row.Size << " " << row.Consume);
    SeamReset();
    TDecodeInput input;
    input.Data = PseudoRandomBytes(static_cast<size_t>(row.Size), 5);
    input.Trailer = trailer;
    TBytes all = input.Data;
    all.insert(all.end(), trailer.begin(), trailer.end());
    std::vector<TSeamRead> reads;
    TBytes got;
    TDecodeRun run = RunDecoder(
        [&] {
          for (size_t i = 0; i < row.Consume; ++i) got.push_back(ReadByte());
          reads = ReadsSoFar();
          return UZ_OK;
        },
        input);
    ASSERT_EQ(run.Result, UZ_OK);
    ASSERT_EQ(reads.size(), row.Reads);
    for (const TSeamRead& r : reads) EXPECT_EQ(r.Asked, InBufSize);
    EXPECT_EQ(UnzipState.InputExhausted, row.Exhausted);
    EXPECT_EQ(UnzipState.CompressedRead, static_cast<int32_t>(row.Reads * InBufSize));
    // Until exhaustion the bytes are the file's; after it, the last block is handed out again.
    size_t fresh = row.Reads * InBufSize;
    for (size_t i = 0; i < got.size(); ++i) {
      uint8_t want = i < fresh ? all[i] : all[fresh - InBufSize + (i - fresh) % InBufSize];
      if (got[i] != want) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    }
  }
}

TEST_F(TState, ExhaustedInputHandsOutTheOldBlockAgainAndAgain) {
  TDecodeInput input;
  input.Data = PseudoRandomBytes(2000, 8);
  input.Trailer = PseudoRandomBytes(100, 9);
  TBytes got;
  size_t reads = 0;
  TDecodeRun run = RunDecoder(
      [&] {
        for (size_t i = 0; i < 3 * InBufSize; ++i) got.push_back(ReadByte());
        reads = SeamReadLog().size();
        return UZ_OK;
      },
      input);
  ASSERT_EQ(run.Result, UZ_OK);
  // The one read returned 2100 bytes' worth (2000 + 100): the block is 2048 bytes long.
  EXPECT_EQ(reads, 1u);
  TBytes first(got.begin(), got.begin() + InBufSize);
  EXPECT_EQ(TBytes(got.begin() + InBufSize, got.begin() + 2 * InBufSize), first);
  EXPECT_EQ(TBytes(got.begin() + 2 * InBufSize, got.end()), first);
  EXPECT_TRUE(UnzipState.InputExhausted);
}

TEST_F(TState, FailedOrEmptyReadCountsAsAFullBlockAndExhaustsTheInput) {
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "read error" : "end of file");
    SeamReset();
    TDecodeInput input;
    input.Data = fail ? PseudoRandomBytes(5000, 1) : TBytes{};
    input.CompressedSize = 5000;
    bool exhausted = false;
    int32_t counted = 0;
    TDecodeRun run = RunDecoder(
        [&] {
          (void)ReadByte();
          exhausted = UnzipState.InputExhausted;
          counted = UnzipState.CompressedRead;
          return UZ_OK;
        },
        input, [&] { if (fail) SeamInjectFault(TSeamOp::Read, SeamCallCount(TSeamOp::Read) + 1, ErrReadFault); });
    ASSERT_EQ(run.Result, UZ_OK);
    EXPECT_TRUE(exhausted);
    EXPECT_EQ(counted, 2048);
  }
}

TEST_F(TState, BitReaderTakesBitsLeastSignificantFirstFromTheSameBuffer) {
  TDecodeInput input;
  input.Data = {0xA5, 0x3C, 0xFF, 0x01, 0x80};
  std::vector<uint32_t> seen;
  TDecodeRun run = RunDecoder(
      [&] {
        NeedBits(3);
        seen.push_back(PeekBits(3));   // 101
        DumpBits(3);
        NeedBits(16);                  // 0xA5 >> 3, then 0x3C and 0xFF
        seen.push_back(PeekBits(16));
        seen.push_back(UnzipState.BitCount);
        DumpBits(16);
        seen.push_back(ReadByte());    // the byte after those moved into BitBuf
        seen.push_back(UnzipState.BitBuf);
        return UZ_OK;
      },
      input);
  ASSERT_EQ(run.Result, UZ_OK);
  uint32_t stream = 0xA5u >> 3 | 0x3Cu << 5 | 0xFFu << 13;
  EXPECT_EQ(seen, (std::vector<uint32_t>{5, stream & 0xFFFF, 21, 0x01, stream >> 16}));
}

// The register sets of the bit reader: the state's own, copies in locals, the word reader of fast
// paths (with a 64- or a 32-bit accumulator), which puts back what the byte reader would hold
// after its last Need, and the reader that loads words while the block allows and bytes near its
// end (it hands back what the byte reader holds after a Take, so the last Need is made through the
// state's reader after it).
enum class TBitRegisters { State, Local, Word, Word32, WordOrByte };

struct TBitTrace {
  std::vector<uint32_t> Values;
  uint32_t Buf = 0;
  uint32_t Count = 0;
  int32_t Pos = 0;
  int32_t Last = 0;
  int32_t CompressedRead = 0;
  bool operator==(const TBitTrace&) const = default;
};

// A lead of bits taken by the state's reader (so that a reader may start with bytes loaded past
// its position), then takes of the given widths through `registers`, then a Need(last).
TBitTrace TraceBitReads(TBitRegisters registers, const TBytes& data, uint32_t leadNeed, uint32_t leadDump,
                        const std::vector<uint32_t>& widths, uint32_t last) {
  TBitTrace trace;
  TDecodeInput input;
  input.Data = data;
  TDecodeRun run = RunDecoder(
      [&] {
        NeedBits(leadNeed);
        DumpBits(leadDump);
        if (registers == TBitRegisters::State) {
          for (uint32_t w : widths) trace.Values.push_back(TakeBits(w));
          NeedBits(last);
        } else if (registers == TBitRegisters::Local) {
          TLocalBitReader r;
          r.Load();
          for (uint32_t w : widths) trace.Values.push_back(r.Take(w));
          r.Need(last);
          r.Store();
        } else if (registers == TBitRegisters::Word) {
          TWordBitReader r;
          LoadWordBits(r);
          for (uint32_t w : widths) trace.Values.push_back(r.Take(w));
          StoreWordBits(r, last);
        } else if (registers == TBitRegisters::Word32) {
          TWordBitReaderOf<uint32_t> r;
          LoadWordBits(r);
          for (uint32_t w : widths) trace.Values.push_back(r.Take(w));
          StoreWordBits(r, last);
        } else {
          TWordOrByteBitReader r;
          r.Load();
          for (uint32_t w : widths) trace.Values.push_back(r.Take(w));
          r.Store();
          NeedBits(last);
        }
        trace.Buf = UnzipState.BitBuf;
        trace.Count = UnzipState.BitCount;
        trace.Pos = UnzipState.InBufPos;
        trace.Last = UnzipState.InBufLast;
        trace.CompressedRead = UnzipState.CompressedRead;
        return UZ_OK;
      },
      input);
  EXPECT_EQ(run.Result, UZ_OK);
  return trace;
}

TEST_F(TState, EveryBitRegisterSetReadsAndLeavesWhatTheStateReaderDoes) {
  uint32_t seed = 12345;
  auto next = [&](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // The word reader stays inside one input block; the others also cross refills and run past
    // the end of the data.
    const bool wordToo = round % 3 != 0;
    const TBytes data = PseudoRandomBytes(wordToo ? 600 : 5000, static_cast<uint32_t>(round));
    // At least one bit, so that the block is read before the word reader starts in it.
    const uint32_t leadNeed = 1 + next(25);
    const uint32_t leadDump = next(leadNeed + 1);
    std::vector<uint32_t> widths(wordToo ? next(200) : 3000 + next(2000));
    for (uint32_t& w : widths) w = next(17);
    const uint32_t last = next(26);
    const TBitTrace expected = TraceBitReads(TBitRegisters::State, data, leadNeed, leadDump, widths, last);
    EXPECT_EQ(TraceBitReads(TBitRegisters::Local, data, leadNeed, leadDump, widths, last), expected);
    EXPECT_EQ(TraceBitReads(TBitRegisters::WordOrByte, data, leadNeed, leadDump, widths, last), expected);
    if (wordToo) {
      EXPECT_EQ(TraceBitReads(TBitRegisters::Word, data, leadNeed, leadDump, widths, last), expected);
      // The 32-bit accumulator starts with fewer than 32 bits held.
      if (leadNeed <= 24) {
        EXPECT_EQ(TraceBitReads(TBitRegisters::Word32, data, leadNeed, leadDump, widths, last), expected);
      }
    }
  }
}

TEST_F(TState, ReportsGoOutOnlyWhenTheWholePercentChangesAndCapAtHundred) {
  std::vector<uint16_t> seen;
  std::vector<bool> aborts;
  TTestWindow window([&](int32_t id, uint16_t* word) {
    EXPECT_EQ(id, 300);
    seen.push_back(*word);
    if (*word == 40) *word = 0xFFFF;  // stop at 40; the next answer withdraws it
  });
  TDecodeInput input;
  input.Data = PseudoRandomBytes(10000, 4);
  input.Trailer = PseudoRandomBytes(4096, 5);
  TDecodeRun run = RunDecoder(
      [&] {
        UnzipState.ProgressWindow = window.Handle();
        UnzipState.ProgressId = 300;
        for (int block = 0; block < 6; ++block) {
          for (uint32_t i = 0; i < InBufSize; ++i) (void)ReadByte();
          aborts.push_back(UnzipState.AbortRequested);
        }
        return UZ_OK;
      },
      input);
  ASSERT_EQ(run.Result, UZ_OK);
  // Reads at 0 (0 %, unchanged), 2048 (20), 4096 (40), 6144 (61) and 8192 (81); at 10240 the data
  // is used up, and nothing is read or reported.
  EXPECT_EQ(seen, (std::vector<uint16_t>{20, 40, 61, 81}));
  EXPECT_EQ(aborts, (std::vector<bool>{false, false, true, false, false, false}));
  EXPECT_EQ(UnzipState.LastPercent, 81);
}

TEST_F(TState, WithoutAWindowTheKeyIsPolledAtEachChange) {
  TDecodeInput input;
  input.Data = PseudoRandomBytes(8192, 4);
  std::vector<bool> aborts;
  TDecodeRun run = RunDecoder(
      [&] {
        UnzipState.ProgressId = 0x1B;
        for (int block = 0; block < 4; ++block) {
          SeamSetKeyDown(0x1B, block == 1 || block == 2);
          for (uint32_t i = 0; i < InBufSize; ++i) (void)ReadByte();
          aborts.push_back(UnzipState.AbortRequested);
        }
        return UZ_OK;
      },
      input);
  ASSERT_EQ(run.Result, UZ_OK);
  // The first read is at 0 %, no change, so the key is not asked then.
  EXPECT_EQ(aborts, (std::vector<bool>{false, true, true, false}));
}

// Reads that run past the data at the end of the file can count more than the entry's size.
TEST_F(TState, NothingIsReportedForAnEntryWithoutCompressedDataAndAboveHundredIsHundred) {
  int messages = 0;
  TTestWindow window([&](int32_t, uint16_t*) { ++messages; });
  UnzipState.ProgressWindow = window.Handle();
  UnzipState.CompressedSize = 0;
  UnzipState.CompressedRead = 5000;
  UnzipState.AbortRequested = true;
  ReportProgress();
  EXPECT_EQ(messages, 0);
  EXPECT_TRUE(UnzipState.AbortRequested);
  UnzipState.CompressedSize = 10;
  ReportProgress();
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(UnzipState.LastPercent, 100);
}

TEST_F(TState, FlushWindowWritesAndFoldsEvenWhenTheWriteFails) {
  struct TRow {
    const char* Name;
    uint32_t Count;
    int64_t Short;  // -1: a failing write; >= 0: a short one; -2: no fault
    bool Ok;
  };
  const TRow rows[] = {
      {"nothing", 0, -2, true},
      {"whole window", SlideSize, -2, true},
      {"write error", 5000, -1, false},
      {"short write", 5000, 4999, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    TBytes window = PseudoRandomBytes(SlideSize, 12);
    bool ok = false;
    uint32_t crc = 0;
    TDecodeRun run = RunDecoder(
        [&] {
          std::copy(window.begin(), window.end(), UnzipState.Slide);
          ok = FlushWindow(row.Count);
          crc = ~UnzipState.Crc;
          return UZ_OK;
        },
        {}, [&] {
          if (row.Short != -2)
            SeamInjectFault(TSeamOp::Write, SeamCallCount(TSeamOp::Write) + 1, row.Short == -1 ? ErrDiskFull : PlatOk,
                            row.Short);
        });
    ASSERT_EQ(run.Result, UZ_OK);
    EXPECT_EQ(ok, row.Ok);
    EXPECT_EQ(crc, ReferenceCrc32(TBytes(window.begin(), window.begin() + row.Count)));
    if (row.Ok) { EXPECT_EQ(run.Output, TBytes(window.begin(), window.begin() + row.Count)); }
  }
}

TEST_F(TState, StoredCopyGoesInWindowChunksWithAPumpAndReportAfterEach) {
  int messages = 0;
  TTestWindow window([&](int32_t, uint16_t*) { ++messages; });
  TDecodeInput input;
  input.Data = PseudoRandomBytes(2 * SlideSize + 1, 6);
  std::vector<TSeamRead> reads;
  uint32_t pumps = 0;
  TDecodeRun run = RunDecoder(
      [&] {
        UnzipState.ProgressWindow = window.Handle();
        int32_t r = CopyStored();
        reads = SeamReadLog();
        pumps = SeamPumpCount();
        return r;
      },
      input);
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(run.Output, input.Data);
  EXPECT_EQ(run.Crc, ReferenceCrc32(input.Data));
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].Asked, SlideSize);
  EXPECT_EQ(reads[1].Asked, SlideSize);
  EXPECT_EQ(reads[2].Asked, 1u);
  EXPECT_EQ(pumps, 3u);
  EXPECT_EQ(messages, 3);  // 49, 99, 100
}

TEST_F(TState, StoredCopyFailuresAndAbort) {
  struct TRow {
    const char* Name;
    int32_t Size;
    std::function<void()> Arm;
    bool AbortAtEnd;
    int32_t Expected;
    size_t Reads;
  };
  const TRow rows[] = {
      {"empty", 0, [] {}, false, UZ_OK, 0},
      {"read error", 40000, [] { SeamInjectFault(TSeamOp::Read, 2, ErrReadFault); }, false, UZ_READ_ERROR, 2},
      {"short read", 40000, [] { SeamInjectFault(TSeamOp::Read, 1, PlatOk, 32767); }, false, UZ_READ_ERROR, 1},
      {"data shorter than its size", -1, [] {}, false, UZ_READ_ERROR, 2},
      {"write error", 40000, [] { SeamInjectFault(TSeamOp::Write, SeamCallCount(TSeamOp::Write) + 1, ErrDiskFull); },
       false, UZ_WRITE_ERROR, 1},
      {"abort with the last report", 40000, [] {}, true, UZ_USER_ABORT, 2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    SeamReset();
    TTestWindow window([&](int32_t, uint16_t* word) {
      if (row.AbortAtEnd && *word == 100) *word = 0xFFFF;
    });
    TDecodeInput input;
    input.Data = PseudoRandomBytes(row.Size < 0 ? 40000 : static_cast<size_t>(row.Size), 2);
    if (row.Size < 0) input.CompressedSize = 50000;
    size_t reads = 0;
    TDecodeRun run = RunDecoder(
        [&] {
          UnzipState.ProgressWindow = window.Handle();
          int32_t r = CopyStored();
          reads = SeamReadLog().size();
          return r;
        },
        input, row.Arm);
    EXPECT_EQ(run.Result, row.Expected);
    EXPECT_EQ(reads, row.Reads);
    EXPECT_EQ(run.LeakedFiles, 0);
    EXPECT_EQ(run.LeakedBlocks, 0);
  }
}

TEST_F(TState, PumpStampsTheTickCountBeforeRunningMessages) {
  SeamSetTickCount(123456);
  uint32_t stampSeen = 0;
  PostTestMessage([&] { stampSeen = UnzipState.LastActivityTick; });
  PostTestMessage([&] {});
  PumpMessages();
  EXPECT_EQ(stampSeen, 123456u);
  EXPECT_TRUE(TestQueueEmpty());
  EXPECT_EQ(SeamPumpCount(), 1u);
}

}  // namespace
