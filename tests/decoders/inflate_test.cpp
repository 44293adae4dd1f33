// Inflate: streams made by Python's zlib, crafted blocks for the header and window cases, damaged and
// cut-off streams, failures injected through the seam, data descriptors and the shared fixtures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/zip_catalogue.h"
#include "decoders/inflate.h"
#include "engine/unzip_entry.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/support/bit_writer.h"
#include "tests/support/decoder_harness.h"
#include "tests/support/canonical_codes.h"
#include "tests/support/test_support.h"

namespace {

// An inflate run with the writes it made (the reader state is in Run.Reader).
struct TInflateRun {
  TDecodeRun Run;
  uint32_t Writes = 0;
};

TInflateRun RunInflate(const TDecodeInput& input, const std::function<void()>& arm = {}, bool fast = true) {
  TInflateRun r;
  uint32_t writesBefore = 0;
  r.Run = RunDecoderPath(
      SetInflateFastPath, fast,
      [&] {
        const int32_t result = Inflate();
        r.Writes = SeamCallCount(TSeamOp::Write) - writesBefore;
        return result;
      },
      input,
      [&] {
        writesBefore = SeamCallCount(TSeamOp::Write);
        if (arm) arm();
      });
  return r;
}

TBytes FileBytes(const std::string& path) {
  TBytes bytes;
  EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
  return bytes;
}

// ---- Writing deflate blocks ----------------------------------------------------------------------

struct TCode {
  std::vector<uint16_t> Lengths;
  std::vector<uint32_t> Codes;
  explicit TCode(std::vector<uint16_t> lengths) : Lengths(std::move(lengths)), Codes(CanonicalCodes(Lengths)) {}
  void Put(TBitWriter& w, unsigned symbol) const { w.PutCode(Codes.at(symbol), Lengths.at(symbol)); }
};

std::vector<uint16_t> FixedLiteralLengths() {
  std::vector<uint16_t> l(288);
  for (int v = 0; v < 288; ++v) l[v] = static_cast<uint16_t>(v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8);
  return l;
}

const TCode& FixedLiterals() {
  static const TCode code(FixedLiteralLengths());
  return code;
}
const TCode& FixedDistances() {
  static const TCode code(std::vector<uint16_t>(32, 5));
  return code;
}

// A length/distance pair in the given codes; symbols by the deflate tables.
void PutMatch(TBitWriter& w, const TCode& literals, const TCode& distances, unsigned length, unsigned distance) {
  unsigned ls = 28;
  if (length != 258)
    while (ls > 0 && DeflateLengthBase[ls] > length) --ls;
  if (length != 258 && ls == 28) ls = 27;  // 258 only through symbol 285
  literals.Put(w, 257 + ls);
  w.Put(length - DeflateLengthBase[ls], DeflateLengthExtra[ls]);
  unsigned ds = 29;
  while (DeflateDistBase[ds] > distance) --ds;
  distances.Put(w, ds);
  w.Put(distance - DeflateDistBase[ds], DeflateDistExtra[ds]);
}

// One operation of an LZ77 program: a literal byte, or a match when Length is not 0.
struct TOp {
  uint8_t Literal;
  unsigned Length;
  unsigned Distance;
};
TOp Lit(uint8_t b) { return {b, 0, 0}; }
TOp Match(unsigned length, unsigned distance) { return {0, length, distance}; }

// What the program yields: a match reaching before the first byte reads zeros, as the zero-filled
// window holds there.
void Apply(TBytes& out, const std::vector<TOp>& ops) {
  for (const TOp& op : ops) {
    if (!op.Length) {
      out.push_back(op.Literal);
      continue;
    }
    for (unsigned i = 0; i < op.Length; ++i) {
      const int64_t from = static_cast<int64_t>(out.size()) - op.Distance;
      out.push_back(from < 0 ? 0 : out[static_cast<size_t>(from)]);
    }
  }
}

void PutOps(TBitWriter& w, const TCode& literals, const TCode& distances, const std::vector<TOp>& ops) {
  for (const TOp& op : ops) {
    if (op.Length)
      PutMatch(w, literals, distances, op.Length, op.Distance);
    else
      literals.Put(w, op.Literal);
  }
}

void PutFixedBlock(TBitWriter& w, bool last, const std::vector<TOp>& ops) {
  w.Put(last, 1);
  w.Put(1, 2);
  PutOps(w, FixedLiterals(), FixedDistances(), ops);
  FixedLiterals().Put(w, 256);
}

void PutStoredBlock(TBitWriter& w, bool last, const TBytes& bytes) {
  w.Put(last, 1);
  w.Put(0, 2);
  w.Align();
  w.Put(static_cast<uint32_t>(bytes.size()), 16);
  w.Put(static_cast<uint32_t>(~bytes.size()) & 0xFFFFu, 16);
  for (uint8_t b : bytes) w.PutByte(b);
}

// The code-length code used by the crafted dynamic headers: complete, 4 bits for 0..9 and 16..18,
// 5 bits for 10..15, all 19 lengths sent.
const TCode& CodeLengthCode() {
  static const TCode code([] {
    std::vector<uint16_t> l(19, 4);
    for (int s = 10; s <= 15; ++s) l[s] = 5;
    return l;
  }());
  return code;
}

// One code-length symbol with its repeat bits.
struct TClSymbol {
  unsigned Symbol;
  unsigned Extra = 0;
};

std::vector<TClSymbol> Plain(const std::vector<uint16_t>& lengths) {
  std::vector<TClSymbol> s;
  for (uint16_t l : lengths) s.push_back({l});
  return s;
}

// A dynamic block header: nl and nd as given, the code-length code above, then the symbols.
void PutDynamicHeader(TBitWriter& w, bool last, unsigned nl, unsigned nd, const std::vector<TClSymbol>& symbols,
                      const std::vector<uint16_t>& clLengths = CodeLengthCode().Lengths) {
  w.Put(last, 1);
  w.Put(2, 2);
  w.Put(nl - 257, 5);
  w.Put(nd - 1, 5);
  w.Put(19 - 4, 4);
  for (unsigned j = 0; j < 19; ++j) w.Put(clLengths[CodeLengthOrder[j]], 3);
  const TCode cl(clLengths);
  for (const TClSymbol& s : symbols) {
    cl.Put(w, s.Symbol);
    if (s.Symbol == 16) w.Put(s.Extra, 2);
    if (s.Symbol == 17) w.Put(s.Extra, 3);
    if (s.Symbol == 18) w.Put(s.Extra, 7);
  }
}

std::vector<uint16_t> Concat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A complete literal/length code over nl symbols (257..288): 512 - nl codes of 8 bits, the rest 9.
std::vector<uint16_t> CompleteLiteralLengths(unsigned nl) {
  std::vector<uint16_t> l(nl, 9);
  for (unsigned v = 0; v < 512 - nl; ++v) l[v] = 8;
  return l;
}

std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }

class InflateTest : public testing::Test {
 protected:
  void SetUp() override { SeamReset(); }
  void TearDown() override { SeamReset(); }

  // Runs the stream through both paths of the code loop, the fast one in each of its builds that
  // the processor runs (32- and 64-bit accumulator, with and without BMI2), and checks that they
  // agree on everything observable; returns the fast path's run in the build that runs by default.
  static TInflateRun Both(const TDecodeInput& input, const std::function<void()>& arm = {}) {
    SeamReset();
    const TInflateRun plain = RunInflate(input, arm, false);
    auto agrees = [&plain](const TInflateRun& fast) {
      EXPECT_EQ(fast.Run.Result, plain.Run.Result);
      EXPECT_TRUE(fast.Run.Output == plain.Run.Output);
      EXPECT_EQ(fast.Run.Reader, plain.Run.Reader);
      EXPECT_EQ(fast.Writes, plain.Writes);
      EXPECT_EQ(fast.Run.LeakedBlocks, 0);
      EXPECT_EQ(fast.Run.LeakedFiles, 0);
    };
    SeamReset();
    const TInflateRun byDefault = RunInflate(input, arm, true);
    agrees(byDefault);
    for (const uint32_t accumulatorBits : {32u, 64u}) {
      for (const bool bmi2 : {false, true}) {
        // The wide tables, which the builds that have them take only for large entries, also for
        // every block of these small streams.
        for (const bool wideAlways : {false, true}) {
          if (!SetInflateFastBuild(accumulatorBits, bmi2)) continue;
          if (wideAlways && !SetInflateWideRoots(true)) continue;
          SCOPED_TRACE(testing::Message() << "fast path, " << accumulatorBits << "-bit accumulator"
                                          << (bmi2 ? ", BMI2" : "") << (wideAlways ? ", wide tables" : ""));
          SeamReset();
          const TInflateRun fast = RunInflate(input, arm, true);
          ResetInflateFastBuild();
          agrees(fast);
        }
      }
    }
    return byDefault;
  }
  // Leaves bytes of something else in the window the decoder is handed, as the heap gives it: a
  // match before the first byte must read zeros all the same.
  static void StaleWindow() { std::memset(UnzipState.Slide, 0xA5, SlideBlockSize); }
  static TDecodeInput Input(const TBytes& data) {
    TDecodeInput input;
    input.Data = data;
    return input;
  }
  static TInflateRun Both(const TBytes& data) {
    TDecodeInput input;
    input.Data = data;
    return Both(input);
  }
};

// ---- Streams made by zlib --------------------------------------------------------------------------

struct TStreamRow {
  std::string Stream, Expected, Note;
};

std::vector<TStreamRow> StreamRows() {
  std::vector<TStreamRow> rows;
  TBytes manifest;
  if (!ReadFileBytes(TestDataFolder() + "inflate_streams.tsv", &manifest)) return rows;
  std::istringstream lines(Text(manifest));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    TStreamRow row;
    std::getline(fields, row.Stream, '\t');
    std::getline(fields, row.Expected, '\t');
    std::getline(fields, row.Note);
    rows.push_back(row);
  }
  return rows;
}

TEST_F(InflateTest, ZlibStreamsDecodeByteForByte) {
  const std::string folder = TestDataFolder();
  const std::vector<TStreamRow> rows = StreamRows();
  ASSERT_GT(rows.size(), 150u) << "generated data missing in " << folder;
  for (const TStreamRow& row : rows) {
    SCOPED_TRACE(row.Stream + " (" + row.Note + ")");
    TDecodeInput input;
    input.Data = FileBytes(folder + row.Stream);
    input.Trailer = {0x50, 0x4B, 0x07, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};  // what follows in an archive
    const TBytes want = FileBytes(folder + row.Expected);
    const TInflateRun r = Both(input);
    ASSERT_EQ(r.Run.Result, UZ_OK);
    ASSERT_EQ(r.Run.Output.size(), want.size());
    EXPECT_TRUE(r.Run.Output == want);
    EXPECT_EQ(r.Run.Crc, ReferenceCrc32(want));
    EXPECT_EQ(r.Writes, want.size() / SlideSize + 1) << "one write per full window and the final one";
  }
}

TEST_F(InflateTest, StreamOfExactlyOneWindowFlushesItThenZeroBytes) {
  const std::string folder = TestDataFolder();
  for (const char* name : {"window_l6.deflate", "window_l0.deflate", "window_fixed_l1.deflate"}) {
    SCOPED_TRACE(name);
    const TInflateRun r = Both(FileBytes(folder + name));
    EXPECT_EQ(r.Run.Result, UZ_OK);
    EXPECT_EQ(r.Run.Output.size(), 32768u);
    EXPECT_EQ(r.Writes, 2u);
  }
}

// ---- Block headers and stored blocks --------------------------------------------------------------

TEST_F(InflateTest, EmptyFinalStoredBlockIsTheWholeStream) {
  TBitWriter w;
  PutStoredBlock(w, true, {});
  const TInflateRun r = Both(w.Bytes());
  EXPECT_EQ(r.Run.Result, UZ_OK);
  EXPECT_TRUE(r.Run.Output.empty());
  EXPECT_EQ(r.Writes, 1u) << "the final flush of 0 bytes";
  EXPECT_EQ(r.Run.Crc, 0u);
}

TEST_F(InflateTest, StoredBlockStartingMidByteDropsTheRestOfThatByte) {
  TBitWriter w;
  PutFixedBlock(w, false, {Lit('x'), Lit('y')});  // 3 + 8 + 8 + 7 bits: the next block starts at bit 26
  PutStoredBlock(w, false, TextBytes("stored bytes"));
  PutFixedBlock(w, false, {Match(6, 12)});  // "stored" again, reaching back across the block border
  PutStoredBlock(w, true, TextBytes("!"));
  const TInflateRun r = Both(w.Bytes());
  EXPECT_EQ(r.Run.Result, UZ_OK);
  EXPECT_EQ(Text(r.Run.Output), "xystored bytesstored!");
}

TEST_F(InflateTest, MalformedBlockHeadersAreArchiveErrors) {
  struct TCase {
    const char* Name;
    std::function<void(TBitWriter&)> Write;
  };
  const TCase cases[] = {
      {"block type 3", [](TBitWriter& w) { w.Put(1, 1), w.Put(3, 2); }},
      {"stored length does not match its complement",
       [](TBitWriter& w) {
         w.Put(1, 1), w.Put(0, 2), w.Align();
         w.Put(5, 16);
         w.Put(0xFFFB, 16);  // the complement of 4
         for (int i = 0; i < 5; ++i) w.PutByte('s');
       }},
      {"type 3 after a good block",
       [](TBitWriter& w) {
         PutStoredBlock(w, false, TextBytes("ok"));
         w.Put(1, 1), w.Put(3, 2);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitWriter w;
    c.Write(w);
    w.Put(0, 32);
    const TInflateRun r = Both(w.Bytes());
    EXPECT_EQ(r.Run.Result, UZ_ARCHIVE_ERROR);
    EXPECT_TRUE(r.Run.Output.empty()) << "nothing is flushed after a failure";
  }
}

// ---- Codes that must not be used ------------------------------------------------------------------

TEST_F(InflateTest, InvalidSymbolsInFixedAndDynamicBlocksAreArchiveErrors) {
  // A dynamic block with nl = 288 and nd = 32: both codes complete; only the use of symbols 286,
  // 287, 30 or 31 fails.
  const std::vector<uint16_t> lit288 = CompleteLiteralLengths(288);
  const TCode dynLit(lit288), dynDist(std::vector<uint16_t>(32, 5));
  auto dynamicBlock = [&](TBitWriter& w, const std::function<void(TBitWriter&)>& body) {
    PutDynamicHeader(w, true, 288, 32, Plain(Concat(lit288, std::vector<uint16_t>(32, 5))));
    dynLit.Put(w, 'a');
    body(w);
    dynLit.Put(w, 256);
  };
  auto fixedBlock = [](TBitWriter& w, const std::function<void(TBitWriter&)>& body) {
    w.Put(1, 1), w.Put(1, 2);
    FixedLiterals().Put(w, 'a');
    body(w);
    FixedLiterals().Put(w, 256);
  };
  struct TCase {
    const char* Name;
    std::function<void(TBitWriter&)> Write;
    int32_t Result;
  };
  const TCase cases[] = {
      {"fixed, length 258 at distance 1",
       [&](TBitWriter& w) { fixedBlock(w, [](TBitWriter& b) { PutMatch(b, FixedLiterals(), FixedDistances(), 258, 1); }); },
       UZ_OK},
      {"fixed, symbol 286", [&](TBitWriter& w) { fixedBlock(w, [](TBitWriter& b) { FixedLiterals().Put(b, 286); }); },
       UZ_ARCHIVE_ERROR},
      {"fixed, symbol 287", [&](TBitWriter& w) { fixedBlock(w, [](TBitWriter& b) { FixedLiterals().Put(b, 287); }); },
       UZ_ARCHIVE_ERROR},
      {"fixed, distance 30",
       [&](TBitWriter& w) {
         fixedBlock(w, [](TBitWriter& b) { FixedLiterals().Put(b, 257), FixedDistances().Put(b, 30); });
       },
       UZ_ARCHIVE_ERROR},
      {"fixed, distance 31",
       [&](TBitWriter& w) {
         fixedBlock(w, [](TBitWriter& b) { FixedLiterals().Put(b, 257), FixedDistances().Put(b, 31); });
       },
       UZ_ARCHIVE_ERROR},
      {"dynamic 288/32, length 258 at distance 1",
       [&](TBitWriter& w) { dynamicBlock(w, [&](TBitWriter& b) { PutMatch(b, dynLit, dynDist, 258, 1); }); }, UZ_OK},
      {"dynamic 288/32, symbol 286", [&](TBitWriter& w) { dynamicBlock(w, [&](TBitWriter& b) { dynLit.Put(b, 286); }); },
       UZ_ARCHIVE_ERROR},
      {"dynamic 288/32, symbol 287", [&](TBitWriter& w) { dynamicBlock(w, [&](TBitWriter& b) { dynLit.Put(b, 287); }); },
       UZ_ARCHIVE_ERROR},
      {"dynamic 288/32, distance 30",
       [&](TBitWriter& w) { dynamicBlock(w, [&](TBitWriter& b) { dynLit.Put(b, 257), dynDist.Put(b, 30); }); },
       UZ_ARCHIVE_ERROR},
      {"dynamic 288/32, distance 31",
       [&](TBitWriter& w) { dynamicBlock(w, [&](TBitWriter& b) { dynLit.Put(b, 257), dynDist.Put(b, 31); }); },
       UZ_ARCHIVE_ERROR},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitWriter w;
    c.Write(w);
    w.Put(0, 32);
    const TInflateRun r = Both(w.Bytes());
    EXPECT_EQ(r.Run.Result, c.Result);
    // One byte and 258 copies of it; nothing at all after a failure.
    EXPECT_EQ(Text(r.Run.Output), c.Result == UZ_OK ? std::string(259, 'a') : "");
  }
}

// ---- Dynamic headers ------------------------------------------------------------------------------

TEST_F(InflateTest, DynamicCodesAreAcceptedOrRejectedByCompleteness) {
  const std::vector<uint16_t> lit286 = CompleteLiteralLengths(286);
  using TBody = std::function<void(TBitWriter&, const TCode&, const TCode&)>;
  const TBody literalsOnly = [](TBitWriter& w, const TCode& l, const TCode&) {
    l.Put(w, 'o'), l.Put(w, 'k'), l.Put(w, 256);
  };
  const TBody oneMatch = [](TBitWriter& w, const TCode& l, const TCode& d) {
    l.Put(w, 'z');
    l.Put(w, 257);  // length 3
    d.Put(w, 0);    // distance 1
    l.Put(w, 256);
  };
  const TBody otherOneBitCode = [](TBitWriter& w, const TCode& l, const TCode&) {
    l.Put(w, 'z');
    l.Put(w, 257);
    w.PutCode(1, 1);  // the one-bit distance code that no symbol has
  };
  const TBody lengthWithoutDistanceCode = [](TBitWriter& w, const TCode& l, const TCode&) {
    l.Put(w, 'z');
    l.Put(w, 257);
    w.Put(0xFFFF, 16);
  };
  const TBody nothing = [](TBitWriter&, const TCode&, const TCode&) {};
  std::vector<uint16_t> incompleteLiterals = lit286;
  incompleteLiterals[285] = 0;
  struct TCase {
    const char* Name;
    std::vector<uint16_t> Literals;
    std::vector<uint16_t> Distances;
    TBody Body;
    int32_t Result;
    const char* Output;
  };
  const TCase cases[] = {
      {"incomplete distance code accepted", lit286, {2, 2, 2}, oneMatch, UZ_OK, "zzzz"},
      {"single one-bit distance code accepted", lit286, {1}, oneMatch, UZ_OK, "zzzz"},
      {"the other one-bit distance code is invalid", lit286, {1}, otherOneBitCode, UZ_ARCHIVE_ERROR, ""},
      {"no distance code, literals only", lit286, {0}, literalsOnly, UZ_OK, "ok"},
      {"no distance code, then a length", lit286, {0}, lengthWithoutDistanceCode, UZ_ARCHIVE_ERROR, ""},
      {"over-subscribed distance code", lit286, {1, 1, 1}, nothing, UZ_ARCHIVE_ERROR, ""},
      {"incomplete literal/length code", incompleteLiterals, {2, 2, 2}, nothing, UZ_ARCHIVE_ERROR, ""},
      {"literal/length lengths all 0", std::vector<uint16_t>(286, 0), {2, 2, 2}, nothing, UZ_ARCHIVE_ERROR, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitWriter w;
    PutDynamicHeader(w, true, static_cast<unsigned>(c.Literals.size()), static_cast<unsigned>(c.Distances.size()),
                     Plain(Concat(c.Literals, c.Distances)));
    c.Body(w, TCode(c.Literals), TCode(c.Distances));
    w.Put(0, 32);
    const TInflateRun r = Both(w.Bytes());
    EXPECT_EQ(r.Run.Result, c.Result);
    EXPECT_EQ(Text(r.Run.Output), c.Output);
  }
}

TEST_F(InflateTest, RepeatCodesInTheCodeLengths) {
  const std::vector<uint16_t> lit286 = CompleteLiteralLengths(286);
  const std::vector<uint16_t> oneBitPair = {1, 1};

  // 16 as the very first symbol repeats length 0: symbols 0..2 get no code. 283 codes remain:
  // 229 of 8 bits and 54 of 9 bits complete the code.
  std::vector<uint16_t> firstZero(286, 9);
  firstZero[0] = firstZero[1] = firstZero[2] = 0;
  for (unsigned v = 3; v < 3 + 229; ++v) firstZero[v] = 8;
  std::vector<TClSymbol> firstRepeat = {{16, 0}};
  for (unsigned v = 3; v < 286; ++v) firstRepeat.push_back({firstZero[v]});
  firstRepeat.push_back({1}), firstRepeat.push_back({1});

  // One run of 16 across the border: the last literal lengths (9) continue into both distance
  // lengths, which makes an incomplete (accepted) distance code of two 9-bit codes.
  std::vector<TClSymbol> across = Plain(std::vector<uint16_t>(lit286.begin(), lit286.begin() + 284));
  across.push_back({16, 1});  // four more 9s: symbols 284, 285 and distances 0, 1

  std::vector<TClSymbol> past16 = Plain(lit286);
  past16.push_back({1});
  past16.push_back({16, 0});  // three copies where one length is left
  std::vector<TClSymbol> past17 = Plain(lit286);
  past17.push_back({17, 0});  // three zeros where two are left
  std::vector<TClSymbol> past18 = Plain(std::vector<uint16_t>(lit286.begin(), lit286.begin() + 280));
  past18.push_back({18, 0});  // eleven zeros where eight are left
  std::vector<TClSymbol> zeros18 = {{18, 127}, {18, 127}};  // 276 zeros, then the rest
  for (unsigned v = 276; v < 288; ++v) zeros18.push_back({0});

  struct TCase {
    const char* Name;
    std::vector<TClSymbol> Symbols;
    std::vector<uint16_t> Literals, Distances;  // the code the symbols make, for the body
    int32_t Result;
  };
  const TCase cases[] = {
      {"plain lengths", Plain(Concat(lit286, oneBitPair)), lit286, oneBitPair, UZ_OK},
      {"16 first repeats length 0", firstRepeat, firstZero, oneBitPair, UZ_OK},
      {"16 across the literal/distance border", across, lit286, {9, 9}, UZ_OK},
      {"16 past the end", past16, {}, {}, 1},
      {"17 past the end", past17, {}, {}, 1},
      {"18 past the end", past18, {}, {}, UZ_ARCHIVE_ERROR},
      {"18 runs to all lengths 0", zeros18, {}, {}, UZ_ARCHIVE_ERROR},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitWriter w;
    PutDynamicHeader(w, true, 286, 2, c.Symbols);
    if (c.Result == UZ_OK) {
      const TCode l(c.Literals), d(c.Distances);
      l.Put(w, 'a');
      PutMatch(w, l, d, 3, 1);
      l.Put(w, 256);
    }
    w.Put(0, 32);
    const TInflateRun r = Both(w.Bytes());
    EXPECT_EQ(r.Run.Result, c.Result);
    EXPECT_EQ(Text(r.Run.Output), c.Result == UZ_OK ? "aaaa" : "");
    EXPECT_EQ(r.Run.LeakedBlocks, 0) << "the code-length table is released";
  }
}

// The code lengths are read a word at a time while the input block holds enough bytes, and a byte
// at a time on the careful path and near the block's end. A header that a block border crosses at
// every point, inside a symbol or its extra bits included, gives the same result, output, reads
// and bit state both ways.
TEST_F(InflateTest, DynamicHeaderAcrossTheInputBlockBorderAgreesOnBothPaths) {
  // 11 zeros (17 and a 0), 237 lengths 8 and 38 lengths 9 (runs of 16), two distances of 1 bit: a
  // complete code over 286 literal/length symbols.
  std::vector<TClSymbol> symbols = {{17, 7}, {0}, {8}};
  for (int run = 0; run < 39; ++run) symbols.push_back({16, 3});
  symbols.push_back({8}), symbols.push_back({8}), symbols.push_back({9});
  for (int run = 0; run < 6; ++run) symbols.push_back({16, 3});
  symbols.push_back({9}), symbols.push_back({1}), symbols.push_back({1});
  std::vector<uint16_t> literals(286, 9);
  for (unsigned v = 0; v < 11; ++v) literals[v] = 0;
  for (unsigned v = 11; v < 11 + 237; ++v) literals[v] = 8;
  const TCode l(literals), d({1, 1});
  // The stored block's bytes put the header's first byte at 5 + storedBytes; the block border
  // falls at 2048.
  for (unsigned storedBytes = 1940; storedBytes <= 2045; ++storedBytes) {
    SCOPED_TRACE(storedBytes);
    TBitWriter w;
    const TBytes stored(storedBytes, 'x');
    PutStoredBlock(w, false, stored);
    PutDynamicHeader(w, true, 286, 2, symbols);
    l.Put(w, 'a');
    PutMatch(w, l, d, 3, 1);
    l.Put(w, 256);
    w.Put(0, 32);
    const TInflateRun r = Both(w.Bytes());
    EXPECT_EQ(r.Run.Result, UZ_OK);
    EXPECT_EQ(Text(r.Run.Output), Text(stored) + "aaaa");
    if (HasFailure()) return;
  }
}

TEST_F(InflateTest, CodeLengthCodeMustBeComplete) {
  const std::vector<uint16_t> lit286 = CompleteLiteralLengths(286);
  std::vector<uint16_t> incomplete = CodeLengthCode().Lengths;
  incomplete[15] = 0;
  std::vector<uint16_t> oversubscribed = CodeLengthCode().Lengths;
  oversubscribed[15] = 3;
  struct TCase {
    const char* Name;
    std::vector<uint16_t> ClLengths;
  };
  const TCase cases[] = {
      {"incomplete", incomplete},
      {"over-subscribed", oversubscribed},
      {"all lengths 0", std::vector<uint16_t>(19, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitWriter w;
    // Only the 3-bit lengths are written before the table is built; what follows does not matter.
    PutDynamicHeader(w, true, 286, 2, {}, c.ClLengths);
    w.Put(0, 32);
    const TInflateRun r = Both(w.Bytes());
    EXPECT_EQ(r.Run.Result, UZ_ARCHIVE_ERROR);
  }
}

// ---- The window -------------------------------------------------------------------------------------

TEST_F(InflateTest, MatchesAcrossTheWindowEnd) {
  struct TCase {
    const char* Name;
    size_t Before;  // bytes produced by stored blocks first
    std::vector<TOp> Ops;
  };
  const TCase cases[] = {
      {"source crosses the window end", 32768 + 10, {Match(30, 20)}},
      {"source crosses the end and overlaps the destination", 32768 + 10, {Match(258, 20)}},
      {"destination reaches the window end mid-copy", 32760, {Match(20, 100)}},
      {"destination reaches the end, overlapping", 32760, {Match(258, 3)}},
      {"distance 32768", 40000, {Match(258, 32768), Match(3, 32768)}},
      {"distance 32767 from the window's start", 32768 + 1, {Match(258, 32767)}},
      {"before the first byte reads zeros", 0, {Lit('a'), Match(10, 100), Lit('b')}},
      {"over the first byte", 0, {Lit('a'), Match(20, 5), Lit('b')}},
      {"before the first byte, the window's whole width back", 1, {Match(258, 32768)}},
      {"distance 1 length 258 twice", 5, {Match(258, 1), Match(258, 1)}},
      {"short distances", 100, {Match(10, 2), Match(11, 3), Match(17, 7), Match(40, 8), Match(9, 9), Match(7, 30)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes want = PseudoRandomBytes(c.Before, 99);
    TBitWriter w;
    for (size_t at = 0; at < c.Before; at += 65535)
      PutStoredBlock(w, false, TBytes(want.begin() + static_cast<ptrdiff_t>(at),
                                      want.begin() + static_cast<ptrdiff_t>(std::min(c.Before, at + 65535))));
    PutFixedBlock(w, true, c.Ops);
    Apply(want, c.Ops);
    const TInflateRun r = Both(Input(w.Bytes()), StaleWindow);
    EXPECT_EQ(r.Run.Result, UZ_OK);
    ASSERT_EQ(r.Run.Output.size(), want.size());
    EXPECT_TRUE(r.Run.Output == want);
  }
}

TEST_F(InflateTest, MatchesOfEveryDistanceClassAtTheWindowEnd) {
  // A match that starts a few bytes short of the end of the first or the second window (after
  // which inflate copies its window down), ends at it or runs past it into the next window, with
  // distances that take each of the copy's ways (a byte repeated, patterns shorter than a step,
  // steps of 8 and 16 bytes, the previous window's bytes, the window's whole width), in a fixed
  // block and in a dynamic one (which the fast path's wide tables serve), amid literals so that the
  // fast path is the one that meets the window's end where it can. Stale bytes in the whole window
  // block: only what the entry wrote may come back.
  const unsigned distances[] = {1, 2, 3, 7, 8, 15, 16, 17, 33, 32767, 32768};
  const unsigned lengths[] = {3, 17, 258};
  const unsigned shortOfTheEnd[] = {1, 17, 262};
  const TCode literals(FixedLiteralLengths()), distanceCode(std::vector<uint16_t>(30, 5));
  for (const size_t windowEnd : {size_t{SlideSize}, size_t{2 * SlideSize}}) {
    for (const bool dynamic : {false, true}) {
      for (const unsigned distance : distances) {
        for (const unsigned length : lengths) {
          for (const unsigned shortBy : shortOfTheEnd) {
            SCOPED_TRACE(testing::Message() << (dynamic ? "dynamic" : "fixed") << " block, distance " << distance
                                            << ", length " << length << ", " << shortBy << " bytes short of byte "
                                            << windowEnd);
            std::vector<TOp> ops;
            for (unsigned i = 0; i < 8; ++i) ops.push_back(Lit(static_cast<uint8_t>('a' + i)));
            ops.push_back(Match(length, distance));
            for (unsigned i = 0; i < 40; ++i) ops.push_back(Lit(static_cast<uint8_t>(i * 7)));
            const size_t before = windowEnd - shortBy - 8;
            TBytes want = PseudoRandomBytes(before, distance + length);
            TBitWriter w;
            PutStoredBlock(w, false, want);
            if (dynamic) {
              PutDynamicHeader(w, true, 288, 30, Plain(Concat(literals.Lengths, distanceCode.Lengths)));
              PutOps(w, literals, distanceCode, ops);
              literals.Put(w, 256);
            } else {
              PutFixedBlock(w, true, ops);
            }
            Apply(want, ops);
            const TInflateRun r = Both(Input(w.Bytes()), StaleWindow);
            EXPECT_EQ(r.Run.Result, UZ_OK);
            ASSERT_EQ(r.Run.Output.size(), want.size());
            EXPECT_TRUE(r.Run.Output == want);
            EXPECT_EQ(r.Writes, want.size() / SlideSize + 1);
          }
        }
      }
    }
  }
}

TEST_F(InflateTest, LongRunOfMatchesAgreesWithTheModel) {
  // Many matches of every length and of distances that reach across flushes: a pseudo-random LZ77
  // program in one fixed block, decoded past several window ends.
  std::vector<TOp> ops;
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
  size_t produced = 0;
  while (produced < 200000) {
    if (next() % 3 == 0 || produced < 10) {
      ops.push_back(Lit(static_cast<uint8_t>(next())));
      ++produced;
    } else {
      const unsigned length = 3 + next() % 256;
      unsigned distance = 1 + (next() % 4 == 0 ? next() % 32768 : next() % 64);
      ops.push_back(Match(length, distance));
      produced += length;
    }
  }
  TBytes want;
  Apply(want, ops);
  TBitWriter w;
  PutFixedBlock(w, true, ops);
  const TInflateRun r = Both(Input(w.Bytes()), StaleWindow);
  EXPECT_EQ(r.Run.Result, UZ_OK);
  ASSERT_EQ(r.Run.Output.size(), want.size());
  EXPECT_TRUE(r.Run.Output == want);
}

// A complete code of n lengths whose codes run from base to longest bits: 2^base codes of base bits,
// the last one split down to two of longest bits, and more of the first ones split into two until
// there are n (n from 2^base + longest - base to 2^(base + 1) + longest - base - 2). Symbol v takes
// the length at position (v * stride) % n, so that literals, lengths and the end of the block all
// meet every length.
std::vector<uint16_t> SpreadLengths(unsigned n, unsigned base, unsigned longest, unsigned stride) {
  std::vector<uint16_t> leaves(1u << base, static_cast<uint16_t>(base));
  while (leaves.back() < longest) {
    const uint16_t split = static_cast<uint16_t>(leaves.back() + 1);
    leaves.back() = split;
    leaves.push_back(split);
  }
  for (size_t i = 0; leaves.size() < n; ++i) {
    EXPECT_EQ(leaves[i], base);
    leaves[i] = static_cast<uint16_t>(base + 1);
    leaves.push_back(static_cast<uint16_t>(base + 1));
  }
  std::vector<uint16_t> lengths(n);
  for (unsigned v = 0; v < n; ++v) lengths[v] = leaves[(v * stride) % n];
  return lengths;
}

TEST_F(InflateTest, DynamicBlocksWithCodesUpToFifteenBitsAgreeWithTheModel) {
  // Codes shorter than, as long as and longer than every root the fast path looks up (the THuft
  // roots and the wider ones of large entries), in three dynamic blocks with codes of their own
  // and matches reaching back across blocks and window ends.
  struct TBlockCase {
    unsigned Longest, Stride;
  };
  const TBlockCase blocks[] = {{15, 37}, {12, 101}, {14, 7}};
  uint32_t x = 777;
  auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
  TBitWriter w;
  TBytes want;
  for (size_t b = 0; b < std::size(blocks); ++b) {
    const TBlockCase& c = blocks[b];
    const TCode literals(SpreadLengths(286, 8, c.Longest, c.Stride));
    const TCode distances(SpreadLengths(30, 4, c.Longest, c.Stride));
    PutDynamicHeader(w, b + 1 == std::size(blocks), 286, 30, Plain(Concat(literals.Lengths, distances.Lengths)));
    std::vector<TOp> ops;
    for (size_t produced = 0; produced < 60000;) {
      if (next() % 2 == 0) {
        ops.push_back(Lit(static_cast<uint8_t>(next())));
        ++produced;
      } else {
        // Every distance symbol: a distance of a random bit length.
        const unsigned length = 3 + next() % 256;
        const unsigned distance = 1 + ((next() << 15 | next()) & LowBits(next() % 16)) % 32768;
        ops.push_back(Match(length, distance));
        produced += length;
      }
    }
    PutOps(w, literals, distances, ops);
    literals.Put(w, 256);
    Apply(want, ops);
  }
  const TInflateRun r = Both(w.Bytes());
  EXPECT_EQ(r.Run.Result, UZ_OK);
  ASSERT_EQ(r.Run.Output.size(), want.size());
  EXPECT_TRUE(r.Run.Output == want);
}

// ---- Input that ends early, failures, abort ---------------------------------------------------------

TEST_F(InflateTest, CutOffStreamsFailWithoutLeaking) {
  const TBytes full = FileBytes(TestDataFolder() + "text_l6.deflate");
  const TBytes want = FileBytes(TestDataFolder() + "text.out");
  for (size_t cut : {size_t{1}, size_t{2}, size_t{10}, size_t{100}, size_t{2047}, size_t{2048}, size_t{2049},
                     size_t{5000}, full.size() / 2, full.size() - 5, full.size() - 1}) {
    SCOPED_TRACE(cut);
    TDecodeInput input;
    input.Data = TBytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
    const TInflateRun r = Both(input);
    if (r.Run.Result == UZ_OK) {
      EXPECT_NE(r.Run.Crc, ReferenceCrc32(want)) << "a cut stream that ends well still fails its CRC";
    } else {
      EXPECT_TRUE(r.Run.Result == UZ_READ_ERROR || r.Run.Result == UZ_ARCHIVE_ERROR || r.Run.Result == 1)
          << r.Run.Result;
    }
  }
}

TEST_F(InflateTest, CutInsideBlockOfCodesEndsWithReadError) {
  TBitWriter w;
  w.Put(1, 1), w.Put(1, 2);
  for (int i = 0; i < 3000; ++i) FixedLiterals().Put(w, 'a');
  FixedLiterals().Put(w, 256);
  TDecodeInput input;
  input.Data = w.Bytes();
  input.Data.resize(2500);  // the second block holds 452 bytes; then the old block is handed out
  const TInflateRun r = Both(input);
  EXPECT_EQ(r.Run.Result, UZ_READ_ERROR);
  EXPECT_EQ(r.Run.Reader.Reads, 3u) << "two blocks and the read that found the end";
  EXPECT_TRUE(r.Run.Output.empty());
}

TEST_F(InflateTest, FailedFlushIsWriteError) {
  const std::string folder = TestDataFolder();
  for (const char* name : {"text_l6.deflate", "text_l0.deflate", "text_fixed_l6.deflate", "short_l6.deflate"}) {
    SCOPED_TRACE(name);
    TDecodeInput input;
    input.Data = FileBytes(folder + name);
    const TInflateRun r =
        Both(input, [] { SeamInjectFault(TSeamOp::Write, SeamCallCount(TSeamOp::Write) + 1, ErrDiskFull); });
    EXPECT_EQ(r.Run.Result, UZ_WRITE_ERROR);
    EXPECT_EQ(r.Writes, 1u) << "decoding stops at the first failed flush";
  }
}

TEST_F(InflateTest, FailedReadIsReadError) {
  TDecodeInput input;
  input.Data = FileBytes(TestDataFolder() + "text_l6.deflate");
  const TInflateRun r =
      Both(input, [] { SeamInjectFault(TSeamOp::Read, SeamCallCount(TSeamOp::Read) + 3, ErrReadFault); });
  EXPECT_TRUE(r.Run.Result == UZ_READ_ERROR || r.Run.Result == UZ_ARCHIVE_ERROR) << r.Run.Result;
}

TEST_F(InflateTest, AllocationFailures) {
  // Each code's tables are one allocation: the fixed block's literal/length tables, then its
  // distance table; a dynamic block's code-length table first.
  struct TCase {
    const char* Name;
    const char* Stream;
    uint32_t Nth;
    int32_t Result;
  };
  const TCase cases[] = {
      {"fixed literal/length tables", "short_fixed_l6.deflate", 1, 3},
      {"fixed distance table", "short_fixed_l6.deflate", 2, UZ_ARCHIVE_ERROR},
      {"dynamic code-length table", "text_l6.deflate", 1, UZ_ARCHIVE_ERROR},
      {"dynamic literal/length table", "text_l6.deflate", 2, UZ_ARCHIVE_ERROR},
      {"dynamic distance table", "text_l6.deflate", 3, UZ_ARCHIVE_ERROR},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDecodeInput input;
    input.Data = FileBytes(TestDataFolder() + c.Stream);
    const uint32_t nth = c.Nth;
    const TInflateRun r = Both(
        input, [nth] { SeamInjectFault(TSeamOp::Alloc, SeamCallCount(TSeamOp::Alloc) + nth, ErrNotEnoughMemory); });
    EXPECT_EQ(r.Run.Result, c.Result);
  }
}

TEST_F(InflateTest, AbortRequestedAtARefillStopsDecoding) {
  for (const char* name : {"text_l6.deflate", "text_l0.deflate"}) {
    SCOPED_TRACE(name);
    TDecodeInput input;
    input.Data = FileBytes(TestDataFolder() + name);
    const TInflateRun r = Both(input, [] {
      UnzipState.ProgressId = 0x1B;
      SeamSetKeyDown(0x1B, true);
    });
    EXPECT_EQ(r.Run.Result, UZ_USER_ABORT);
    // The first refill reports 0 %, unchanged, so the key is first polled at the second one.
    EXPECT_EQ(r.Run.Reader.Reads, 2u) << "stopped at the symbol after the refill that saw the key";
    EXPECT_TRUE(r.Run.Output.empty());
  }
}

// ---- Archives --------------------------------------------------------------------------------------

uint32_t Le32(const TBytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const TBytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Decodes one deflated entry the way the driver does: from its local header's data on to the end
// of the archive file, sizes from the local header (UnknownSize when a descriptor supplies them),
// then the descriptor read through the bit reader. Returns the run; *crc gets the expected CRC.
TDecodeRun InflateEntry(const TBytes& archive, uint32_t headerOffset, uint32_t centralCrc, uint32_t* crc) {
  TDecodeRun run;
  run.Result = -1;
  if (headerOffset + 30u > archive.size() || Le32(archive, headerOffset) != 0x04034B50u) return run;
  const uint16_t flags = Le16(archive, headerOffset + 6);
  const uint32_t localCrc = Le32(archive, headerOffset + 14);
  const uint32_t csize = Le32(archive, headerOffset + 18);
  const uint32_t usize = Le32(archive, headerOffset + 22);
  const size_t data = headerOffset + 30u + Le16(archive, headerOffset + 26) + Le16(archive, headerOffset + 28);
  TDecodeInput input;
  input.Data = TBytes(archive.begin() + static_cast<ptrdiff_t>(data), archive.end());
  input.CompressedSize = (flags & 8) && csize == 0 ? UnknownSize : csize;
  input.UncompressedSize = (flags & 8) && csize == 0 ? UnknownSize : static_cast<int32_t>(usize);
  input.Flags = flags;
  *crc = (flags & 8) && csize == 0 ? 0 : localCrc;
  (void)centralCrc;
  return RunDecoder(
      [crc, flags] {
        const int32_t r = Inflate();
        if (r == UZ_OK && (flags & 8)) {
          DumpBits(UnzipState.BitCount % 8u);
          NeedBits(16), DumpBits(16), NeedBits(16), DumpBits(16);
          NeedBits(16);
          const uint32_t low = PeekBits(16);
          DumpBits(16);
          NeedBits(16);
          const uint32_t high = PeekBits(16);
          DumpBits(16);
          *crc = high << 16 | low;
        }
        return r;
      },
      input);
}

TEST_F(InflateTest, EntriesWithDataDescriptorsExtract) {
  const std::string folder = TestDataFolder();
  for (const char* name : {"descriptors_l1.zip", "descriptors_l6.zip", "descriptors_l9.zip"}) {
    SCOPED_TRACE(name);
    const TBytes archive = FileBytes(folder + name);
    TZipEntry entry{};
    int found = 0;
    for (int r = ZipFindFirst((folder + name).c_str(), &entry); r == 0; r = ZipFindNext(&entry)) {
      SCOPED_TRACE(entry.FileName);
      ++found;
      EXPECT_EQ(entry.PackFlags & 8, 8);
      uint32_t expectedCrc = 0;
      const TDecodeRun run = InflateEntry(archive, entry.HeaderOffset, entry.FileCrc, &expectedCrc);
      EXPECT_EQ(run.Result, UZ_OK);
      std::string base = entry.FileName;
      base = base.substr(0, base.size() - 4);  // ".bin"
      const TBytes want = FileBytes(folder + base + ".out");
      EXPECT_TRUE(run.Output == want);
      EXPECT_EQ(run.Crc, entry.FileCrc);
      EXPECT_EQ(expectedCrc, entry.FileCrc) << "the descriptor is read right after the stream";
      EXPECT_EQ(run.LeakedBlocks, 0);
    }
    ZipFindClose(&entry);
    EXPECT_EQ(found, 5);
  }
}

TEST_F(InflateTest, SharedDeflatedFixturesExtractByteForByte) {
  const std::vector<TExpectedEntry> rows = ReadExpectedFixtures();
  if (rows.empty()) GTEST_SKIP() << "fixtures folder not present";
  int checked = 0;
  std::string lastArchive;
  TBytes archive;
  for (const TExpectedEntry& row : rows) {
    if (row.Method != 8 || row.Sha256.empty() || row.Truth.rfind("NEGATIVE", 0) == 0) continue;
    SCOPED_TRACE(row.Archive + " #" + std::to_string(row.Index) + " " + row.Entry);
    const std::string path = FixturesFolder() + row.Archive;
    if (row.Archive != lastArchive) {
      archive = FileBytes(path);
      lastArchive = row.Archive;
    }
    TZipEntry entry{};
    int r = ZipFindFirst(path.c_str(), &entry);
    for (int i = 0; r == 0 && i < row.Index; ++i) r = ZipFindNext(&entry);
    ASSERT_EQ(r, 0);
    const uint32_t headerOffset = entry.HeaderOffset, centralCrc = entry.FileCrc;
    ZipFindClose(&entry);
    ASSERT_EQ(centralCrc, row.Crc);
    uint32_t expectedCrc = 0;
    const TDecodeRun run = InflateEntry(archive, headerOffset, centralCrc, &expectedCrc);
    EXPECT_EQ(run.Result, UZ_OK);
    EXPECT_EQ(run.Output.size(), row.UncompressedSize);
    EXPECT_EQ(Sha256Hex(run.Output), row.Sha256);
    EXPECT_EQ(run.Crc, row.Crc);
    if (row.Flags & 8) {
      EXPECT_EQ(expectedCrc, row.Crc);
    }
    EXPECT_EQ(run.LeakedBlocks, 0);
    ++checked;
  }
  EXPECT_GE(checked, 30);
}

// Through the driver: entries whose local headers carry sizes 0 and a data descriptor after the
// data extract byte for byte; a damaged copy fails and leaves no file behind.
TEST_F(InflateTest, DeflatedArchivesExtractThroughTheDriver) {
  const std::string folder = TestDataFolder();
  for (const char* name : {"descriptors_l1.zip", "descriptors_l9.zip"}) {
    SCOPED_TRACE(name);
    const std::string archive = folder + name;
    TScratch scratch;
    TZipEntry entry{};
    int extracted = 0;
    for (int r = ZipFindFirst(archive.c_str(), &entry); r == 0; r = ZipFindNext(&entry)) {
      SCOPED_TRACE(entry.FileName);
      const std::string out = scratch.Path(entry.FileName);
      EXPECT_EQ(UnzipEntry(archive.c_str(), out.c_str(), 0, static_cast<int32_t>(entry.HeaderOffset), 0, 0), UZ_OK);
      std::string base = entry.FileName;
      EXPECT_TRUE(ReadFileBytes(out) == FileBytes(folder + base.substr(0, base.size() - 4) + ".out"));
      ++extracted;
    }
    ZipFindClose(&entry);
    EXPECT_EQ(extracted, 5);
  }

  // text.bin of the level-9 archive with bytes of its data flipped: every damage fails, and the
  // output is gone.
  const TBytes good = FileBytes(folder + "descriptors_l9.zip");
  TZipEntry entry{};
  ASSERT_EQ(ZipFindFirst((folder + "descriptors_l9.zip").c_str(), &entry), 0);
  ASSERT_EQ(ZipFindNext(&entry), 0);
  const uint32_t offset = entry.HeaderOffset;
  ZipFindClose(&entry);
  for (size_t at : {size_t{0}, size_t{1}, size_t{40}, size_t{700}, size_t{5000}, size_t{30000}}) {
    SCOPED_TRACE(at);
    TScratch scratch;
    TBytes bad = good;
    bad[offset + 30 + 8 + at] ^= 0x5A;  // 30-byte header, the name "text.bin"
    WriteFileBytes(scratch.Path("bad.zip"), bad);
    const std::string out = scratch.Path("text.bin");
    const int32_t r = UnzipEntry(scratch.Path("bad.zip").c_str(), out.c_str(), 0, static_cast<int32_t>(offset), 0, 0);
    EXPECT_NE(r, UZ_OK);
    EXPECT_FALSE(PathExists(out));
    EXPECT_EQ(SeamOpenFiles(), 0);
  }
}

}  // namespace
