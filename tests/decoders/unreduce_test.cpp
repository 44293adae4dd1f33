#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decoders/unreduce.h"
#include "engine/engine_errors.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/decoders/legacy_fixtures.h"
#include "tests/decoders/reduce_encoder.h"
#include "tests/support/decoder_expect.h"
#include "tests/support/decoder_harness.h"
#include "tests/support/test_support.h"

namespace {

// Reads of the archive made by the last Decode (the harness reads the output back afterwards).
uint32_t DecodeReads = 0;

TDecodeRun Decode(uint16_t method, const TBytes& data, int32_t uncompressedSize,
                  const std::function<void()>& arm = {}, const TBytes& trailer = {},
                  int64_t compressedSize = -1) {
  TDecodeInput input;
  input.Data = data;
  input.Trailer = trailer;
  input.UncompressedSize = uncompressedSize;
  input.CompressedSize = compressedSize;
  return RunDecoder(
      [method] {
        int32_t result = Unreduce(method);
        DecodeReads = SeamCallCount(TSeamOp::Read);
        return result;
      },
      input, [&] {
        SeamReset();
        if (arm) arm();
      });
}

// Decode through the fast path (words where the input block allows, by the given loop) or the
// careful one alone.
TDecodeRun DecodeByPath(uint16_t method, const TBytes& stream, int32_t size, bool fast,
                        TUnreduceLoop loop = TUnreduceLoop::ByData, const std::function<void()>& arm = {}) {
  SetUnreduceFastPath(fast);
  SetUnreduceLoop(loop);
  const TDecodeRun run = Decode(method, stream, size, arm);
  SetUnreduceFastPath(true);
  SetUnreduceLoop(TUnreduceLoop::ByData);
  return run;
}

uint16_t Method(int factor) { return static_cast<uint16_t>(factor + 1); }

// What a copy of length bytes from distance back appends to out, the way the window repeats.
void AppendCopy(TBytes& out, size_t length, size_t distance) {
  for (size_t i = 0; i < length; ++i) out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
}

// A stream of the given follower sets, then bits written by body.
TBytes Stream(const TFollowerTable& sets, const std::function<void(TBitWriter&)>& body) {
  TBitWriter bits;
  PutFollowerSets(bits, sets);
  body(bits);
  return bits.Bytes();
}

// The symbols coded against sets of 17 to 32 members for every byte (all of 5 index bits), which
// long entries read through the shared width.
TBytes CodedWithSetsOfOneWidth(const TBytes& symbols) {
  TFollowerTable sets;
  for (uint32_t i = 0; i < 256; ++i)
    for (uint32_t j = 0; j < 17 + i % 16; ++j) sets[i].push_back(static_cast<uint8_t>(i * 7 + j * 13 + 'a'));
  TBitWriter coded;
  PutFollowerSets(coded, sets);
  PutCodedSymbols(coded, sets, symbols);
  return coded.Bytes();
}

void ExpectClean(const TDecodeRun& run) {
  EXPECT_EQ(run.LeakedBlocks, 0);
  EXPECT_EQ(run.LeakedFiles, 0);
}

}  // namespace

TEST(Unreduce, ReducedFixturesExtractByteForByte) {
  int checked = CheckFixtureEntries([](int method) { return method >= 2 && method <= 5; },
                                    [](uint16_t method) { return Unreduce(method); });
  EXPECT_GT(checked, 0);
}

TEST(Unreduce, ReducedEntriesOfEveryFactorExtractThroughTheDriver) {
  EXPECT_EQ(ExtractCopiedFixtures([](int method) { return method >= 2 && method <= 5; }), 9);
}

TEST(Unreduce, EveryFactorRoundTrips) {
  struct TData {
    const char* Name;
    TBytes Bytes;
  } samples[] = {
      {"text", SampleText(300000, 21)},
      {"binary", SampleBinary(200000, 22)},
      {"noise with 144s", PseudoRandomBytes(50000, 23)},
  };
  for (int factor = 1; factor <= 4; ++factor) {
    for (unsigned followers : {0u, 8u, 63u}) {
      for (const TData& sample : samples) {
        SCOPED_TRACE(std::string(sample.Name) + ", factor " + std::to_string(factor) + ", followers " +
                     std::to_string(followers));
        TReduceStats stats;
        TBytes stream = ReduceBytes(sample.Bytes, factor, {followers, true}, &stats);
        EXPECT_GT(stats.Literal144 + stats.Copies, 0u);
        TDecodeRun run = DecodeThroughArchive(Method(factor), stream, sample.Bytes,
                                              [factor] { return Unreduce(Method(factor)); });
        EXPECT_EQ(run.Result, UZ_OK);
        EXPECT_EQ(run.Crc, ReferenceCrc32(sample.Bytes));
        ASSERT_EQ(run.Output.size(), sample.Bytes.size());
        EXPECT_TRUE(run.Output == sample.Bytes);
        ExpectClean(run);
      }
    }
  }
}

TEST(Unreduce, LongestCopyAndFarthestDistanceOfEachFactor) {
  for (int factor = 1; factor <= 4; ++factor) {
    SCOPED_TRACE(factor);
    const uint32_t longest = ReduceLongestCopy(factor), farthest = ReduceFarthestDistance(factor);
    TBytes expected = PseudoRandomBytes(farthest, 30 + static_cast<uint32_t>(factor));
    TReduceSymbols symbols(factor);
    symbols.Literals(expected);
    symbols.Copy(longest, farthest);  // from the very first byte
    AppendCopy(expected, longest, farthest);
    symbols.Copy(longest, 1);         // a run of the byte before
    AppendCopy(expected, longest, 1);
    symbols.Copy(3, 257);             // the shortest copy
    AppendCopy(expected, 3, 257);
    TDecodeRun run = Decode(Method(factor), ReduceStream(symbols.Symbols(), 16),
                            static_cast<int32_t>(expected.size()));
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_TRUE(run.Output == expected);
  }
  // Factor 4, V = 0x3A: length 10 + 3, distance 3 x 256 + 5 + 1.
  TBytes expected = PseudoRandomBytes(1000, 35);
  TReduceSymbols symbols(4);
  symbols.Literals(expected);
  for (uint8_t s : {144, 0x3A, 5}) symbols.Raw(s);
  AppendCopy(expected, 13, 774);
  TDecodeRun run = Decode(5, ReduceStream(symbols.Symbols(), 0), static_cast<int32_t>(expected.size()));
  EXPECT_TRUE(run.Output == expected);
  // Factor 1, V = 0xFF: length 127 + 200 + 3 with the distance's high bit set (256 + 9 + 1).
  expected = PseudoRandomBytes(600, 36);
  TReduceSymbols symbols1(1);
  symbols1.Literals(expected);
  for (uint8_t s : {144, 0xFF, 200, 9}) symbols1.Raw(s);
  AppendCopy(expected, 330, 266);
  run = Decode(2, ReduceStream(symbols1.Symbols(), 0), static_cast<int32_t>(expected.size()));
  EXPECT_TRUE(run.Output == expected);
}

TEST(Unreduce, Escape144Then0IsALiteralAndSelectsTheSetOfByte0) {
  TFollowerTable sets;
  sets[0] = {'x'};
  sets[144] = {'y'};
  TBytes stream = Stream(sets, [](TBitWriter& b) {
    b.Put(1, 1), b.Put(144, 8);  // after 0: a plain 144
    b.Put(1, 1), b.Put(0, 8);    // after 144: a plain 0, so the literal 144
    b.Put(0, 1), b.Put(0, 1);    // member 0 of the set of 0 ('x'), not of 144 ('y')
  });
  TDecodeRun run = Decode(5, stream, 2);
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(run.Output, (TBytes{144, 'x'}));
}

TEST(Unreduce, FollowerSetsDecideHowEachByteIsRead) {
  struct TRow {
    const char* Name;
    TFollowerTable Sets;
    std::function<void(TBitWriter&)> Body;
    TBytes Output;
  } rows[] = {
      {"empty sets: plain bytes, no flag bits", {}, [](TBitWriter& b) {
         for (char c : std::string("hello")) b.Put(static_cast<uint8_t>(c), 8);
       }, TextBytes("hello")},
      {"three members: 2-bit index, index 3 yields 0", [] {
         TFollowerTable t;
         t[0] = {'a', 'b', 'c'};
         return t;
       }(), [](TBitWriter& b) {
         b.Put(0, 1), b.Put(3, 2);  // beyond the set: 0, which selects the set of 0 again
         b.Put(0, 1), b.Put(1, 2);  // 'b', whose set is empty
         b.Put('d', 8);
       }, TBytes{0, 'b', 'd'}},
      {"one member: 1-bit index, index 1 yields 0", [] {
         TFollowerTable t;
         t[0] = {'q'};
         return t;
       }(), [](TBitWriter& b) {
         b.Put(0, 1), b.Put(1, 1);
         b.Put(0, 1), b.Put(0, 1);
       }, TBytes{0, 'q'}},
      {"63 members: 6-bit index", [] {
         TFollowerTable t;
         for (int i = 0; i < 63; ++i) t[0].push_back(static_cast<uint8_t>(i + 1));
         return t;
       }(), [](TBitWriter& b) {
         b.Put(0, 1), b.Put(62, 6);  // member 62: byte 63, whose set is empty
         b.Put(0x41, 8);
       }, TBytes{63, 0x41}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TDecodeRun run = Decode(3, Stream(row.Sets, row.Body), static_cast<int32_t>(row.Output.size()));
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_EQ(run.Output, row.Output);
  }
}

TEST(Unreduce, CopiesFromBeforeTheOutputStartYieldZerosInTheFirstWindowOnly) {
  // 'a', then 12 bytes from 10 back: 9 zeros for the bytes before the start, then 'a', 0, 0.
  TReduceSymbols first(4);
  first.Literal('a');
  first.Copy(12, 10);
  // The window holds leftovers of something else: none of them may show.
  auto dirtyWindow = [] { std::memset(UnzipState.Slide, 0xA5, SlideSize); };
  TDecodeRun run = Decode(5, ReduceStream(first.Symbols(), 4), 13, dirtyWindow);
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(run.Output, (TBytes{'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 0}));
  // After the first window the same wrap reads the window's older bytes.
  TBytes expected = PseudoRandomBytes(16384 + 5, 40);
  TReduceSymbols later(4);
  later.Literals(expected);
  later.Copy(20, 100);
  AppendCopy(expected, 20, 100);
  run = Decode(5, ReduceStream(later.Symbols(), 4), static_cast<int32_t>(expected.size()), dirtyWindow);
  EXPECT_TRUE(run.Output == expected);
  // The same in a long entry, where every fast loop takes such copies, near and far from the start,
  // of both kinds of length; then copies of the second window from its first bytes back into the
  // first window's.
  const TBytes text = SampleText(40000, 61);
  for (int factor : {1, 4}) {
    SCOPED_TRACE(testing::Message() << "factor " << factor);
    const uint32_t farthest = ReduceFarthestDistance(factor);
    TReduceSymbols symbols(factor);
    TBytes want;
    size_t t = 0;
    auto literals = [&](size_t n) {
      for (size_t k = 0; k < n; ++k, ++t) {
        const uint8_t c = text[t % text.size()] == 144 ? 'x' : text[t % text.size()];
        symbols.Literal(c);
        want.push_back(c);
      }
    };
    auto copy = [&](uint32_t length, uint32_t distance) {
      symbols.Copy(length, distance);
      AppendCopy(want, length, distance);
    };
    for (uint32_t k = 0; want.size() + 400 < farthest; ++k) {
      literals(20 + k % 23);
      copy(4 + k % 13, static_cast<uint32_t>(want.size()) + 1 + k % 200);
      copy(k % 3 == 0 ? 40 : 8, farthest);
    }
    literals(16384 - want.size() + 30);
    for (uint32_t k = 0; want.size() % 16384 + 200 < farthest; ++k) {
      copy(4 + k % 13, static_cast<uint32_t>(want.size() % 16384) + 1 + k * 37 % 150);
      literals(3);
    }
    literals(20000);
    const TBytes stream = CodedWithSetsOfOneWidth(symbols.Symbols());
    const int32_t size = static_cast<int32_t>(want.size());
    const TDecodeRun careful = DecodeByPath(Method(factor), stream, size, false, TUnreduceLoop::ByData, dirtyWindow);
    EXPECT_EQ(careful.Result, UZ_OK);
    EXPECT_TRUE(careful.Output == want);
    for (TUnreduceLoop loop : {TUnreduceLoop::Plain, TUnreduceLoop::ReadAhead, TUnreduceLoop::ByData}) {
      SCOPED_TRACE(testing::Message() << "loop " << static_cast<int>(loop));
      const TDecodeRun fast = DecodeByPath(Method(factor), stream, size, true, loop, dirtyWindow);
      EXPECT_TRUE(fast.Output == want);
      ExpectSameDecode(fast, careful);
    }
  }
}

TEST(Unreduce, FinalCopyIsWrittenWholeEvenPastTheUncompressedSize) {
  TReduceSymbols symbols(2);
  symbols.Literal('a');
  symbols.Copy(10, 1);
  symbols.Literal('b');  // never decoded: nothing is expected any more
  TDecodeRun run = Decode(3, ReduceStream(symbols.Symbols(), 0), 5);
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(run.Output, TBytes(11, 'a'));
  EXPECT_EQ(run.Crc, ReferenceCrc32(TBytes(11, 'a')));
}

TEST(Unreduce, WindowIsFlushedWhenFullAndOnceAtTheEnd) {
  struct TRow {
    const char* Name;
    TBytes Data;
    TBytes Stream;
    uint32_t Writes;  // full windows inside the loop, plus the final flush (also when empty)
  } rows[] = {
      {"16383 bytes", PseudoRandomBytes(16383, 50), {}, 1},
      {"16384 bytes", PseudoRandomBytes(16384, 51), {}, 2},
      {"16385 bytes", PseudoRandomBytes(16385, 52), {}, 2},
      {"a copy ends the window", PseudoRandomBytes(15999, 53), {}, 2},
  };
  for (int i = 0; i < 3; ++i) rows[i].Stream = ReduceBytes(rows[i].Data, 1);
  // 15999 literals and a copy of 385 fill the window exactly.
  TReduceSymbols symbols(1);
  symbols.Literals(rows[3].Data);
  symbols.Copy(385, 500);
  AppendCopy(rows[3].Data, 385, 500);
  rows[3].Stream = ReduceStream(symbols.Symbols(), 8);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TDecodeRun run = Decode(2, row.Stream, static_cast<int32_t>(row.Data.size()));
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_TRUE(run.Output == row.Data);
    EXPECT_EQ(SeamCallCount(TSeamOp::Write), row.Writes);
  }
}

TEST(Unreduce, UncompressedSizeZeroReadsTheSetsAndWritesNothing) {
  TFollowerTable sets;
  sets[7] = {1, 2, 3};
  TBytes stream = Stream(sets, [](TBitWriter& b) { b.Put('z', 8); });
  TDecodeRun run = Decode(4, stream, 0);
  EXPECT_EQ(run.Result, UZ_OK);
  EXPECT_TRUE(run.Output.empty());
  // 256 counts of 6 bits and 3 members of 8: 1560 bits, exactly the first 195 bytes.
  EXPECT_EQ(UnzipState.InBufPos, 195);
  EXPECT_EQ(UnzipState.BitCount, 0u);
}

TEST(Unreduce, InputRunningOutEndsDecodingWithWhatWasDecoded) {
  TBytes data = SampleText(40000, 60);
  TBytes stream = ReduceBytes(data, 3);
  struct TRow {
    const char* Name;
    TBytes Data;
    TBytes Trailer;
    int32_t UncompressedSize;
  } rows[] = {
      {"data cut short", TBytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(stream.size() / 2)), {}, 40000},
      {"unknown size", stream, PseudoRandomBytes(5000, 61), UnknownSize},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Without sizes in the local header both are unknown.
    TDecodeRun run = Decode(4, row.Data, row.UncompressedSize, {}, row.Trailer,
                            row.UncompressedSize == UnknownSize ? UnknownSize : -1);
    EXPECT_EQ(run.Result, UZ_OK);
    size_t sure = row.UncompressedSize == UnknownSize ? data.size() : 12000;
    ASSERT_GE(run.Output.size(), sure);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<ptrdiff_t>(sure), run.Output.begin()));
    if (row.UncompressedSize != UnknownSize) {
      EXPECT_LT(run.Output.size(), data.size());
    }
    ExpectClean(run);
  }
}

TEST(Unreduce, FailedFlushStopsWithWriteError) {
  TBytes data = PseudoRandomBytes(40000, 70);  // windows of 16384, 16384 and 7232
  TBytes stream = ReduceBytes(data, 4);
  // The first window filled by a copy: 16000 literals and copies across its end.
  TBytes copied = PseudoRandomBytes(16000, 71);
  TReduceSymbols symbols(4);
  symbols.Literals(copied);
  for (int i = 0; i < 3; ++i) {
    symbols.Copy(273, 4000);
    AppendCopy(copied, 273, 4000);
  }
  struct TRow {
    const char* Name;
    TBytes Stream;
    const TBytes* Data;
    uint32_t Nth;
    size_t Written;
  } rows[] = {
      {"first window", stream, &data, 1, 0},
      {"second window", stream, &data, 2, 16384},
      {"final flush", stream, &data, 3, 32768},
      {"window filled by a copy", ReduceStream(symbols.Symbols(), 4), &copied, 1, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TDecodeRun run = Decode(5, row.Stream, static_cast<int32_t>(row.Data->size()),
                            [&] { SeamInjectFault(TSeamOp::Write, row.Nth, ErrDiskFull); });
    EXPECT_EQ(run.Result, UZ_WRITE_ERROR);
    EXPECT_EQ(SeamCallCount(TSeamOp::Write), row.Nth);
    EXPECT_TRUE(run.Output == TBytes(row.Data->begin(), row.Data->begin() + static_cast<ptrdiff_t>(row.Written)));
    ExpectClean(run);
  }
}

TEST(Unreduce, AbortRequestStopsAtTheTopOfTheLoop) {
  TBytes data = PseudoRandomBytes(60000, 80);
  TBytes stream = ReduceBytes(data, 2, {0, false});
  ASSERT_GT(stream.size(), 3 * InBufSize);
  // With no window, the key ProgressId is polled when the percentage changes: at the second block.
  TDecodeRun run = Decode(3, stream, static_cast<int32_t>(data.size()), [] {
    UnzipState.ProgressId = 0x1B;
    SeamSetKeyDown(0x1B, true);
  });
  EXPECT_EQ(run.Result, UZ_USER_ABORT);
  EXPECT_EQ(DecodeReads, 2u);
  EXPECT_TRUE(run.Output.empty());  // the window in progress is not flushed
  ExpectClean(run);
}

TEST(Unreduce, FollowerSetsThatCannotBeAllocatedRaiseOutOfMemory) {
  TDecodeInput input;
  input.Data = ReduceBytes(TextBytes("some text"), 4);
  input.UncompressedSize = 9;
  bool raised = false;
  try {
    (void)RunDecoder([] { return Unreduce(5); }, input, [] {
      SeamReset();
      SeamInjectFault(TSeamOp::Alloc, 1, ErrNotEnoughMemory);
    });
  } catch (const EOutOfMemory& e) {
    raised = true;
    EXPECT_NE(e.Address, nullptr);
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(SeamCallCount(TSeamOp::Read), 0u);
  // The harness's own cleanup was skipped by the exception.
  (void)PlatClose(UnzipState.ArchiveFile);
  (void)PlatClose(UnzipState.OutputFile);
  UnzipState.ArchiveFile = UnzipState.OutputFile = InvalidPlatFile;
  PlatFree(UnzipState.Slide);
  UnzipState.Slide = nullptr;
}

// Words against bytes: the fast path's output, result and bit state equal the careful path's, on
// sound streams of every factor and on the same streams with bits flipped (so that sequences break
// off at block ends and sizes disagree), for a size that ends inside the data too.
TEST(Unreduce, WordReadingGivesWhatByteReadingGives) {
  const TBytes text = SampleText(60000, 31);
  uint32_t seed = 99;
  for (int factor = 1; factor <= 4; ++factor) {
    for (unsigned followers : {0u, 5u, 8u, 33u, 63u}) {
      const TBytes sound = ReduceBytes(text, factor, {followers, true});
      for (int damage = 0; damage <= 8; ++damage) {
        SCOPED_TRACE(testing::Message() << "factor " << factor << ", followers " << followers << ", " << damage
                                        << " bits flipped");
        TBytes stream = sound;
        for (int i = 0; i < damage; ++i) {
          seed = seed * 1103515245u + 12345u;
          const size_t bit = (seed >> 4) % (stream.size() * 8);
          stream[bit / 8] = static_cast<uint8_t>(stream[bit / 8] ^ (1u << (bit % 8)));
        }
        for (int32_t size : {static_cast<int32_t>(text.size()), 40000}) {
          const TDecodeRun careful = DecodeByPath(Method(factor), stream, size, false);
          for (TUnreduceLoop loop : {TUnreduceLoop::Plain, TUnreduceLoop::ReadAhead, TUnreduceLoop::ByData}) {
            SCOPED_TRACE(testing::Message() << "loop " << static_cast<int>(loop));
            const TDecodeRun fast = DecodeByPath(Method(factor), stream, size, true, loop);
            if (damage == 0 && size == static_cast<int32_t>(text.size())) {
              EXPECT_TRUE(fast.Output == text);
            }
            ExpectSameDecode(fast, careful);
          }
        }
      }
    }
  }
}

// The follower sets are read straight from the input block where a whole set lies in it, and field
// by field where a set meets the block's end: with sets that cross block ends at many bit offsets,
// and with the input ending before, inside and right after the sets (the block then handed out
// again), the fast path's output, result and bit state equal the careful path's.
TEST(Unreduce, FollowerSetsReadStraightFromTheBlockGiveWhatByteReadingGives) {
  TReduceSymbols symbols(3);
  const TBytes text = PseudoRandomBytes(6000, 17);
  symbols.Literals(text);
  struct TRow {
    const char* Name;
    std::function<uint32_t(uint32_t)> Size;  // members of the set of byte i
  } rows[] = {
      {"sizes 0 to 63 mixed", [](uint32_t i) { return (i * 37 + 11) % 64; }},
      {"63 members each", [](uint32_t) { return 63u; }},
      {"1 to 9 members", [](uint32_t i) { return 1 + i % 9; }},
  };
  for (const TRow& row : rows) {
    TFollowerTable sets;
    for (uint32_t i = 0; i < 256; ++i)
      for (uint32_t j = 0; j < row.Size(i); ++j) sets[i].push_back(static_cast<uint8_t>(i * 11 + j * 29 + 3));
    TBitWriter setsOnly;
    PutFollowerSets(setsOnly, sets);
    const size_t setsBytes = setsOnly.Bytes().size();
    TBitWriter coded;
    PutFollowerSets(coded, sets);
    PutCodedSymbols(coded, sets, symbols.Symbols());
    const TBytes stream = coded.Bytes();
    for (size_t cut : {stream.size(), size_t{1}, setsBytes / 2, setsBytes - 1, setsBytes, setsBytes + 1}) {
      SCOPED_TRACE(testing::Message() << row.Name << ", " << setsBytes << " bytes of sets, data cut at " << cut);
      const TBytes data(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
      const int32_t size = static_cast<int32_t>(text.size());
      const TDecodeRun careful = DecodeByPath(4, data, size, false);
      const TDecodeRun fast = DecodeByPath(4, data, size, true);
      if (cut == stream.size()) {
        EXPECT_EQ(fast.Result, UZ_OK);
        EXPECT_TRUE(fast.Output == text);
      }
      ExpectSameDecode(fast, careful);
      ExpectClean(fast);
    }
  }
}

// The fast path reads a byte coded against a set of the width most sets share by its flag alone,
// and the others the general way: on entries long enough for it, with every set of one width and
// with sets of other widths and empty ones among them (visited by the coded text and by random
// bits), its output, result and bit state equal the careful path's.
TEST(Unreduce, SharedWidthReadingGivesWhatByteReadingGives) {
  // Text with a copy every 40 bytes, as symbols of factor 2 and the bytes they give.
  TBytes text = SampleText(70000, 41);
  TReduceSymbols symbols(2);
  TBytes expected;
  for (size_t i = 0; i < text.size(); ++i) {
    symbols.Literal(text[i]);
    expected.push_back(text[i]);
    if (i % 40 == 39) {
      symbols.Copy(9, 300);
      AppendCopy(expected, 9, 300);
    }
  }
  // Sets of 17 to 32 members (5 index bits) for every byte but those of the row's name.
  struct TRow {
    const char* Name;
    std::vector<uint8_t> OtherBytes;  // given the sizes in OtherSizes
    std::vector<uint8_t> OtherSizes;
  };
  const TRow rows[] = {
      {"every set of one width", {}, {}},
      {"sets of 1, 3, 40 and 0 members among them", {'e', ' ', 't', 144, 0, 'a', 'o'}, {1, 3, 40, 0, 0, 3, 0}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TFollowerTable sets;
    for (uint32_t i = 0; i < 256; ++i)
      for (uint32_t j = 0; j < 17 + i % 16; ++j) sets[i].push_back(static_cast<uint8_t>(i * 7 + j * 13 + 'a'));
    for (size_t k = 0; k < row.OtherBytes.size(); ++k) {
      std::vector<uint8_t>& set = sets[row.OtherBytes[k]];
      set.clear();
      for (uint32_t j = 0; j < row.OtherSizes[k]; ++j) set.push_back(static_cast<uint8_t>(" etaoinshr"[j % 10] + j / 10));
    }
    TBitWriter coded;
    PutFollowerSets(coded, sets);
    PutCodedSymbols(coded, sets, symbols.Symbols());
    const TBytes sound = coded.Bytes();
    TBitWriter noise;
    PutFollowerSets(noise, sets);
    for (uint8_t b : PseudoRandomBytes(40000, 42)) noise.Put(b, 8);
    const TBytes random = noise.Bytes();
    for (const TBytes* stream : {&sound, &random}) {
      for (int32_t size : {static_cast<int32_t>(expected.size()), 66000}) {
        const TDecodeRun careful = DecodeByPath(3, *stream, size, false);
        for (TUnreduceLoop loop : {TUnreduceLoop::Plain, TUnreduceLoop::ReadAhead}) {
          SCOPED_TRACE(testing::Message() << "loop " << static_cast<int>(loop));
          const TDecodeRun fast = DecodeByPath(3, *stream, size, true, loop);
          if (stream == &sound && size == static_cast<int32_t>(expected.size())) {
            EXPECT_EQ(fast.Result, UZ_OK);
            EXPECT_TRUE(fast.Output == expected);
          }
          ExpectSameDecode(fast, careful);
        }
      }
    }
  }
}

// The loop that reads the first layer ahead hands back the bytes no item took when it stops: at
// the entry's end, at the input block's end, and after a window write that failed (the reader then
// stands after the item whose window was being written, as the careful path leaves it), whatever
// the kind of that item (a literal, a literal 144, a copy).
TEST(Unreduce, ReadingAheadHandsBackWhatNoItemTook) {
  // Entries too short for a shared width and long enough for one (where the loop decodes the first
  // layer ahead in chunks, so that items are also cut at a chunk's end).
  for (size_t textSize : {45000u, 70000u}) {
    SCOPED_TRACE(testing::Message() << textSize << " bytes of text");
    // Literals and copies mixed about half and half, and literal 144s, over several windows; the
    // first window is filled by a literal 144, the second by another literal.
    const TBytes text = SampleText(textSize, 91);
    TReduceSymbols symbols(1);
    TBytes expected;
    uint32_t seed = 5;
    for (size_t i = 0; i < text.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t kind = (seed >> 16) % 8;
      const size_t toFirstEnd = 16383 - expected.size(), toSecondEnd = 32767 - expected.size();
      if (toFirstEnd == 0) {
        symbols.Literal(144);
        expected.push_back(144);
      } else if (toSecondEnd == 0 || (toFirstEnd < 20) || (toSecondEnd < 20)) {
        symbols.Literal(text[i] == 144 ? 'x' : text[i]);
        expected.push_back(text[i] == 144 ? 'x' : text[i]);
      } else if (kind < 3 && expected.size() > 600) {
        // From 4: a copy of 3 from up to 256 back would be a literal 144.
        const size_t length = 4 + (seed >> 8) % 14;
        const size_t distance = 16 + (seed >> 4) % 400;
        symbols.Copy(static_cast<uint32_t>(length), static_cast<uint32_t>(distance));
        AppendCopy(expected, length, distance);
      } else if (kind == 3) {
        symbols.Literal(144);
        expected.push_back(144);
      } else {
        symbols.Literal(text[i]);
        expected.push_back(text[i]);
      }
    }
    const TBytes stream = CodedWithSetsOfOneWidth(symbols.Symbols());
    const int32_t size = static_cast<int32_t>(expected.size());
    for (uint32_t failedWrite = 0; failedWrite <= 3; ++failedWrite) {
      SCOPED_TRACE(testing::Message() << "write " << failedWrite << " fails (0: none)");
      auto arm = [failedWrite] {
        if (failedWrite != 0) SeamInjectFault(TSeamOp::Write, failedWrite, ErrDiskFull);
      };
      const TDecodeRun careful = DecodeByPath(2, stream, size, false, TUnreduceLoop::ByData, arm);
      EXPECT_EQ(careful.Result, failedWrite == 0 ? UZ_OK : UZ_WRITE_ERROR);
      if (failedWrite == 0) {
        EXPECT_TRUE(careful.Output == expected);
      }
      const TDecodeRun fast = DecodeByPath(2, stream, size, true, TUnreduceLoop::ReadAhead, arm);
      ExpectSameDecode(fast, careful);
      ExpectClean(fast);
    }
  }
}

// The read-ahead loop takes most items of a long entry without checks of their own, finding each
// escape in a mask of the decoded bytes: items of every shape it meets there decode as the careful
// path decodes them, for factors 1 and 4. The shapes: literal runs of 0 to 40 bytes (one block
// store, or more); copies of 3 to the longest, with and without the extra length byte; distances
// under 16 (longer and shorter than the copy), of 16 and just over, beyond the write position after a flush and up to
// the farthest; literal 144s; and sequences whose V, extra length or distance byte is itself 144
// (which the mask holds as escapes that open no item).
TEST(Unreduce, ReadingAheadTakesItemsOfEveryShape) {
  // A run of literals, then a copy (Length 0: a literal 144). A copy of 3 from 256 bytes back or
  // less has no code of its own (its V would be 0, which makes the escape a literal 144).
  struct TShape {
    uint32_t Literals, Length, Distance;
  };
  const TBytes text = SampleText(120000, 57);
  for (int factor : {1, 4}) {
    SCOPED_TRACE(testing::Message() << "factor " << factor);
    const uint32_t longest = ReduceLongestCopy(factor), farthest = ReduceFarthestDistance(factor);
    const uint32_t lengthMask = (0x7Fu >> (factor - 1));
    // V = 144: the length bits of 144 and a distance whose high part is 144's; a distance byte of
    // 144; an extra length byte of 144.
    const uint32_t v144Length = (144 & lengthMask) + 3, v144Distance = ((144u >> (8 - factor)) << 8) + 1;
    const uint32_t extra144Length = lengthMask + 3 + 144;
    const TShape shapes[] = {
        {0, 4, 1},       {1, 4, 15},       {2, 5, 16},           {0, 6, 17},
        {15, 16, 100},   {16, 17, 16},     {17, 4, 2},           {40, longest, farthest},
        {1, 3, 300},     {0, 12, 9},       {3, 20, 15},
        {3, 0, 0},       {0, 0, 0},        {1, v144Length, v144Distance},
        {2, 8, 145},     {0, extra144Length, 300},              {5, 12, farthest - 1},
    };
    TReduceSymbols symbols(factor);
    TBytes expected;
    size_t t = 0;
    for (size_t round = 0; expected.size() < 110000; ++round) {
      const TShape& shape = shapes[round % std::size(shapes)];
      for (uint32_t k = 0; k < shape.Literals; ++k, ++t) {
        const uint8_t c = text[t % text.size()] == 144 ? 'x' : text[t % text.size()];
        symbols.Literal(c);
        expected.push_back(c);
      }
      if (shape.Length == 0) {
        symbols.Literal(144);
        expected.push_back(144);
      } else if (expected.size() >= farthest) {
        symbols.Copy(shape.Length, shape.Distance);
        AppendCopy(expected, shape.Length, shape.Distance);
      }
    }
    const TBytes stream = CodedWithSetsOfOneWidth(symbols.Symbols());
    const int32_t size = static_cast<int32_t>(expected.size());
    const TDecodeRun careful = DecodeByPath(Method(factor), stream, size, false);
    EXPECT_EQ(careful.Result, UZ_OK);
    EXPECT_TRUE(careful.Output == expected);
    for (TUnreduceLoop loop : {TUnreduceLoop::ReadAhead, TUnreduceLoop::ByData}) {
      SCOPED_TRACE(testing::Message() << "loop " << static_cast<int>(loop));
      ExpectSameDecode(DecodeByPath(Method(factor), stream, size, true, loop), careful);
    }
  }
}

// Copies long enough for the extra length byte (four first-layer bytes each), with none to three
// literals between them, so that rounds of the read-ahead loop end inside such a copy at every
// byte of it: a copy not wholly in the buffer waits for the next round.
TEST(Unreduce, ReadingAheadLeavesCopiesCutOffByTheBufferEnd) {
  for (int factor : {2, 4}) {
    SCOPED_TRACE(testing::Message() << "factor " << factor);
    const uint32_t longCount = (0x7Fu >> (factor - 1)) + 3;
    TReduceSymbols symbols(factor);
    TBytes expected = SampleText(300, 63);
    for (uint8_t& c : expected) c = c == 144 ? 'x' : c;
    symbols.Literals(expected);
    for (uint32_t k = 0; expected.size() < 400000; ++k) {
      for (uint32_t l = 0; l < k % 4; ++l) {
        const uint8_t c = static_cast<uint8_t>('a' + (k + l) % 26);
        symbols.Literal(c);
        expected.push_back(c);
      }
      const uint32_t length = longCount + k % 5, distance = 1 + (k * 7) % 290;
      symbols.Copy(length, distance);
      AppendCopy(expected, length, distance);
    }
    const TBytes stream = CodedWithSetsOfOneWidth(symbols.Symbols());
    const int32_t size = static_cast<int32_t>(expected.size());
    const TDecodeRun careful = DecodeByPath(Method(factor), stream, size, false);
    EXPECT_EQ(careful.Result, UZ_OK);
    EXPECT_TRUE(careful.Output == expected);
    ExpectSameDecode(DecodeByPath(Method(factor), stream, size, true, TUnreduceLoop::ReadAhead), careful);
  }
}

// The read-ahead loop decodes the first layer of a long entry in two chains, the second from a
// bit position half-way through a round, and joins them where their byte boundaries meet and
// their bytes agree; where they do not within its reach, the round goes on in one chain, and an
// entry where that keeps happening gives two chains up. With sets whose members never repeat for
// different bytes before (so that only a literal makes the chains agree), streams of index codes
// with literals from none at all to one every few bytes, and of literals alone, decode as the
// careful path decodes them.
TEST(Unreduce, FirstLayerChainsJoinOrGoOnAsOne) {
  TFollowerTable sets;
  for (uint32_t i = 0; i < 256; ++i)
    for (uint32_t j = 0; j < 32; ++j) sets[i].push_back(static_cast<uint8_t>(i + j + 1));
  struct TRow {
    const char* Name;
    uint32_t LiteralEvery;  // 0: no literal; 1: literals alone
  };
  const TRow rows[] = {{"index codes alone", 0},      {"a literal every 400 bytes", 400},
                       {"a literal every 45 bytes", 45}, {"a literal every 7 bytes", 7},
                       {"literals alone", 1}};
  const TBytes noise = PseudoRandomBytes(150000, 77);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TBytes stream = Stream(sets, [&](TBitWriter& bits) {
      for (size_t k = 0; k < noise.size(); ++k) {
        if (row.LiteralEvery != 0 && k % row.LiteralEvery == 0) {
          bits.Put(1, 1);
          bits.Put(noise[k], 8);
        } else {
          bits.Put(0, 1);
          bits.Put(noise[k] & 31u, 5);
        }
      }
    });
    for (int factor : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "factor " << factor);
      const TDecodeRun careful = DecodeByPath(Method(factor), stream, 400000, false);
      for (TUnreduceLoop loop : {TUnreduceLoop::ReadAhead, TUnreduceLoop::ByData}) {
        SCOPED_TRACE(testing::Message() << "loop " << static_cast<int>(loop));
        ExpectSameDecode(DecodeByPath(Method(factor), stream, 400000, true, loop), careful);
      }
    }
  }
}
