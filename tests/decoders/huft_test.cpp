// BuildHuft and FreeHuft: results, table shapes and widths, and that every code of a built table
// decodes to its symbol through the lookup both decoders perform.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "decoders/huft.h"
#include "decoders/inflate.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/support/canonical_codes.h"
#include "tests/support/test_support.h"

namespace {

using TLengths = std::vector<uint16_t>;

// Builds Huffman lookup tables from lists of code lengths and checks the result code, the root
// width, the table headers and the decoded symbols. Build passes a length list to BuildHuft and
// gathers its three outputs in one value; Chain walks the tables from there, and Lookup decodes
// bits through them. The fixture resets the seam around each test and compares live block counts,
// so a test that receives a table must hand it to FreeHuft before it ends. Results seen here are 0
// for an accepted code, 1 for an incomplete one, 2 for rejected input and 3 for a failed
// allocation.
struct TBuild {
  int32_t Result = -1;
  THuftEntry* Table = nullptr;
  int32_t Bits = 0;
};

// The s parameter splits the symbols: those below it decode to themselves, those from it on take a
// value and an extra-bit count from bases and extras at index symbol - s. Leaving both null suits
// only codes whose used symbols all lie below s.
TBuild Build(const TLengths& lengths, int32_t lookupBits, uint16_t s, const uint16_t* bases = nullptr,
             const uint16_t* extras = nullptr) {
  TBuild b;
  // Bits goes both ways: it carries the wanted root width in and the width actually used out, so
  // lookups must use b.Bits and not lookupBits.
  b.Bits = lookupBits;
  b.Result = BuildHuft(lengths.data(), static_cast<uint16_t>(lengths.size()), s, bases, extras, &b.Table, &b.Bits);
  return b;
}

TLengths FixedLiteralLengths() {
  TLengths l(288);
  // This gives 24 codes of 7 bits, 152 of 8 and 112 of 9. They fill the code space exactly: 24/128
  // + 152/256 + 112/512 = 1.
  for (int v = 0; v < 288; ++v) l[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
  return l;
}

// The tables of a chain, root first.
std::vector<THuftEntry*> Chain(THuftEntry* root) {
  std::vector<THuftEntry*> tables;
  // The element before a table's first entry is its header: Link there leads to the next table and
  // Value holds the entry count. A null Link ends the chain.
  for (THuftEntry* t = root; t; t = t[-1].Link) tables.push_back(t);
  return tables;
}

// Looks up the bits as inflate does; returns the final entry and the bits consumed, or Op 99.
THuftEntry Lookup(const THuftEntry* root, int32_t rootBits, uint32_t bits, unsigned* consumed) {
  const THuftEntry* e = &root[bits & ((1u << rootBits) - 1u)];
  *consumed = 0;
  // An Op above 16 is either the invalid mark or a link, where Op - 16 is the number of bits that
  // index the next table. The invalid mark has to be tested first, since its Link must not be
  // followed. On that return, consumed leaves out the bits of the invalid entry itself.
  while (e->Op > 16) {
    if (e->Op == HuftOpInvalid) return *e;
    *consumed += e->Bits;
    bits >>= e->Bits;
    const unsigned k = e->Op - 16u;
    e = &e->Link[bits & ((1u << k) - 1u)];
  }
  *consumed += e->Bits;
  return *e;
}

class HuftTest : public testing::Test {
 protected:
  void SetUp() override {
    SeamReset();
    blocksBefore_ = SeamLiveBlocks();
  }
  void TearDown() override {
    // Resetting first clears any injected fault or count a test left behind. The leak check is
    // relative to the count taken in SetUp, so blocks that were live earlier do not matter.
    SeamReset();
    EXPECT_EQ(SeamLiveBlocks(), blocksBefore_) << "tables leaked";
  }
  int blocksBefore_ = 0;
};

// A code without any symbols counts as success, so a caller has to look at the null table or the
// width 0 to notice that nothing can be decoded.
TEST_F(HuftTest, AllLengthsZeroGiveNoTable) {
  TBuild b = Build(TLengths(19, 0), 7, 19);
  EXPECT_EQ(b.Result, 0);
  EXPECT_EQ(b.Table, nullptr);
  EXPECT_EQ(b.Bits, 0);
}

TEST_F(HuftTest, LengthAboveSixteenIsRejectedBeforeAnyAllocation) {
  TLengths l(30, 5);
  // The bad length sits last, after 29 valid ones, so the whole list has to be checked before
  // memory is requested.
  l[29] = 17;
  TBuild b = Build(l, 5, 0, DeflateDistBase, DeflateDistExtra);
  EXPECT_EQ(b.Result, 2);
  EXPECT_EQ(b.Table, nullptr);
  EXPECT_EQ(b.Bits, 0);
  EXPECT_EQ(SeamCallCount(TSeamOp::Alloc), 0u);
}

// Here the table variable keeps its old value, unlike after a length above 16, where it becomes
// null. The width is already adjusted by then: {1, 1, 1} asked with 7 comes back as 1, its longest
// length. The third case claims 1/2 + 1/4 + 3/8 = 9/8 of the code space.
TEST_F(HuftTest, OversubscribedLengthsAllocateNothingAndLeaveTheTableVariable) {
  struct TCase {
    const char* Name;
    TLengths Lengths;
    int32_t AskedBits;
    int32_t GivenBits;
  };
  const TCase cases[] = {
      {"three one-bit codes", {1, 1, 1}, 7, 1},
      {"five two-bit codes", {2, 2, 2, 2, 2}, 9, 2},
      {"one too many at the longest length", {1, 2, 3, 3, 3}, 2, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A non-null pointer that is only compared shows whether BuildHuft wrote to the variable; null
    // could not tell "untouched" from "cleared".
    THuftEntry sentinel{};
    TBuild b;
    b.Table = &sentinel;
    b.Bits = c.AskedBits;
    b.Result = BuildHuft(c.Lengths.data(), static_cast<uint16_t>(c.Lengths.size()), 19, nullptr, nullptr,
                         &b.Table, &b.Bits);
    EXPECT_EQ(b.Result, 2);
    EXPECT_EQ(b.Table, &sentinel);
    EXPECT_EQ(b.Bits, c.GivenBits);
  }
  EXPECT_EQ(SeamCallCount(TSeamOp::Alloc), 0u);
}

// One 1-bit code fills only half the code space, yet the result is 0 and not the 1 given to other
// incomplete codes. The unused bit value 1 gets an invalid entry.
TEST_F(HuftTest, SingleOneBitCodeIsCompleteWithAnInvalidTwin) {
  TLengths l(19, 0);
  l[7] = 1;
  TBuild b = Build(l, 7, 19);
  ASSERT_EQ(b.Result, 0);
  EXPECT_EQ(b.Bits, 1);
  ASSERT_NE(b.Table, nullptr);
  EXPECT_EQ(b.Table[-1].Value, 2);
  EXPECT_EQ(b.Table[-1].Link, nullptr);
  EXPECT_EQ(b.Table[0].Op, HuftOpLiteral);
  EXPECT_EQ(b.Table[0].Value, 7);
  EXPECT_EQ(b.Table[0].Bits, 1);
  EXPECT_EQ(b.Table[1].Op, HuftOpInvalid);
  // The filler entry keeps the Value of the code entry built before it, so only Op tells the two
  // apart.
  EXPECT_EQ(b.Table[1].Value, 7);
  EXPECT_EQ(b.Table[1].Bits, 1);
  FreeHuft(b.Table);
}

TEST_F(HuftTest, FixedDistanceCodeIsIncompleteWithTwoInvalidCodes) {
  TBuild b = Build(TLengths(30, 5), 5, 0, DeflateDistBase, DeflateDistExtra);
  ASSERT_EQ(b.Result, 1);
  EXPECT_EQ(b.Bits, 5);
  ASSERT_EQ(Chain(b.Table).size(), 1u);
  EXPECT_EQ(b.Table[-1].Value, 32);
  for (int index = 0; index < 32; ++index) {
    SCOPED_TRACE(index);
    const THuftEntry& e = b.Table[index];
    EXPECT_EQ(e.Bits, 5);
    // Thirty codes of 5 bits leave 11110 and 11111 unused. The first bit read is the lowest index
    // bit, so they appear reversed at 01111 = 15 and 11111 = 31.
    if (index == 15 || index == 31) {
      EXPECT_EQ(e.Op, HuftOpInvalid);
      EXPECT_EQ(e.Value, DeflateDistBase[29]);  // the last code entry built before the fillers
    } else {
      // For a distance symbol Op is the number of extra bits, which is at most 13 in deflate.
      EXPECT_LE(e.Op, 13);
    }
  }
  // Distance symbol 4 has code 00100, which arrives as index 0b00100 reversed = 4.
  EXPECT_EQ(b.Table[4].Value, 5);
  EXPECT_EQ(b.Table[4].Op, 1);
  FreeHuft(b.Table);
}

// The 24 codes of 7 bits end in the root, leaving 128 - 24 = 104 slots as links. The 152 codes of
// 8 bits share 76 prefixes, each with a table of 2 entries, and the 112 codes of 9 bits share 28
// prefixes with tables of 4. With the root that makes 76 + 28 + 1 = 105.
TEST_F(HuftTest, FixedLiteralCodeBuildsOneHundredFiveTables) {
  TBuild b = Build(FixedLiteralLengths(), 7, 257, DeflateLengthBase, DeflateLengthExtra);
  ASSERT_EQ(b.Result, 0);
  EXPECT_EQ(b.Bits, 7);
  std::vector<THuftEntry*> tables = Chain(b.Table);
  ASSERT_EQ(tables.size(), 105u);
  EXPECT_EQ(SeamLiveBlocks() - blocksBefore_, 1) << "all tables in one block";
  EXPECT_EQ(tables[0][-1].Value, 128);
  int codes = 0, links = 0;
  std::set<THuftEntry*> linked;
  for (int index = 0; index < 128; ++index) {
    const THuftEntry& e = tables[0][index];
    if (e.Op > 16) {
      ++links;
      EXPECT_EQ(e.Bits, 7);
      linked.insert(e.Link);
    } else {
      ++codes;
      EXPECT_EQ(e.Bits, 7);
    }
  }
  EXPECT_EQ(codes, 24);
  EXPECT_EQ(links, 104);
  // End of block is the first of the shortest codes, 0000000, and so lands at index 0.
  EXPECT_EQ(tables[0][0].Op, HuftOpEndOfBlock);
  EXPECT_EQ(tables[0][0].Value, 256);
  // A set as large as the number of links proves that no two root slots share a sub-table.
  EXPECT_EQ(linked.size(), 104u);
  int twos = 0, fours = 0;
  for (size_t t = 1; t < tables.size(); ++t) {
    EXPECT_TRUE(linked.count(tables[t]));
    if (tables[t][-1].Value == 2) ++twos;
    if (tables[t][-1].Value == 4) ++fours;
  }
  EXPECT_EQ(twos, 76);
  EXPECT_EQ(fours, 28);
  FreeHuft(b.Table);
}

// The asked width is raised to the shortest length or lowered to the longest, and kept in between.
// The first case is also incomplete, as 288 codes of 10 bits fill only 288 of 1024 places, hence
// result 1.
TEST_F(HuftTest, RootIsNarrowedOrWidenedToTheCodeLengths) {
  struct TCase {
    const char* Name;
    TLengths Lengths;
    int32_t Asked;
    int32_t Result;
    int32_t Given;
  };
  const TCase cases[] = {
      {"shortest code 10 bits, 9 asked", TLengths(288, 10), 9, 1, 10},
      {"longest code 7 bits, 9 asked", TLengths(128, 7), 9, 0, 7},
      {"asked width kept", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, 9, 0, 9},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // With s equal to the number of symbols each one decodes to itself, so no bases are needed.
    TBuild b = Build(c.Lengths, c.Asked, static_cast<uint16_t>(c.Lengths.size()));
    EXPECT_EQ(b.Result, c.Result);
    EXPECT_EQ(b.Bits, c.Given);
    ASSERT_NE(b.Table, nullptr);
    EXPECT_EQ(b.Table[-1].Value, 1u << c.Given);
    FreeHuft(b.Table);
  }
}

// The width comes back as 16 although the root header counts 0 entries, so the test reads only the
// header and looks nothing up.
TEST_F(HuftTest, AllSixteenBitCodesGiveAnEmptyRootAndResultOne) {
  TBuild b = Build(TLengths(32, 16), 6, 0, DeflateDistBase, DeflateDistExtra);
  EXPECT_EQ(b.Result, 1);
  EXPECT_EQ(b.Bits, 16);
  ASSERT_NE(b.Table, nullptr);
  EXPECT_EQ(b.Table[-1].Value, 0);
  EXPECT_EQ(Chain(b.Table).size(), 1u);
  FreeHuft(b.Table);
}

TEST_F(HuftTest, SymbolWithoutBasesReleasesEverything) {
  TLengths l = FixedLiteralLengths();
  TBuild b = Build(l, 7, 257);  // 257..287 need bases and extras
  EXPECT_EQ(b.Result, 2);
  // Result 2 leaves the caller nothing to free, which is why FreeHuft is not called here.
  EXPECT_EQ(SeamLiveBlocks(), blocksBefore_);
}

TEST_F(HuftTest, FreeHuftOfNullDoesNothing) {
  FreeHuft(nullptr);
  EXPECT_EQ(SeamLiveBlocks(), blocksBefore_);
}

// All 105 tables of the fixed literal/length code come from one allocation; refusing it answers 3
// with nothing left allocated.
TEST_F(HuftTest, OneAllocationPerBuildAndItsFailureAnswersThreeAndLeavesNothing) {
  const TLengths l = FixedLiteralLengths();
  {
    TBuild b = Build(l, 7, 257, DeflateLengthBase, DeflateLengthExtra);
    EXPECT_EQ(b.Result, 0);
    EXPECT_EQ(SeamCallCount(TSeamOp::Alloc), 1u);
    EXPECT_EQ(SeamLiveBlocks(), blocksBefore_ + 1);
    FreeHuft(b.Table);
    EXPECT_EQ(SeamLiveBlocks(), blocksBefore_);
  }
  // The fault number counts calls since the last reset. The build above already made one, so
  // without this reset a fault at call 1 would not hit the next build.
  SeamReset();
  SeamInjectFault(TSeamOp::Alloc, 1, ErrNotEnoughMemory);
  TBuild b = Build(l, 7, 257, DeflateLengthBase, DeflateLengthExtra);
  EXPECT_EQ(b.Result, 3);
  EXPECT_EQ(b.Table, nullptr);
  EXPECT_EQ(SeamLiveBlocks(), blocksBefore_);
}

// Every symbol's canonical code, looked up through the tables, yields the symbol (or its base and
// extra-bit count) after consuming exactly the code's length; spare codes are invalid.
TEST_F(HuftTest, EveryCodeDecodesToItsSymbol) {
  struct TCase {
    const char* Name;
    TLengths Lengths;
    int32_t Asked;
    uint16_t Simple;
  };
  // A complete code: two 2-bit, four 4-bit, end of block 7 bits, then 10 codes of 9 bits, 187 of 10
  // and 82 of 11 over the other literals and the lengths 257..285.
  TLengths dynamicLiteral(286, 0);
  // In units of 1/2048 the lengths add up to 1024 + 512 + 16 + 40 + 374 + 82 = 2048. rank numbers
  // the symbols from 6 up without end of block: 0 to 9 get 9 bits, 10 to 196 get 10 and the other
  // 82 get 11.
  for (int v = 0, rank = 0; v < 286; ++v) {
    if (v == 256) {
      dynamicLiteral[v] = 7;
      continue;
    }
    dynamicLiteral[v] = static_cast<uint16_t>(v < 2 ? 2 : v < 6 ? 4 : rank < 10 ? 9 : rank < 197 ? 10 : 11);
    if (v >= 6) ++rank;
  }
  TLengths longEob = dynamicLiteral;  // incomplete now: the end-of-block code ends in a sub-table
  longEob[256] = 15;
  // Lengths 1..12, end of block 13, then 14, 15, 16, 16: complete and 16 levels deep at root 1.
  TLengths deep(257, 0);
  for (int v = 0; v < 12; ++v) deep[v] = static_cast<uint16_t>(v + 1);
  deep[256] = 13;
  deep[12] = 14;
  deep[13] = 15;
  deep[14] = 16;
  deep[15] = 16;
  const TCase cases[] = {
      {"fixed literal", FixedLiteralLengths(), 7, 257},
      {"dynamic literal, short end of block", dynamicLiteral, 9, 257},
      {"dynamic literal, long end of block", longEob, 9, 257},
      {"deep lengths 1..16, root 9", deep, 9, 257},
      {"deep lengths 1..16, root 1", deep, 1, 257},
      {"deep lengths 1..16, root 15", deep, 15, 257},
      {"fixed distance", TLengths(30, 5), 5, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint16_t* bases = c.Simple ? DeflateLengthBase : DeflateDistBase;
    const uint16_t* extras = c.Simple ? DeflateLengthExtra : DeflateDistExtra;
    TBuild b = Build(c.Lengths, c.Asked, c.Simple, bases, extras);
    // Both 0 and 1 come with a usable table; the long end-of-block and fixed distance cases are
    // incomplete and give 1.
    ASSERT_LE(b.Result, 1);
    ASSERT_NE(b.Table, nullptr);
    // The codes are bit-reversed because Lookup takes the first bit of a code from bit 0.
    std::vector<uint32_t> codes = CanonicalCodesReversed(c.Lengths);
    for (size_t v = 0; v < c.Lengths.size(); ++v) {
      if (!c.Lengths[v]) continue;
      SCOPED_TRACE(v);
      unsigned consumed = 0;
      THuftEntry e = Lookup(b.Table, b.Bits, codes[v], &consumed);
      // Symbols 286 and 287 of the fixed code own codes but stand for no length. Their consumed
      // count is not compared, because Lookup stops before adding the last entry's bits. Testing v
      // against Simple first keeps the index from wrapping below 0.
      if (v >= c.Simple && extras[v - c.Simple] == HuftOpInvalid) {
        EXPECT_EQ(e.Op, HuftOpInvalid);
        continue;
      }
      EXPECT_EQ(consumed, c.Lengths[v]);
      if (v < c.Simple) {
        EXPECT_EQ(e.Op, v < 256 ? HuftOpLiteral : HuftOpEndOfBlock);
        EXPECT_EQ(e.Value, v);
      } else {
        EXPECT_EQ(e.Op, extras[v - c.Simple]);
        EXPECT_EQ(e.Value, bases[v - c.Simple]);
      }
    }
    FreeHuft(b.Table);
  }
}

}  // namespace
