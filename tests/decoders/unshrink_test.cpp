#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decoders/unshrink.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "platform/seam_faults.h"
#include "tests/decoders/legacy_fixtures.h"
#include "tests/decoders/shrink_encoder.h"
#include "tests/support/decoder_expect.h"
#include "tests/support/decoder_harness.h"
#include "tests/support/test_support.h"

namespace {

// Reads of the archive made by the last Decode (the harness reads the output back afterwards).
uint32_t DecodeReads = 0;

TDecodeRun Decode(const TBytes& data, int64_t compressedSize = -1, const std::function<void()>& arm = {},
                  const TBytes& trailer = {}) {
  TDecodeInput input;
  input.Data = data;
  input.Trailer = trailer;
  input.CompressedSize = compressedSize;
  return RunDecoder(
      [] {
        int32_t result = Unshrink();
        DecodeReads = SeamCallCount(TSeamOp::Read);
        return result;
      },
      input, [&] {
        SeamReset();
        if (arm) arm();
      });
}

std::string Text(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// One hand-made stream: codes in order, an entry of ~0 meaning escape 256 with the next entry as
// its sub-code.
constexpr uint32_t Esc = 0xFFFFFFFFu;
TBytes Codes(std::initializer_list<uint32_t> codes) {
  TShrinkCodeWriter w;
  for (auto it = codes.begin(); it != codes.end(); ++it) {
    if (*it == Esc) {
      ++it;
      w.Escape(*it);
    } else {
      w.Code(*it);
    }
  }
  return w.Bytes();
}

uint32_t C(char c) { return static_cast<uint8_t>(c); }

}  // namespace

TEST(Unshrink, ShrunkFixturesExtractByteForByte) {
  int checked = CheckFixtureEntries([](int method) { return method == 1; }, [](uint16_t) { return Unshrink(); });
  EXPECT_GT(checked, 0);
}

TEST(Unshrink, ShrunkEntriesExtractThroughTheDriver) {
  EXPECT_EQ(ExtractCopiedFixtures([](int method) { return method == 1; }), 10);
}

TEST(Unshrink, FirstCodeIsWrittenAsItsLowByte) {
  struct TRow {
    uint32_t Code;
    uint8_t Byte;
  } rows[] = {{0x41, 0x41}, {0x141, 0x41}, {256, 0x00}, {0x1FF, 0xFF}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Code);
    TDecodeRun run = Decode(Codes({row.Code}));
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_EQ(run.Output, TBytes{row.Byte});
  }
}

TEST(Unshrink, BitBudgetEndsDecodingBeforeAShortTail) {
  TBytes abcde = Codes({C('a'), C('b'), C('c'), C('d'), C('e')});       // 45 bits in 6 bytes
  TBytes widened = Codes({C('a'), Esc, 1, C('b')});                      // 9 + 18 + 10 = 37 bits in 5 bytes
  struct TRow {
    const char* Name;
    TBytes Data;
    int64_t CompressedSize;
    std::string Expected;
  } rows[] = {
      {"padding bits are never a code", abcde, 6, "abcde"},
      {"size cuts the codes", abcde, 5, "abcd"},
      {"size cuts the codes", abcde, 4, "abc"},
      {"size 0 still reads the first code", abcde, 0, "a"},
      {"escape and sub-code count", widened, 5, "ab"},
      {"escape and sub-code count", widened, 4, "a"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Name) + " at " + std::to_string(row.CompressedSize));
    TDecodeRun run = Decode(row.Data, row.CompressedSize, {}, Codes({C('x'), C('y'), C('z'), C('w')}));
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_EQ(Text(run.Output), row.Expected);
  }
}

TEST(Unshrink, CompressedSizeZeroDecodesOneCodeFromWhatFollows) {
  TDecodeRun run = Decode({}, 0, {}, Codes({C('Q'), C('R')}));
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(Text(run.Output), "Q");
}

TEST(Unshrink, UnknownSizeDecodesOnlyTheFirstCode) {
  TDecodeRun run = Decode(Codes({C('a'), C('b'), C('c')}), UnknownSize);
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(Text(run.Output), "a");
}

TEST(Unshrink, DamagedSizeStopsWhereTheArchiveEnds) {
  // Sizes claimed for a few hundred bytes of data: the budget alone would go on over recycled input
  // for up to 2^34 bits. Decoding ends with the first read that finds nothing, whatever the claim:
  // a budget counted in 32 bits would go negative past 2^28 bytes and wrap past 2^29, and end
  // decoding within the first codes instead.
  TBytes data = SampleText(600, 9);
  TBytes stream = ShrinkBytes(data);
  ASSERT_LT(stream.size(), 2048u);
  for (int64_t claimed : {(int64_t{1} << 28) - 1, (int64_t{1} << 28) + 9, (int64_t{1} << 29) + 9,
                          int64_t{0x7FFFFFFE}}) {
    SCOPED_TRACE(claimed);
    TDecodeRun run = Decode(stream, claimed);
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_EQ(DecodeReads, 2u);
    ASSERT_GE(run.Output.size(), data.size());
    EXPECT_LE(run.Output.size(), data.size() + 8193);  // at most the string of the code in progress
    EXPECT_TRUE(std::equal(data.begin(), data.end(), run.Output.begin()));
  }
}

TEST(Unshrink, LargestCompressedSizeIsRefusedWithoutReading) {
  TDecodeRun run = Decode(Codes({C('a'), C('b')}), 0x7FFFFFFF);
  EXPECT_EQ(run.Result, UZ_NOT_SUPPORTED);
  EXPECT_EQ(DecodeReads, 0u);
  EXPECT_TRUE(run.Output.empty());
}

TEST(Unshrink, FreeCodeIsThePreviousStringAndItsFirstByte) {
  // 257 = "ab", 258 = "ba"; 259 is read while free: "ab" + 'a', and 259 keeps that string.
  TDecodeRun run = Decode(Codes({C('a'), C('b'), 257, 259, 259}));
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(Text(run.Output), "a" "b" "ab" "aba" "aba");
  // A run of one byte is nothing but free-code steps: "a", "aa", "aaa", ...
  TDecodeRun run2 = Decode(Codes({C('a'), 257, 258, 259}));
  EXPECT_EQ(Text(run2.Output), std::string(1 + 2 + 3 + 4, 'a'));
}

TEST(Unshrink, CodeSizeGrowsToThirteenAndNoFurther) {
  struct TRow {
    const char* Name;
    TBytes Data;
    int32_t Result;
    std::string Output;
  } rows[] = {
      {"13-bit codes", Codes({C('a'), Esc, 1, Esc, 1, Esc, 1, Esc, 1, C('b'), 257, C('c')}), UZ_OK, "ababc"},
      // 257 = "ab" is freed, and "bc" takes its place, still with 10-bit codes.
      {"partial clear keeps the size", Codes({C('a'), Esc, 1, C('b'), Esc, 2, C('c'), 257}), UZ_OK, "abcbc"},
      {"a fifth widening", Codes({C('a'), Esc, 1, Esc, 1, Esc, 1, Esc, 1, Esc, 1, C('b')}), UZ_ARCHIVE_ERROR, ""},
      {"sub-code 0", Codes({C('a'), C('b'), Esc, 0, C('c')}), UZ_ARCHIVE_ERROR, ""},
      {"sub-code 3", Codes({C('a'), Esc, 3}), UZ_ARCHIVE_ERROR, ""},
      {"sub-code 256", Codes({C('a'), Esc, 256}), UZ_ARCHIVE_ERROR, ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TDecodeRun run = Decode(row.Data);
    EXPECT_EQ(run.Result, row.Result);
    EXPECT_EQ(Text(run.Output), row.Output);
  }
  // After a failed escape what was flushed stays written; the output buffer is not flushed.
  TShrinkCodeWriter w;
  w.Code(C('a'));
  for (uint32_t i = 0; i < SlideSize + 40; ++i) w.Code(C('b'));
  w.Escape(7);
  TDecodeRun run = Decode(w.Bytes());
  EXPECT_EQ(run.Result, UZ_ARCHIVE_ERROR);
  EXPECT_EQ(Text(run.Output), "a" + std::string(SlideSize - 1, 'b'));
}

TEST(Unshrink, PartialClearReusesFreedCodesLowestFirstThenTheOldFreeList) {
  // 257 ab, 258 bc, 259 cd, 260 da, 261 abe: the leaves 258..261 are freed (257 has the child 261).
  // The next entries go to 258, 259, 260, 261, and only then to 262, the free code before the clear.
  TBytes data = Codes({C('a'), C('b'), C('c'), C('d'), 257, C('e'), Esc, 2,
                       C('f'), C('g'), 258, 259, 260, 261, 262, 257});
  TDecodeRun run = Decode(data);
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(Text(run.Output), "abcd" "ab" "e" "fg" "ef" "fg" "ge" "eff" "fgg" "ab");
}

TEST(Unshrink, PartialClearFindingNoCodeBelowFreeHeadChangesNothing) {
  struct TRow {
    const char* Name;
    TBytes Data;
    std::string Output;
  } rows[] = {
      // Before any code is assigned: 257 is still the next entry.
      {"before any entry", Codes({C('a'), Esc, 2, C('b'), 257}), "abab"},
      // The first clear frees 257 and 258; the second one examines nothing.
      {"right after a clear", Codes({C('a'), C('b'), C('c'), Esc, 2, Esc, 2, C('d'), C('e'), 257, 258}),
       "abcde" "cd" "de"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TDecodeRun run = Decode(row.Data);
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_EQ(Text(run.Output), row.Output);
  }
}

TEST(Unshrink, PartialClearExaminesOnlyCodesBelowFreeHead) {
  // 257 ab, 258 ba, 259 abc, 260 ca, 261 abcd. The first clear frees 258, 260 and 261, leaving 259
  // in use above FreeHead 258. The second examines 257 alone, whose only child 259 lies above, and
  // frees it; 257 then becomes "de", and 259 reads as "de" + 'c'.
  TBytes data = Codes({C('a'), C('b'), 257, C('c'), 259, C('d'), Esc, 2, Esc, 2, C('e'), 259});
  TDecodeRun run = Decode(data);
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(Text(run.Output), "a" "b" "ab" "c" "abc" "d" "e" "dec");
}

TEST(Unshrink, PartialClearKeepsTheFreeListWhenAPrefixNamesAFreeCode) {
  // 300 is read while free but is not FreeHead, so 258 gets the free code 300 as prefix. A clear
  // must not take 300's list link for a prefix; the list goes on through 300 and beyond.
  TShrinkCodeWriter w;
  for (uint32_t code : {C('a'), 300u, C('b')}) w.Code(code);
  w.PartialClear();
  for (int i = 0; i < 50; ++i) w.Code(C('c'));
  w.Code(300);
  w.Code(301);
  TDecodeRun run = Decode(w.Bytes());
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(Text(run.Output), "a" "aa" "b" + std::string(50, 'c') + "cc" "cc");
}

// 7937 bytes fill the table with pairs of bytes (none a prefix of another), 8000 is written
// while the table is full, and the clear then frees every code, 8000 among them while it is the
// previous code: 257 = 8000 + 'z' dangles.
TBytes FullTableThenFreedPrevious() {
  TShrinkCodeWriter w;
  for (int i = 0; i <= 7936; ++i) w.Code(static_cast<uint32_t>('a' + i % 7));
  while (w.Size() < 13) w.Widen();
  w.Code(8000);
  w.PartialClear();
  w.Code(C('z'));
  w.Code(257);
  return w.Bytes();
}

TEST(Unshrink, DamagedDictionaryLinksAreArchiveErrors) {
  struct TRow {
    const char* Name;
    TBytes Data;
  } rows[] = {
      // 257 ab, 258 ba; the clear frees both while 257 is the previous code, so 257 = 257 + 'c'.
      {"self-cycle", Codes({C('a'), C('b'), 257, Esc, 2, C('c'), 257})},
      // 260 = 257 + 'x' survives the first clear above FreeHead; the second frees 257, which then
      // becomes 260 + 'z': 257 -> 260 -> 257.
      {"two-code cycle", Codes({C('a'), C('b'), C('c'), 257, C('x'), 260, C('y'), Esc, 2, 260, Esc, 2,
                                C('z'), 257})},
      // The first code 0x141 is a byte, but 257 = 0x141 + 'b' names a code never assigned.
      {"prefix is a free code", Codes({0x141, C('b'), 257})},
      // 300 is free but not FreeHead: "aa" is written, and 258 = 300 + 'b' dangles.
      {"free code that is not FreeHead", Codes({C('a'), 300, C('b'), 258})},
      // The clear frees 258 while it is the previous code; 257 = 258 + 'd' then dangles.
      {"freed previous code", Codes({C('a'), C('b'), C('c'), 258, Esc, 2, C('d'), 257})},
      {"freed previous code of a full table", FullTableThenFreedPrevious()},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TDecodeRun run = Decode(row.Data);
    EXPECT_EQ(run.Result, UZ_ARCHIVE_ERROR);
    EXPECT_EQ(run.LeakedFiles, 0);
  }
}

TEST(Unshrink, OutputGoesOutInWindowSizedChunks) {
  struct TRow {
    size_t Size;
    uint32_t Writes;  // flushes inside the loop, plus the final one (also when empty)
  } rows[] = {{1, 1}, {SlideSize - 1, 1}, {SlideSize, 2}, {SlideSize + 1, 2}, {SlideSize * 3, 4}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Size);
    TBytes data = PseudoRandomBytes(row.Size, 7);
    TDecodeRun run = Decode(ShrinkBytes(data));
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_EQ(run.Output, data);
    EXPECT_EQ(SeamCallCount(TSeamOp::Write), row.Writes);
    EXPECT_EQ(run.Crc, ReferenceCrc32(data));
  }
}

TEST(Unshrink, FailedFlushStopsWithWriteError) {
  TBytes data = SampleText(SlideSize * 6 + 5000, 3);
  TBytes stream = ShrinkBytes(data);
  struct TRow {
    const char* Name;
    uint32_t Nth;
    size_t Written;
  } rows[] = {{"first chunk", 1, 0}, {"third chunk", 3, SlideSize * 2}, {"final flush", 7, SlideSize * 6}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TDecodeRun run = Decode(stream, -1, [&] { SeamInjectFault(TSeamOp::Write, row.Nth, ErrDiskFull); });
    EXPECT_EQ(run.Result, UZ_WRITE_ERROR);
    EXPECT_EQ(SeamCallCount(TSeamOp::Write), row.Nth);
    EXPECT_EQ(run.Output, TBytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(row.Written)));
    EXPECT_EQ(run.LeakedFiles, 0);
  }
}

TEST(Unshrink, AbortRequestStopsAtTheTopOfTheLoop) {
  TBytes data = PseudoRandomBytes(20000, 11);
  TBytes stream = ShrinkBytes(data);
  ASSERT_GT(stream.size(), 3 * InBufSize);
  // With no window, the key ProgressId is polled when the percentage changes: at the second block.
  TDecodeRun run = Decode(stream, -1, [] {
    UnzipState.ProgressId = 0x1B;
    SeamSetKeyDown(0x1B, true);
  });
  EXPECT_EQ(run.Result, UZ_USER_ABORT);
  EXPECT_EQ(DecodeReads, 2u);
  EXPECT_LT(run.Output.size(), data.size());
  EXPECT_EQ(run.Output.size() % SlideSize, 0u);  // the output buffer is not flushed
  EXPECT_EQ(run.Output, TBytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(run.Output.size())));
}

TEST(Unshrink, LargeStreamsWithWideningsFullTablesAndPartialClearsRoundTrip) {
  struct TRow {
    const char* Name;
    TBytes Data;
    TShrinkOptions Options;
    unsigned CodeSize;  // the widest codes reached
    bool Clears;        // partial clears that free codes
    bool ClearsAbove;   // clears that leave codes in use above the examined ones
    bool Full;          // codes written while the table is full
  } rows[] = {
      {"text, clear when full", SampleText(1 << 20, 1), {true, 0}, 13, true, false, true},
      {"binary, clear when full", SampleBinary(600000, 2), {true, 0}, 13, true, false, true},
      {"binary, table stays full", SampleBinary(300000, 3), {false, 0}, 13, false, false, true},
      {"noise, clear when full", PseudoRandomBytes(300000, 5), {true, 0}, 13, true, false, true},
      {"text, frequent clears", SampleText(400000, 4), {false, 150}, 10, true, true, false},
      {"text, clears now and then", SampleText(400000, 6), {true, 2500}, 13, true, false, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TShrinkStats stats;
    TBytes stream = ShrinkBytes(row.Data, row.Options, &stats);
    EXPECT_EQ(stats.FinalCodeSize, row.CodeSize);
    EXPECT_EQ(stats.CodesFreed > 0, row.Clears);
    EXPECT_EQ(stats.ClearsWithCodesAbove > 0, row.ClearsAbove);
    EXPECT_EQ(stats.CodesWhileFull > 0, row.Full);
    TDecodeRun run = DecodeThroughArchive(1, stream, row.Data, Unshrink);
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_EQ(run.Crc, ReferenceCrc32(row.Data));
    ASSERT_EQ(run.Output.size(), row.Data.size());
    EXPECT_TRUE(run.Output == row.Data);
  }
}

TEST(Unshrink, EntryOfMoreThan2To28BytesKeepsItsWholeBitBudget) {
#if defined(_WIN32)
  // 131072 blocks, and each block pumps the thread's messages and polls the abort key: under Wine
  // two server round trips a block, which on two loaded cores took minutes. The budget's arithmetic
  // past 2^28 bytes is checked here too, on a short stream (DamagedSizeStopsWhereTheArchiveEnds);
  // its exact end on real data of that size, by the Linux builds.
  GTEST_SKIP() << "256 MiB through the Win32 message pump; run by the Linux builds";
#endif
  // 2^28 + 9 bytes: 8 x size - 9 no longer fits 32 bits. The stream is the first code 2, then
  // partial clears that find nothing (2 and 256 alternate, so 9 bytes repeat), then "ZYX" and 2
  // bits that are never read.
  TDecodeInput input;
  input.Data.resize((size_t{1} << 28) + 9);
  TBytes& data = input.Data;
  const uint64_t bits = uint64_t{data.size()} * 8;
  TShrinkCodeWriter period;
  for (int i = 0; i < 4; ++i) {
    period.Code(2);
    period.Code(256);
  }
  TBytes unit = period.Bytes();
  ASSERT_EQ(unit.size(), 9u);
  for (size_t i = 0; i < data.size(); ++i) data[i] = unit[i % 9];
  const uint64_t tail = 9 + (bits - 36) / 18 * 18;
  for (uint64_t b = tail; b < bits; ++b) data[b / 8] = static_cast<uint8_t>(data[b / 8] & ~(1u << (b % 8)));
  uint64_t at = tail;
  for (char c : std::string("ZYX"))
    for (int k = 0; k < 9; ++k, ++at) {
      if ((static_cast<uint8_t>(c) >> k) & 1) data[at / 8] = static_cast<uint8_t>(data[at / 8] | (1u << (at % 8)));
    }
  ASSERT_EQ(bits - at, 2u);
  TDecodeRun run = RunDecoder(Unshrink, input);
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(Text(run.Output), "\x02ZYX");
}

// Strings copied from earlier output against strings walked through the tables, on sound streams
// of every kind (tables full for long, so that old strings leave the kept output; clears of full
// tables and of partly used ones) and on the same streams with bits flipped, where links go wrong
// around clears and free codes; half of the walked runs start with another entry's bytes in the
// window, which nothing may read.
TEST(Unshrink, StringsCopiedFromTheOutputAreTheWalkedStrings) {
  // stale: the window holds another entry's bytes when decoding starts (nothing may read them).
  auto decode = [](const TBytes& stream, bool copies, bool stale = false) {
    SetUnshrinkFastPath(copies);
    const TDecodeRun run = Decode(stream, -1, [stale] {
      if (stale) std::memset(UnzipState.Slide, 0xA5, SlideSize);
    });
    SetUnshrinkFastPath(true);
    return run;
  };
  struct TRow {
    const char* Name;
    TBytes Data;
    TShrinkOptions Options;
  } rows[] = {
      {"text, clear when full", SampleText(300000, 1), {true, 0}},
      {"binary, table stays full", SampleBinary(300000, 3), {false, 0}},
      {"noise, clear when full", PseudoRandomBytes(100000, 5), {true, 0}},
      {"text, frequent clears", SampleText(200000, 4), {false, 150}},
      {"text, clears now and then", SampleText(200000, 6), {true, 2500}},
  };
  uint32_t seed = 77;
  for (const TRow& row : rows) {
    const TBytes sound = ShrinkBytes(row.Data, row.Options);
    for (int damage = 0; damage <= 12; ++damage) {
      SCOPED_TRACE(testing::Message() << row.Name << ", " << damage << " bits flipped");
      TBytes stream = sound;
      for (int i = 0; i < damage; ++i) {
        seed = seed * 1103515245u + 12345u;
        const size_t bit = (seed >> 4) % (stream.size() * 8);
        stream[bit / 8] = static_cast<uint8_t>(stream[bit / 8] ^ (1u << (bit % 8)));
      }
      const TDecodeRun copied = decode(stream, true);
      const TDecodeRun walked = decode(stream, false, damage % 2 == 1);
      if (damage == 0) {
        EXPECT_TRUE(copied.Output == row.Data);
      }
      ExpectSameDecode(copied, walked);
    }
  }
}
