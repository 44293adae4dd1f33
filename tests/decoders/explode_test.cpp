// Explode: code-length lists, crafted streams for the window and match rules, round trips through
// the test encoder for every window size and literal mode, failures through the seam, and the
// imploded archives among the fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decoders/explode.h"
#include "engine/unzip_entry.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "platform/seam_faults.h"
#include "tests/decoders/implode_encoder.h"
#include "tests/support/bit_writer.h"
#include "tests/support/decoder_expect.h"
#include "tests/support/decoder_harness.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace {

constexpr uint16_t Flag8K = 0x0002;
constexpr int16_t EscapeKey = 0x1B;

const TImplodeOptions AllOptions[] = {{true, true}, {false, true}, {true, false}, {false, false}};

std::string OptionsName(const TImplodeOptions& o) {
  return std::string(o.Window8K ? "8K" : "4K") + (o.LiteralCode ? " with literal code" : " plain literals");
}

class ExplodeTest : public ::testing::Test {
 protected:
  void SetUp() override { SeamReset(); }
  void TearDown() override { SeamReset(); }
};

// What follows an entry's data in an archive: at least a central directory record and the end
// record. A lookup may ask for up to two bytes past the data (a code shorter than the lookup bits
// at the very end), which in an archive these bytes supply.
TBytes ArchiveTail() {
  TBytes tail = {0x50, 0x4B, 0x01, 0x02};
  tail.resize(46 + 22, 0);
  return tail;
}

TDecodeRun RunExplode(const TBytes& data, int32_t uncompressedSize, uint16_t flags,
                      const std::function<void()>& arm = {}, const TBytes& trailer = ArchiveTail()) {
  TDecodeInput input;
  input.Data = data;
  input.Trailer = trailer;
  input.UncompressedSize = uncompressedSize;
  input.Flags = flags;
  return RunDecoder([] { return Explode(); }, input, arm);
}

void ExpectClean(const TDecodeRun& run) {
  EXPECT_EQ(run.LeakedBlocks, 0) << "tables left allocated";
  EXPECT_EQ(run.LeakedFiles, 0);
}

// Compressible text with words repeated at many distances.
TBytes WordText(size_t size, uint32_t seed) {
  static const char* const Words[] = {"window ", "match ", "literal ", "distance ", "length ", "code ",
                                      "table ", "bits ", "of ", "the ", "and ", "stream\r\n", "byte ",
                                      "output ", "implode ", "entry ", "archive ", "flush ", "zero "};
  TBytes out;
  uint32_t x = seed | 1u;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    const char* w = Words[(x >> 16) % (sizeof Words / sizeof Words[0])];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

// Random stretches, long runs of one byte and copies of earlier bytes from up to 8192 bytes back.
TBytes MixedBytes(size_t size, uint32_t seed) {
  TBytes noise = PseudoRandomBytes(size + 1024, seed);
  TBytes out;
  size_t k = 0;
  while (out.size() < size) {
    uint32_t pick = noise[k++ % noise.size()] % 4;
    size_t span = 20 + noise[k++ % noise.size()] * 2;
    if (pick == 0 || out.size() < 100) {
      for (size_t i = 0; i < span; ++i) out.push_back(noise[k++ % noise.size()]);
    } else if (pick == 1) {
      out.insert(out.end(), span, noise[k++ % noise.size()]);
    } else {
      size_t back = 1 + (noise[k % noise.size()] << 5 | noise[(k + 1) % noise.size()]) % std::min<size_t>(out.size(), 8192);
      k += 2;
      for (size_t i = 0; i < span; ++i) out.push_back(out[out.size() - back]);
    }
  }
  out.resize(size);
  return out;
}

std::vector<TImplodeToken> Literals(const TBytes& bytes) {
  std::vector<TImplodeToken> tokens;
  for (uint8_t b : bytes) tokens.push_back(ImplodeLiteral(b));
  return tokens;
}

// ---------------------------------------------------------------------------------------------
// Code-length lists

TEST_F(ExplodeTest, ReadsCodeLengthListsAndStopsAtTheirLimits) {
  struct TCase {
    const char* Name;
    TBytes List;
    uint16_t Expected;
    int32_t Result;
    int16_t BytesRead;            // how far ReadByte got
    std::vector<uint16_t> Lengths;  // for UZ_OK: the lengths stored (runs of them expanded below)
  };
  TBytes single256{255};
  single256.insert(single256.end(), 256, 0x07);      // 256 bytes of (repeat 1, length 8)
  TBytes over256{255};
  over256.insert(over256.end(), 255, 0x07);
  over256.push_back(0x17);                           // the last byte repeats twice: 257
  const TCase cases[] = {
      {"count byte 255: 256 one-symbol runs", single256, 256, UZ_OK, 257, std::vector<uint16_t>(256, 8)},
      {"count byte 255, last run one over", over256, 256, UZ_ARCHIVE_ERROR, 257, {}},
      {"count byte 0: one run of 16 cannot cover 64", {0x00, 0xF5, 0xAA}, 64, UZ_ARCHIVE_ERROR, 2, {}},
      {"count byte 0: one run of 16 cannot cover 256", {0x00, 0xF7}, 256, UZ_ARCHIVE_ERROR, 2, {}},
      {"four runs of 16 cover 64", {0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0xAA}, 64, UZ_OK, 5, std::vector<uint16_t>(64, 6)},
      // 16 + 16 + 16 + 16 = 64, then one more symbol: fails at that byte; the byte after is not read.
      {"one over, at the overflowing byte", {0x05, 0xF5, 0xF5, 0xF5, 0xF5, 0x05, 0x05}, 64, UZ_ARCHIVE_ERROR, 6, {}},
      // 16 + 16 + 16 + 15 = 63: fails after the last byte.
      {"one under, after the last byte", {0x03, 0xF5, 0xF5, 0xF5, 0xE5, 0xF5}, 64, UZ_ARCHIVE_ERROR, 5, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint16_t> lengths(256, 0xEEEE);
    int16_t bytesRead = -1;
    TDecodeInput input;
    input.Data = c.List;
    TDecodeRun run = RunDecoder(
        [&] {
          int32_t r = ReadCodeLengths(lengths.data(), c.Expected);
          bytesRead = UnzipState.InBufPos;
          EXPECT_EQ(UnzipState.BitCount, 0) << "lists are read bytewise";
          return r;
        },
        input);
    EXPECT_EQ(run.Result, c.Result) << UnzipResultName(run.Result);
    EXPECT_EQ(bytesRead, c.BytesRead);
    if (c.Result == UZ_OK) {
      EXPECT_EQ(std::vector<uint16_t>(lengths.begin(), lengths.begin() + c.Expected), c.Lengths);
      if (c.Expected < 256) {
        EXPECT_EQ(lengths[c.Expected], 0xEEEE) << "wrote past the list";
      }
    }
  }
}

// The lists are taken from the input block a block at a time; a list that crosses into the next
// block, or fails there, reads and stores what reading it a byte at a time does.
TEST_F(ExplodeTest, CodeLengthListsAcrossBlockEdgesReadAsByteAtATime) {
  auto byteAtATime = [](uint16_t* lengths, uint16_t expected) -> int32_t {
    uint32_t listBytes = ReadByte() + 1u;
    uint32_t stored = 0;
    while (listBytes-- != 0) {
      const uint8_t c = ReadByte();
      uint32_t repeat = (c >> 4) + 1u;
      if (stored + repeat > expected) return UZ_ARCHIVE_ERROR;
      while (repeat-- != 0) lengths[stored++] = static_cast<uint16_t>((c & 0x0Fu) + 1u);
    }
    return stored < expected ? UZ_ARCHIVE_ERROR : UZ_OK;
  };
  // 64 symbols in 20 runs of mixed lengths and repeats; the same list one symbol over and one
  // under; and a list cut by the end of the entry's data.
  TBytes fits{19};
  for (uint8_t i = 0; i < 20; ++i) fits.push_back(static_cast<uint8_t>(((i % 3 == 0 ? 5 : 2) << 4) | (i % 13)));
  TBytes over = fits;
  over[20] = static_cast<uint8_t>(over[20] + 0x10);
  TBytes under = fits;
  under[20] = static_cast<uint8_t>(under[20] - 0x10);
  const TBytes cut(fits.begin(), fits.begin() + 8);
  const struct {
    const char* Name;
    TBytes List;
  } lists[] = {{"fits", fits}, {"one over", over}, {"one under", under}, {"cut by the data's end", cut}};
  for (const auto& list : lists) {
    for (uint32_t before : {2020u, 2030u, 2040u, 2046u, 2047u, 2048u, 2050u}) {
      SCOPED_TRACE(std::string(list.Name) + ", list at " + std::to_string(before));
      TDecodeInput input;
      input.Data.assign(before, 0x5A);
      input.Data.insert(input.Data.end(), list.List.begin(), list.List.end());
      input.Trailer.assign(3000, 0x33);
      auto run = [&](bool model, std::vector<uint16_t>* lengths, int32_t* pos) {
        return RunDecoder(
            [&] {
              for (uint32_t i = 0; i < before; ++i) (void)ReadByte();
              const int32_t r = model ? byteAtATime(lengths->data(), 64) : ReadCodeLengths(lengths->data(), 64);
              *pos = UnzipState.InBufPos;
              return r;
            },
            input);
      };
      std::vector<uint16_t> expected(64, 0xEEEE), got(64, 0xEEEE);
      int32_t expectedPos = -1, gotPos = -1;
      const TDecodeRun model = run(true, &expected, &expectedPos);
      const TDecodeRun tried = run(false, &got, &gotPos);
      EXPECT_EQ(tried.Result, model.Result) << UnzipResultName(tried.Result);
      EXPECT_EQ(gotPos, expectedPos);
      EXPECT_EQ(tried.Reader, model.Reader);
      EXPECT_EQ(got, expected);
    }
  }
}

TEST_F(ExplodeTest, ExpandsRunsOfMixedLengths) {
  // 4 x length 1, 16 x length 16, 44 x length 7 (16 + 16 + 12).
  TDecodeInput input;
  input.Data = {0x04, 0x30, 0xFF, 0xF6, 0xF6, 0xB6};
  std::vector<uint16_t> lengths(64);
  TDecodeRun run = RunDecoder([&] { return ReadCodeLengths(lengths.data(), 64); }, input);
  ASSERT_EQ(run.Result, UZ_OK);
  std::vector<uint16_t> expected(4, 1);
  expected.insert(expected.end(), 16, 16);
  expected.insert(expected.end(), 44, 7);
  EXPECT_EQ(lengths, expected);
}

// ---------------------------------------------------------------------------------------------
// The stream layout, written bit by bit

TEST_F(ExplodeTest, DecodesAHandWrittenStream) {
  // 4K window, plain literals; every length and distance symbol gets a 6-bit code, so symbol i has
  // the canonical code i, which the stream carries inverted.
  TBytes stream;
  for (int list = 0; list < 2; ++list) {
    TBytes l = {0x03, 0xF5, 0xF5, 0xF5, 0xF5};   // four runs of 16 x length 6
    stream.insert(stream.end(), l.begin(), l.end());
  }
  TBitWriter bits;
  bits.Put(1, 1);                 // literal
  bits.Put('A', 8);               //   plain byte
  bits.Put(1, 1);                 // literal
  bits.Put('B', 8);
  bits.Put(0, 1);                 // match
  bits.Put(1, 6);                 //   low distance bits: distance - 1 = 1
  bits.PutCode(~0u & 0x3F, 6);    //   distance symbol 0, inverted
  bits.PutCode(~5u & 0x3F, 6);    //   length symbol 5: 2 + 5 = 7 bytes
  bits.Put(0, 1);                 // match
  bits.Put(0, 6);                 //   distance - 1 = 64 * 1 + 0
  bits.PutCode(~1u & 0x3F, 6);    //   distance symbol 1
  bits.PutCode(~63u & 0x3F, 6);   //   length symbol 63
  bits.Put(0x01, 8);              //   extra length bits: 2 + 63 + 1 = 66 bytes
  stream = Concat(stream, bits.Bytes());

  TDecodeRun run = RunExplode(stream, 2 + 7 + 66, 0);
  ASSERT_EQ(run.Result, UZ_OK) << UnzipResultName(run.Result);
  // The second match reaches 65 bytes back from position 9: 56 zeros for the bytes before the
  // output's start, then the output's first 10 bytes again.
  TBytes expected = TextBytes("ABABABABA");
  expected.insert(expected.end(), 56, 0);
  for (int i = 0; i < 10; ++i) expected.push_back(expected[i]);
  EXPECT_EQ(run.Output, expected);
  ExpectClean(run);
}

// ---------------------------------------------------------------------------------------------
// Window and match rules, through the encoder with flat codes

TEST_F(ExplodeTest, AppliesTheWindowAndMatchRules) {
  const TBytes first10 = TextBytes("0123456789");
  const TBytes noise = PseudoRandomBytes(40000, 7);
  struct TCase {
    const char* Name;
    std::vector<TImplodeToken> Tokens;
    int32_t UncompressedSize;
    TBytes Expected;
  };
  for (const TImplodeOptions& o : AllOptions) {
    SCOPED_TRACE(OptionsName(o));
    const uint16_t maxLength = static_cast<uint16_t>(ImplodeMaxLength(o));
    const uint16_t maxDistance = static_cast<uint16_t>(ImplodeMaxDistance(o));
    std::vector<TCase> cases;
    {
      // Position 10, distance 20, length 15: ten zeros stand for the bytes before the start.
      std::vector<TImplodeToken> t = Literals(first10);
      t.push_back(ImplodeMatch(20, 15));
      TBytes e = first10;
      e.insert(e.end(), 10, 0);
      e.insert(e.end(), first10.begin(), first10.begin() + 5);
      cases.push_back({"zeros before the start of the output", t, 25, e});
    }
    {
      // Length symbol 63 with extra bits 0xFF: the longest match, copied over itself.
      std::vector<TImplodeToken> t = {ImplodeLiteral('x'), ImplodeMatch(1, maxLength)};
      cases.push_back({"longest match, distance 1", t, 1 + maxLength, TBytes(1u + maxLength, 'x')});
    }
    {
      std::vector<TImplodeToken> t = {ImplodeLiteral('a'), ImplodeLiteral('b'), ImplodeLiteral('c'),
                                      ImplodeMatch(3, 200)};
      TBytes e;
      for (int i = 0; i < 203; ++i) e.push_back(static_cast<uint8_t>('a' + i % 3));
      cases.push_back({"overlapping copy repeats a pattern", t, 203, e});
    }
    {
      TBytes start(noise.begin(), noise.begin() + maxDistance);
      std::vector<TImplodeToken> t = Literals(start);
      t.push_back(ImplodeMatch(maxDistance, 100));
      TBytes e = Concat(start, TBytes(start.begin(), start.begin() + 100));
      cases.push_back({"longest distance", t, static_cast<int32_t>(e.size()), e});
    }
    {
      // After the first window is written, a match reaching back across the window's end reads the
      // old window and then the start of the new one.
      TBytes start(noise.begin(), noise.begin() + 32778);
      std::vector<TImplodeToken> t = Literals(start);
      t.push_back(ImplodeMatch(20, 15));
      TBytes e = Concat(start, TBytes(start.begin() + 32758, start.begin() + 32773));
      cases.push_back({"source across the window's end", t, static_cast<int32_t>(e.size()), e});
    }
    {
      // A match whose destination crosses the window's end: the window is written mid-match.
      TBytes start(noise.begin(), noise.begin() + 32700);
      std::vector<TImplodeToken> t = Literals(start);
      t.push_back(ImplodeMatch(4000, 300));
      TBytes e = start;
      for (int i = 0; i < 300; ++i) e.push_back(e[e.size() - 4000]);
      cases.push_back({"destination across the window's end", t, static_cast<int32_t>(e.size()), e});
    }
    {
      // Matches near the window's end: the last one to end 8 bytes before it, one ending 1 byte
      // before it, one across it, then one reaching back across it.
      TBytes start(noise.begin(), noise.begin() + 32660);
      std::vector<TImplodeToken> t = Literals(start);
      TBytes e = start;
      for (auto [distance, length] : {std::pair{5, 100}, {3, 7}, {9, 20}, {30, 25}}) {
        t.push_back(ImplodeMatch(static_cast<uint16_t>(distance), static_cast<uint16_t>(length)));
        for (int i = 0; i < length; ++i) e.push_back(e[e.size() - static_cast<size_t>(distance)]);
      }
      cases.push_back({"matches at the window's end", t, static_cast<int32_t>(e.size()), e});
    }
    {
      // The match that reaches UncompressedSize is copied whole; nothing after it is decoded.
      std::vector<TImplodeToken> t = {ImplodeLiteral('a'), ImplodeMatch(1, 100), ImplodeLiteral('z')};
      cases.push_back({"last match longer than what is left", t, 50, TBytes(101, 'a')});
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      TBytes stream = ImplodeTokens(c.Tokens, o, FlatImplodeCodes());
      TDecodeRun run = RunExplode(stream, c.UncompressedSize, ImplodeFlags(o));
      EXPECT_EQ(run.Result, UZ_OK) << UnzipResultName(run.Result);
      EXPECT_EQ(run.Output, c.Expected);
      EXPECT_EQ(run.Crc, ReferenceCrc32(c.Expected));
      ExpectClean(run);
    }
  }
}

TEST_F(ExplodeTest, EmptyEntryReadsEveryCodeSetAndWritesNothing) {
  for (const TImplodeOptions& o : AllOptions) {
    SCOPED_TRACE(OptionsName(o));
    TBytes stream = ImplodeTokens({ImplodeLiteral('a'), ImplodeMatch(1, 9)}, o, FlatImplodeCodes());
    const int16_t listBytes = o.LiteralCode ? 17 + 5 + 5 : 5 + 5;
    TDecodeInput input;
    input.Data = stream;
    input.Trailer = ArchiveTail();
    input.Flags = ImplodeFlags(o);
    TDecodeRun run = RunDecoder(Explode, input, [] { SeamReset(); });
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_TRUE(run.Output.empty());
    EXPECT_EQ(run.Reader.InBufPos, listBytes) << "all lists read, no bit of the stream";
    EXPECT_EQ(run.Reader.BitCount, 0u);
    EXPECT_EQ(SeamCallCount(TSeamOp::Write), 1u) << "one flush of 0 bytes";
    ExpectClean(run);
  }
}

TEST_F(ExplodeTest, EmptyEntryWhoseListsRunOutReportsTheReadError) {
  // Plain literals: the length list is the whole file, so the distance list is read from the old
  // buffer after a failed refill, which hands out the same five bytes again.
  TBytes stream = {0x03, 0xF5, 0xF5, 0xF5, 0xF5};
  TDecodeRun run = RunExplode(stream, 0, Flag8K, {}, {});
  EXPECT_EQ(run.Result, UZ_READ_ERROR);
  EXPECT_TRUE(run.Output.empty());
  ExpectClean(run);
}

TEST_F(ExplodeTest, LeavesTheAccumulatorWhereDecodingStopped) {
  TImplodeOptions o{true, true};
  TBytes stream = ImplodeTokens({ImplodeLiteral('a'), ImplodeMatch(1, 9), ImplodeLiteral('b')}, o, FlatImplodeCodes());
  TDecodeInput input;
  input.Data = stream;
  input.Trailer = {0x50, 0x4B, 0x07, 0x08};
  input.UncompressedSize = 11;
  input.Flags = ImplodeFlags(o);
  TDecodeRun run = RunDecoder(Explode, input);
  ASSERT_EQ(run.Result, UZ_OK);
  // 9 + 20 + 9 bits after the lists: the last byte holds 6 bits of the stream and 2 of padding.
  EXPECT_EQ(run.Reader.InBufPos, static_cast<int32_t>(stream.size()));
  EXPECT_EQ(run.Reader.BitCount, 2u);
}

// ---------------------------------------------------------------------------------------------
// Round trips through the encoder

TEST_F(ExplodeTest, RoundTripsEveryWindowAndLiteralMode) {
  struct TData {
    const char* Name;
    TBytes Bytes;
  };
  const TData inputs[] = {
      {"one byte", TextBytes("Q")},
      {"short text", WordText(1000, 1)},
      {"exactly one window of text", WordText(32768, 2)},
      {"exactly one window of noise", PseudoRandomBytes(32768, 3)},
      {"mixed, several windows", MixedBytes(150000, 4)},
      {"zeros", TBytes(70000, 0)},
  };
  for (const TImplodeOptions& o : AllOptions) {
    SCOPED_TRACE(OptionsName(o));
    for (const TData& d : inputs) {
      SCOPED_TRACE(d.Name);
      TBytes stream = Implode(d.Bytes, o);
      TDecodeRun run = RunExplode(stream, static_cast<int32_t>(d.Bytes.size()), ImplodeFlags(o));
      EXPECT_EQ(run.Result, UZ_OK) << UnzipResultName(run.Result);
      EXPECT_TRUE(run.Output == d.Bytes) << "output differs (" << run.Output.size() << " bytes)";
      EXPECT_EQ(run.Crc, ReferenceCrc32(d.Bytes));
      ExpectClean(run);
    }
  }
}

TEST_F(ExplodeTest, RoundTripsEntriesOfMoreThan200000CompressedBytes) {
  // The distance table's root is one bit wider above 200000 compressed bytes; the output is the same.
  TBytes data = Concat(PseudoRandomBytes(180000, 11), MixedBytes(120000, 12));
  for (const TImplodeOptions& o : {TImplodeOptions{true, true}, TImplodeOptions{false, false}}) {
    SCOPED_TRACE(OptionsName(o));
    TBytes stream = Implode(data, o);
    ASSERT_GT(stream.size(), 200000u);
    TDecodeRun run = RunExplode(stream, static_cast<int32_t>(data.size()), ImplodeFlags(o));
    EXPECT_EQ(run.Result, UZ_OK) << UnzipResultName(run.Result);
    EXPECT_TRUE(run.Output == data);
    ExpectClean(run);
  }
}

TEST_F(ExplodeTest, OneFullWindowIsWrittenInTheLoopAndZeroBytesAtTheEnd) {
  TImplodeOptions o{true, true};
  TBytes data = WordText(32768, 5);
  TBytes stream = Implode(data, o);
  TDecodeRun run = RunExplode(stream, 32768, ImplodeFlags(o), [] { SeamReset(); });
  ASSERT_EQ(run.Result, UZ_OK);
  EXPECT_EQ(SeamCallCount(TSeamOp::Write), 2u);
  EXPECT_TRUE(run.Output == data);
  // The closing flush of 0 bytes is a real write: its failure is reported.
  run = RunExplode(stream, 32768, ImplodeFlags(o), [] {
    SeamReset();
    SeamInjectFault(TSeamOp::Write, 2, ErrDiskFull);
  });
  EXPECT_EQ(run.Result, UZ_WRITE_ERROR);
  EXPECT_TRUE(run.Output == data);
  ExpectClean(run);
}

// ---------------------------------------------------------------------------------------------
// Malformed code sets and codes

TEST_F(ExplodeTest, RejectsCodeSetsThatAreNotComplete) {
  const TBytes lit = ImplodeCodeLengthList(std::vector<uint16_t>(256, 8));
  const TBytes flat = ImplodeCodeLengthList(std::vector<uint16_t>(64, 6));
  struct TCase {
    const char* Name;
    uint16_t Flags;
    TBytes Stream;
  };
  auto over64 = ImplodeCodeLengthList(std::vector<uint16_t>(64, 5));    // 64 codes of 5 bits: 32 exist
  auto under64 = ImplodeCodeLengthList(std::vector<uint16_t>(64, 7));   // half of the 7-bit codes unused
  auto over256 = ImplodeCodeLengthList(std::vector<uint16_t>(256, 7));
  auto under256 = ImplodeCodeLengthList(std::vector<uint16_t>(256, 9));
  std::vector<uint16_t> one16(64, 6);
  one16[0] = 16;                                                        // one code too long to fill
  auto almost = ImplodeCodeLengthList(one16);
  const TBytes tail = {0xFF, 0xFF, 0xFF, 0xFF};
  const TCase cases[] = {
      {"over-subscribed literal code", 0x0006, Concat(Concat(over256, flat), Concat(flat, tail))},
      {"incomplete literal code", 0x0006, Concat(Concat(under256, flat), Concat(flat, tail))},
      {"over-subscribed length code", 0x0006, Concat(Concat(lit, over64), Concat(flat, tail))},
      {"incomplete length code", 0x0004, Concat(Concat(lit, under64), Concat(flat, tail))},
      {"incomplete distance code", 0x0006, Concat(Concat(lit, flat), Concat(under64, tail))},
      {"distance code one 16-bit code short", 0x0002, Concat(flat, Concat(almost, tail))},
      {"over-subscribed distance code, plain literals", 0x0000, Concat(flat, Concat(over64, tail))},
      {"short length list after the literal code", 0x0006, Concat(lit, TBytes{0x02, 0xF5, 0xF5, 0xF5})},
      {"short distance list", 0x0002, Concat(flat, TBytes{0x00, 0xF5, 0xFF, 0xFF})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDecodeRun run = RunExplode(c.Stream, 1000, c.Flags);
    EXPECT_EQ(run.Result, UZ_ARCHIVE_ERROR) << UnzipResultName(run.Result);
    EXPECT_TRUE(run.Output.empty());
    ExpectClean(run);
  }
}

TEST_F(ExplodeTest, TableAllocationFailuresReleaseEverything) {
  TImplodeOptions o{true, true};
  TBytes stream = Implode(WordText(5000, 6), o);
  uint32_t allocations = 0;
  {
    TDecodeRun run = RunExplode(stream, 5000, ImplodeFlags(o), [] { SeamReset(); });
    ASSERT_EQ(run.Result, UZ_OK);
    allocations = SeamCallCount(TSeamOp::Alloc);
    ASSERT_GE(allocations, 3u) << "at least one table per code set";
  }
  for (uint32_t nth = 1; nth <= allocations; ++nth) {
    SCOPED_TRACE(nth);
    TDecodeRun run = RunExplode(stream, 5000, ImplodeFlags(o), [nth] {
      SeamReset();
      SeamInjectFault(TSeamOp::Alloc, nth, ErrNotEnoughMemory);
    });
    EXPECT_EQ(run.Result, UZ_ARCHIVE_ERROR);
    EXPECT_TRUE(run.Output.empty());
    ExpectClean(run);
  }
}

// BuildHuft never leaves an invalid entry in explode's complete code sets, so the loops' own check is
// reached here with tables made by hand.
TEST_F(ExplodeTest, InvalidCodeEndsTheLoopWithoutWritingThePartialWindow) {
  // Indexed by the inverted stream bits. Root, 2 bits: 'A', a link to the 1-bit sub-table, invalid,
  // 'A'. Sub-table: 'B', invalid.
  THuftEntry sub[2] = {{HuftOpLiteral, 1, 'B', nullptr}, {HuftOpInvalid, 1, 'B', nullptr}};
  THuftEntry literal[4] = {{HuftOpLiteral, 2, 'A', nullptr},
                           {17, 2, 0, sub},
                           {HuftOpInvalid, 2, 'A', nullptr},
                           {HuftOpLiteral, 2, 'A', nullptr}};
  THuftEntry length[1] = {{0, 0, 3, nullptr}};
  THuftEntry distance[1] = {{0, 0, 1, nullptr}};
  struct TStep {
    uint32_t Root;
    int Sub;  // -1: no sub-table step
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    int32_t Result;
    TBytes Output;
  };
  const TCase cases[] = {
      {"valid codes", {{0, -1}, {1, 0}, {3, -1}}, UZ_OK, TextBytes("ABA")},
      {"invalid root entry", {{0, -1}, {3, -1}, {2, -1}}, UZ_ARCHIVE_ERROR, {}},
      {"invalid sub-table entry", {{0, -1}, {1, 1}}, UZ_ARCHIVE_ERROR, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitWriter bits;
    for (const TStep& step : c.Steps) {
      bits.Put(1, 1);                               // literal
      bits.Put(~step.Root & 3u, 2);                 //   root index, inverted
      if (step.Sub >= 0) bits.Put(~static_cast<uint32_t>(step.Sub) & 1u, 1);  // sub-table index
    }
    TDecodeInput input;
    input.Data = bits.Bytes();
    input.UncompressedSize = 3;
    TDecodeRun run = RunDecoder([&] { return ExplodeCoded8K(literal, length, distance, 2, 0, 0); }, input);
    EXPECT_EQ(run.Result, c.Result) << UnzipResultName(run.Result);
    // A failed walk leaves the partial window unwritten, the literals decoded before it included.
    EXPECT_EQ(run.Output, c.Output);
  }
}

// ---------------------------------------------------------------------------------------------
// Write failures, aborts and exhausted input through the seam

TEST_F(ExplodeTest, WriteFailuresStopDecoding) {
  TImplodeOptions o{false, true};
  TBytes data = MixedBytes(100000, 8);
  TBytes stream = Implode(data, o);
  struct TCase {
    const char* Name;
    uint32_t Nth;
    uint32_t Status;
    int64_t Short;
    size_t Written;
  };
  const TCase cases[] = {
      {"first full window fails", 1, ErrDiskFull, -1, 0},
      {"first full window short", 1, 0, 1000, 1000},
      {"third full window fails", 3, ErrWriteFault, -1, 65536},
      {"closing flush fails", 4, ErrDiskFull, -1, 98304},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDecodeRun run = RunExplode(stream, static_cast<int32_t>(data.size()), ImplodeFlags(o), [&c] {
      SeamReset();
      SeamInjectFault(TSeamOp::Write, c.Nth, c.Status, c.Short);
    });
    EXPECT_EQ(run.Result, UZ_WRITE_ERROR) << UnzipResultName(run.Result);
    EXPECT_EQ(SeamCallCount(TSeamOp::Write), c.Nth) << "no write after the failed one";
    ASSERT_EQ(run.Output.size(), c.Written);
    EXPECT_TRUE(std::equal(run.Output.begin(), run.Output.end(), data.begin()));
    ExpectClean(run);
  }
}

TEST_F(ExplodeTest, AbortStopsAtTheTopOfTheLoopWithoutWritingThePartialWindow) {
  TImplodeOptions o{true, false};
  // Zeros compress so well that the first 2048-byte block decodes to several full windows; the key
  // is polled when the second block is read, as the percentage first changes then.
  TBytes data = Concat(TBytes(400000, 0), PseudoRandomBytes(20000, 9));
  TBytes stream = Implode(data, o);
  ASSERT_GT(stream.size(), 4096u);
  TDecodeRun run = RunExplode(stream, static_cast<int32_t>(data.size()), ImplodeFlags(o), [] {
    SeamReset();
    SeamSetKeyDown(EscapeKey, true);
    UnzipState.ProgressId = EscapeKey;
  });
  EXPECT_EQ(run.Result, UZ_USER_ABORT) << UnzipResultName(run.Result);
  EXPECT_GT(run.Output.size(), 0u);
  EXPECT_EQ(run.Output.size() % SlideSize, 0u) << "only full windows are written";
  EXPECT_LT(run.Output.size(), data.size());
  EXPECT_TRUE(std::equal(run.Output.begin(), run.Output.end(), data.begin()));
  ExpectClean(run);
}

TEST_F(ExplodeTest, AbortTakesPrecedenceOverExhaustedInput) {
  // The stream ends early: the refill after its last byte finds the end of the file. With the key
  // held, the same refill's progress report (the percentage moves from 0 to 100) asks for the abort.
  TImplodeOptions o{true, true};
  TBytes data = WordText(3000, 10);
  TBytes stream = Implode(data, o);
  for (bool keyHeld : {false, true}) {
    SCOPED_TRACE(keyHeld ? "key held" : "no key");
    TDecodeRun run = RunExplode(
        stream, static_cast<int32_t>(data.size()) + 5000, ImplodeFlags(o),
        [keyHeld] {
          SeamReset();
          UnzipState.ProgressId = EscapeKey;
          if (keyHeld) SeamSetKeyDown(EscapeKey, true);
        },
        {});
    if (keyHeld) {
      EXPECT_EQ(run.Result, UZ_USER_ABORT) << UnzipResultName(run.Result);
      EXPECT_TRUE(run.Output.empty());
    } else {
      // The partial window is written before the read error is reported.
      EXPECT_EQ(run.Result, UZ_READ_ERROR) << UnzipResultName(run.Result);
      ASSERT_GE(run.Output.size(), data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), run.Output.begin()));
    }
    ExpectClean(run);
  }
}

TEST_F(ExplodeTest, CutStreamWritesWhatItDecodedAndReportsTheReadError) {
  for (const TImplodeOptions& o : AllOptions) {
    SCOPED_TRACE(OptionsName(o));
    TBytes data = MixedBytes(60000, 13);
    TBytes stream = Implode(data, o);
    stream.resize(stream.size() / 2);
    TDecodeRun run = RunExplode(stream, static_cast<int32_t>(data.size()), ImplodeFlags(o), {}, {});
    EXPECT_EQ(run.Result, UZ_READ_ERROR) << UnzipResultName(run.Result);
    ASSERT_GT(run.Output.size(), 20000u);
    EXPECT_TRUE(std::equal(run.Output.begin(), run.Output.begin() + 20000, data.begin()));
    ExpectClean(run);
  }
}

TEST_F(ExplodeTest, UnknownSizesDecodeUntilTheArchiveEnds) {
  // Without sizes nothing marks the end: the bytes after the data are decoded too, until the end of
  // the file sets InputExhausted.
  TImplodeOptions o{true, true};
  TBytes data = WordText(5000, 14);
  TDecodeInput input;
  input.Data = Implode(data, o);
  input.Trailer = PseudoRandomBytes(3000, 15);
  input.CompressedSize = UnknownSize;
  input.UncompressedSize = UnknownSize;
  input.Flags = ImplodeFlags(o);
  TDecodeRun run = RunDecoder([] { return Explode(); }, input);
  EXPECT_EQ(run.Result, UZ_READ_ERROR) << UnzipResultName(run.Result);
  ASSERT_GT(run.Output.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), run.Output.begin()));
  ExpectClean(run);
}

// ---------------------------------------------------------------------------------------------
// Through the entry driver

TEST_F(ExplodeTest, ImplodedEntriesExtractThroughTheDriver) {
  struct TCase {
    const char* Name;
    TImplodeOptions Options;
    TBytes Stream;
    TBytes Content;     // what the entry's CRC and size describe
    int32_t Result;
  };
  const TBytes text = WordText(70000, 21), mixed = MixedBytes(40000, 22);
  std::vector<TCase> cases;
  for (const TImplodeOptions& o : AllOptions)
    cases.push_back({"round trip", o, Implode(Concat(text, mixed), o), Concat(text, mixed), UZ_OK});
  {
    // The last match runs 90 bytes past the declared size: the driver holds the output to the size.
    TImplodeOptions o{true, true};
    cases.push_back({"last match past the declared size", o,
                     ImplodeTokens({ImplodeLiteral('a'), ImplodeMatch(1, 100)}, o, FlatImplodeCodes()),
                     TBytes(11, 'a'), UZ_ARCHIVE_ERROR});
  }
  {
    TImplodeOptions o{false, false};
    std::vector<TImplodeToken> tokens = ImplodeParse(text, o);
    TImplodeCodes codes = ImplodeCodesFor(tokens, o);
    codes.Length.assign(64, 7);  // half of the 7-bit codes unused: an incomplete code
    cases.push_back({"incomplete length code", o, ImplodeTokens(tokens, o, codes), text, UZ_ARCHIVE_ERROR});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + ", " + OptionsName(c.Options));
    TScratch scratch;
    TZipBuilder zip;
    TZipSpecEntry e;
    e.Name = "OUT.BIN";
    e.Method = 6;
    e.Flags = ImplodeFlags(c.Options);
    e.Data = c.Stream;
    e.Crc = ReferenceCrc32(c.Content);
    e.UncompressedSize = static_cast<uint32_t>(c.Content.size());
    zip.Entries.push_back(e);
    WriteFileBytes(scratch.Path("A.ZIP"), zip.Build());
    int blocks = SeamLiveBlocks(), files = SeamOpenFiles();
    int32_t result = UnzipEntry(scratch.Path("A.ZIP").c_str(), scratch.Path("OUT.BIN").c_str(), 0, 0, 0, 0);
    EXPECT_EQ(result, c.Result) << UnzipResultName(result);
    if (c.Result == UZ_OK) {
      EXPECT_TRUE(ReadFileBytes(scratch.Path("OUT.BIN")) == c.Content);
    } else {
      EXPECT_FALSE(PathExists(scratch.Path("OUT.BIN"))) << "the output of a failed entry is erased";
    }
    EXPECT_EQ(SeamLiveBlocks(), blocks);
    EXPECT_EQ(SeamOpenFiles(), files);
  }
}

// ---------------------------------------------------------------------------------------------
// Imploded archives among the fixtures

struct TZipMember {
  int Index;
  std::string Name;
  uint16_t Method, Flags;
  uint32_t Crc, CompressedSize, UncompressedSize;
  size_t DataOffset;
};

uint32_t Le16(const TBytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t Le32(const TBytes& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

// The entries of a well-formed archive, from its central directory and local headers.
std::vector<TZipMember> ReadMembers(const TBytes& zip) {
  std::vector<TZipMember> members;
  size_t end = zip.size() >= 22 ? zip.size() - 22 : 0;
  while (end > 0 && Le32(zip, end) != 0x06054B50) --end;
  if (Le32(zip, end) != 0x06054B50) return members;
  size_t count = Le16(zip, end + 10), at = Le32(zip, end + 16);
  for (size_t i = 0; i < count && at + 46 <= zip.size() && Le32(zip, at) == 0x02014B50; ++i) {
    TZipMember m;
    m.Index = static_cast<int>(i);
    m.Method = static_cast<uint16_t>(Le16(zip, at + 10));
    m.Crc = Le32(zip, at + 16);
    m.CompressedSize = Le32(zip, at + 20);
    m.UncompressedSize = Le32(zip, at + 24);
    size_t nameLength = Le16(zip, at + 28);
    m.Name.assign(zip.begin() + static_cast<ptrdiff_t>(at + 46), zip.begin() + static_cast<ptrdiff_t>(at + 46 + nameLength));
    size_t local = Le32(zip, at + 42);
    m.Flags = static_cast<uint16_t>(Le16(zip, local + 6));
    m.DataOffset = local + 30 + Le16(zip, local + 26) + Le16(zip, local + 28);
    members.push_back(m);
    at += 46 + nameLength + Le16(zip, at + 30) + Le16(zip, at + 32);
  }
  return members;
}

TEST_F(ExplodeTest, ExtractsTheImplodedFixtures) {
  struct TArchive {
    const char* Name;
    bool Copied;      // in tests/data (permissive licence); else read from the shared fixtures
    int Imploded;     // imploded entries it holds
  };
  const TArchive archives[] = {
      {"commons-compress__imploding-4Kdict-2trees.zip", true, 1},
      {"commons-compress__imploding-8Kdict-3trees.zip", true, 1},
      {"commons-compress__lorem-ipsum-implode.zip", true, 1},
      {"commons-compress__moby-imploded.zip", true, 134},
      {"zip2__implode.zip", true, 1},
      {"sharpcompress__Zip.implode.zip", true, 2},
      {"defacto2-archive__PKZ110EI.ZIP", false, 7},
      {"defacto2-archive__HWIMPODE.ZIP", false, 3},
      {"defacto2-server__IMPLODE.ZIP", false, 5},
  };
  std::map<std::pair<std::string, int>, std::string> sha256;
  for (const TExpectedEntry& e : ReadExpectedFixtures()) sha256[{e.Archive, e.Index}] = e.Sha256;
  int skipped = 0;
  for (const TArchive& a : archives) {
    SCOPED_TRACE(a.Name);
    std::string folder = a.Copied ? SourceDataFolder() : FixturesFolder();
    TBytes zip;
    if (folder.empty() || !ReadFileBytes(folder + (a.Copied ? "" : "legacy/") + a.Name, &zip)) {
      ASSERT_FALSE(a.Copied) << "missing from tests/data";
      ++skipped;
      continue;
    }
    int imploded = 0;
    for (const TZipMember& m : ReadMembers(zip)) {
      if (m.Method != 6) continue;
      SCOPED_TRACE(m.Name);
      ++imploded;
      TDecodeInput input;
      input.Data.assign(zip.begin() + static_cast<ptrdiff_t>(m.DataOffset),
                        zip.begin() + static_cast<ptrdiff_t>(m.DataOffset + m.CompressedSize));
      input.Trailer.assign(zip.begin() + static_cast<ptrdiff_t>(m.DataOffset + m.CompressedSize), zip.end());
      input.UncompressedSize = static_cast<int32_t>(m.UncompressedSize);
      input.Flags = m.Flags;
      TDecodeRun run = RunDecoder([] { return Explode(); }, input);
      ASSERT_EQ(run.Result, UZ_OK) << UnzipResultName(run.Result);
      EXPECT_EQ(run.Output.size(), m.UncompressedSize);
      EXPECT_EQ(run.Crc, m.Crc);
      auto expected = sha256.find({std::string("legacy/") + a.Name, m.Index});
      if (expected != sha256.end()) {
        EXPECT_EQ(Sha256Hex(run.Output), expected->second);
      }
      ExpectClean(run);
    }
    EXPECT_EQ(imploded, a.Imploded);
  }
  if (skipped) GTEST_SKIP() << skipped << " GPL fixture archives absent (shared fixtures folder not found)";
}

}  // namespace

// Words against bytes: the fast path's output, result and bit state equal the careful path's, in
// every window and literal mode, on sound streams and on the same streams with bits flipped (codes
// go invalid, sizes disagree, lookups reach past where decoding stops), for a size that ends inside
// the data too.
TEST_F(ExplodeTest, WordReadingGivesWhatByteReadingGives) {
  auto decode = [](const TBytes& stream, int32_t size, uint16_t flags, bool fast) {
    SetExplodeFastPath(fast);
    const TDecodeRun run = RunExplode(stream, size, flags);
    SetExplodeFastPath(true);
    return run;
  };
  // Codes fitted to mixed data in every mode; and data mostly of noise, whose literals take a
  // flag and 8 bits each (with a flat literal code, as incompressible data gets, or plain), which
  // the fast path takes several at once.
  const TBytes mixed = MixedBytes(60000, 41);
  const TBytes noisy = Concat(PseudoRandomBytes(40000, 42), MixedBytes(20000, 43));
  struct TCase {
    TImplodeOptions Options;
    bool Flat;
    const TBytes& Data;
  };
  std::vector<TCase> cases;
  for (const TImplodeOptions& o : AllOptions) cases.push_back({o, false, mixed});
  for (const TImplodeOptions& o : AllOptions) cases.push_back({o, o.LiteralCode, noisy});
  uint32_t seed = 5;
  for (const TCase& c : cases) {
    const TImplodeOptions& o = c.Options;
    const TBytes& data = c.Data;
    const TBytes sound = c.Flat ? ImplodeTokens(ImplodeParse(data, o), o, FlatImplodeCodes()) : Implode(data, o);
    for (int damage = 0; damage <= 8; ++damage) {
      SCOPED_TRACE(testing::Message() << OptionsName(o) << (&data == &noisy ? ", noisy data" : ", mixed data")
                                      << (c.Flat ? ", flat codes, " : ", ") << damage << " bits flipped");
      TBytes stream = sound;
      for (int i = 0; i < damage; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Past the code-length lists, which the byte reader alone reads.
        const size_t bit = 8 * 300 + (seed >> 4) % ((stream.size() - 300) * 8);
        stream[bit / 8] = static_cast<uint8_t>(stream[bit / 8] ^ (1u << (bit % 8)));
      }
      for (int32_t size : {static_cast<int32_t>(data.size()), 30000}) {
        const TDecodeRun fast = decode(stream, size, ImplodeFlags(o), true);
        const TDecodeRun careful = decode(stream, size, ImplodeFlags(o), false);
        if (damage == 0 && size == static_cast<int32_t>(data.size())) {
          EXPECT_TRUE(fast.Output == data);
        }
        ExpectSameDecode(fast, careful);
      }
    }
  }
}

// A failed window write ends both paths with the same registers: the byte reader keeps the bits of
// the symbol whose byte could not be written (a plain literal's 8 bits stay loaded), and the word
// reader must hand back the same. Mostly noise, so that the symbols that fill windows are literals.
TEST_F(ExplodeTest, FailedWritesLeaveBothPathsInTheSameState) {
  const TBytes noisy = Concat(PseudoRandomBytes(90000, 44), MixedBytes(30000, 45));
  for (const TImplodeOptions& o : AllOptions) {
    const TBytes stream = Implode(noisy, o);
    for (uint32_t nth : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << OptionsName(o) << ", write " << nth << " fails");
      auto decode = [&](bool fast) {
        SetExplodeFastPath(fast);
        const TDecodeRun run = RunExplode(stream, static_cast<int32_t>(noisy.size()), ImplodeFlags(o), [nth] {
          SeamReset();
          SeamInjectFault(TSeamOp::Write, nth, ErrDiskFull);
        });
        SetExplodeFastPath(true);
        return run;
      };
      const TDecodeRun fast = decode(true);
      const TDecodeRun careful = decode(false);
      EXPECT_EQ(careful.Result, UZ_WRITE_ERROR) << UnzipResultName(careful.Result);
      ExpectSameDecode(fast, careful);
    }
  }
}

// Random literals and matches of every reach: short distances (the copies' overlapping cases),
// distances that reach before the start of the output (zeros, from a window that holds another
// entry's bytes), long ones, matches that run into the window's end and sources in the previous
// window. Each path must give the bytes of a byte-at-a-time model.
TEST_F(ExplodeTest, MatchesOfEveryReachGiveTheModelsBytesOnBothPaths) {
  auto decode = [](const TBytes& stream, int32_t size, uint16_t flags, bool fast) {
    SetExplodeFastPath(fast);
    const TDecodeRun run =
        RunExplode(stream, size, flags, [] { std::memset(UnzipState.Slide, 0xA5, SlideSize); });
    SetExplodeFastPath(true);
    return run;
  };
  uint32_t seed = 77;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (const TImplodeOptions& o : AllOptions) {
    SCOPED_TRACE(OptionsName(o));
    const uint32_t maxDistance = ImplodeMaxDistance(o);
    const uint32_t minLength = ImplodeMinLength(o);
    const uint32_t maxLength = ImplodeMaxLength(o);
    std::vector<TImplodeToken> tokens;
    TBytes expected;
    while (expected.size() < 70000) {
      if (next(3) == 0) {
        const uint8_t byte = static_cast<uint8_t>(next(256));
        tokens.push_back(ImplodeLiteral(byte));
        expected.push_back(byte);
        continue;
      }
      const uint32_t reach = next(4);
      const uint32_t distance = reach == 0   ? 1 + next(20)
                                : reach == 1 ? 1 + next(200)
                                             : 1 + next(maxDistance);
      const uint32_t length = next(8) == 0 ? minLength + next(maxLength - minLength + 1) : minLength + next(16);
      tokens.push_back(ImplodeMatch(static_cast<uint16_t>(distance), static_cast<uint16_t>(length)));
      for (uint32_t i = 0; i < length; ++i) {
        const size_t at = expected.size();
        expected.push_back(at >= distance ? expected[at - distance] : 0);
      }
    }
    const TBytes stream = ImplodeTokens(tokens, o, ImplodeCodesFor(tokens, o));
    const int32_t size = static_cast<int32_t>(expected.size());
    for (bool fast : {true, false}) {
      SCOPED_TRACE(fast ? "fast path" : "careful path");
      const TDecodeRun run = decode(stream, size, ImplodeFlags(o), fast);
      EXPECT_EQ(run.Result, UZ_OK) << UnzipResultName(run.Result);
      EXPECT_TRUE(run.Output == expected);
      ExpectClean(run);
    }
  }
}

// Literals alone, each of 9 bits (a flat literal code, or plain literals), after a first match of
// each length from the shortest up, so that the fast path's steps of several literals at once meet
// the window's end and the entry's end at every offset. Each path must give the model's bytes.
TEST_F(ExplodeTest, FlatLiteralsStopAtTheWindowsEndAndTheEntrysEnd) {
  const TBytes noise = PseudoRandomBytes(70000, 9);
  for (const TImplodeOptions& o : {TImplodeOptions{true, true}, TImplodeOptions{true, false}}) {
    for (uint32_t lead = 0; lead < 10; ++lead) {
      SCOPED_TRACE(testing::Message() << OptionsName(o) << ", first match of " << lead);
      std::vector<TImplodeToken> tokens;
      TBytes expected;
      if (lead != 0) {
        // From before the start of the output: zeros.
        const uint32_t length = ImplodeMinLength(o) + lead - 1;
        tokens.push_back(ImplodeMatch(1, static_cast<uint16_t>(length)));
        expected.resize(length, 0);
      }
      const std::vector<TImplodeToken> literals = Literals(noise);
      tokens.insert(tokens.end(), literals.begin(), literals.end());
      expected.insert(expected.end(), noise.begin(), noise.end());
      const TBytes stream = ImplodeTokens(tokens, o, FlatImplodeCodes());
      // An entry that ends within the stream's literals, at a different offset for each lead.
      expected.resize(expected.size() - lead * 7);
      for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast path" : "careful path");
        SetExplodeFastPath(fast);
        const TDecodeRun run = RunExplode(stream, static_cast<int32_t>(expected.size()), ImplodeFlags(o));
        SetExplodeFastPath(true);
        EXPECT_EQ(run.Result, UZ_OK) << UnzipResultName(run.Result);
        EXPECT_TRUE(run.Output == expected) << "output differs (" << run.Output.size() << " bytes)";
        ExpectClean(run);
      }
    }
  }
}
