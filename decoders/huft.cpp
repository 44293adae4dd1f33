// Builds the multi-level decoding tables of a canonical prefix code and releases them.
//
// Codes are handed out in order of increasing length and, within a length, of increasing symbol.
// A table is indexed by the low bits of a least-significant-bit-first accumulator, so a code's
// index is its bits in arrival order (bit 0 is the code's first bit). The root is exactly
// *lookupBits wide; a code longer than the bits indexed so far opens a sub-table one level deeper,
// linked from its parent by an entry whose Op is 16 + the sub-table's width. Codes that no symbol
// takes (an incomplete code) are completed with filler codes of the longest length, whose entries
// are invalid (Op 99) and carry the Value of the last real code entry.
//
// Every table is a hidden leading record (Value = entry count, Link = the next table of the same
// build) followed by the entries, and all tables of one build lie in one heap block, in the order
// they were opened, the root first. The block's start is the root's hidden record, which is all
// FreeHuft needs.
#include "decoders/huft.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "platform/compiler.h"
#include "platform/platform.h"

namespace {

constexpr unsigned MaxCodeLength = 16;
constexpr unsigned MaxSymbols = 288;
constexpr int MaxLevels = 16;

// The entry of a code: its symbol's Op and Value (Op in the low byte of opValue, Value in the high
// 16 bits, the byte between them 0) and the bits it drops.
UZ_ALWAYS_INLINE THuftEntry EntryOf(uint32_t opValue, uint32_t bits) {
  static_assert(offsetof(THuftEntry, Op) == 0 && offsetof(THuftEntry, Bits) == 1 && offsetof(THuftEntry, Value) == 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  THuftEntry entry;
  const uint32_t head = opValue | bits << 8;
  std::memcpy(&entry, &head, sizeof head);
  entry.Link = nullptr;
  return entry;
#else
  return THuftEntry{static_cast<uint8_t>(opValue), static_cast<uint8_t>(bits), static_cast<uint16_t>(opValue >> 16), nullptr};
#endif
}

}  // namespace

int32_t BuildHuft(const uint16_t* lengths, uint16_t n, uint16_t s, const uint16_t* bases,
                  const uint16_t* extras, THuftEntry** table, int32_t* lookupBits) {
  // Symbol count per code length. Held wider than 16 bits: once the fillers are added, a code of
  // only 16-bit lengths has 2^16 codes of that length.
  uint32_t count[MaxCodeLength + 1] = {};
  const unsigned endOfBlockLength = n > 256 ? lengths[256] : MaxCodeLength;

  // Lengths above 16 are counted together at MaxCodeLength + 1 and refused after the count.
  // Neighbouring symbols mostly share a length, so with one array of counters every increment
  // would wait for the one before. The symbols are taken as four runs side by side (the last run
  // takes the remainder), each with counters of its own; the sort below does the same.
  const unsigned runLength = n / 4;
  const unsigned runStart[4] = {0, runLength, 2 * runLength, 3 * runLength};
  uint32_t runCount[4][MaxCodeLength + 2] = {};
  for (unsigned i = 0; i < runLength; ++i) {
    ++runCount[0][std::min<unsigned>(lengths[runStart[0] + i], MaxCodeLength + 1)];
    ++runCount[1][std::min<unsigned>(lengths[runStart[1] + i], MaxCodeLength + 1)];
    ++runCount[2][std::min<unsigned>(lengths[runStart[2] + i], MaxCodeLength + 1)];
    ++runCount[3][std::min<unsigned>(lengths[runStart[3] + i], MaxCodeLength + 1)];
  }
  for (unsigned symbol = runStart[3] + runLength; symbol < n; ++symbol)
    ++runCount[3][std::min<unsigned>(lengths[symbol], MaxCodeLength + 1)];
  for (unsigned len = 0; len <= MaxCodeLength; ++len)
    count[len] = runCount[0][len] + runCount[1][len] + runCount[2][len] + runCount[3][len];
  if (runCount[0][MaxCodeLength + 1] | runCount[1][MaxCodeLength + 1] | runCount[2][MaxCodeLength + 1] |
      runCount[3][MaxCodeLength + 1]) {
    *table = nullptr;
    *lookupBits = 0;
    return 2;
  }
  if (count[0] == n) {
    *table = nullptr;
    *lookupBits = 0;
    return 0;
  }

  unsigned shortest = 1;
  while (count[shortest] == 0) ++shortest;
  unsigned longest = MaxCodeLength;
  while (count[longest] == 0) --longest;
  int32_t rootBits = *lookupBits;
  if (rootBits < static_cast<int32_t>(shortest)) rootBits = static_cast<int32_t>(shortest);
  if (rootBits > static_cast<int32_t>(longest)) rootBits = static_cast<int32_t>(longest);
  *lookupBits = rootBits;

  // Codes still free at each length; what remains at the longest length becomes filler codes.
  int32_t spareCodes = 1 << shortest;
  for (unsigned len = shortest; len < longest; ++len) {
    spareCodes -= static_cast<int32_t>(count[len]);
    if (spareCodes < 0) return 2;
    spareCodes *= 2;
  }
  spareCodes -= static_cast<int32_t>(count[longest]);
  if (spareCodes < 0) return 2;
  count[longest] += static_cast<uint32_t>(spareCodes);

  // Symbols with a code, by length, then by symbol: each run starts, within each length, after
  // the symbols of that length in the runs before it. Symbols without a code are put past the
  // sorted ones, where nothing reads them, so that placing a symbol takes no branch.
  uint16_t sorted[2 * MaxSymbols];
  // The Op and Value of the entries of each symbol of `sorted` that has a code (see EntryOf), and
  // after them those of the filler codes.
  uint32_t sortedOpValue[MaxSymbols + 1];
  // The fillers in count[longest] enter no offset: offsets are taken up to that length only.
  uint32_t offset[MaxCodeLength + 1] = {MaxSymbols};
  for (unsigned len = 1; len < longest; ++len) offset[len + 1] = offset[len] + count[len];
  uint32_t runOffset[4][MaxCodeLength + 1];
  for (unsigned len = 0; len <= MaxCodeLength; ++len) {
    runOffset[0][len] = offset[len];
    for (unsigned run = 1; run < 4; ++run) runOffset[run][len] = runOffset[run - 1][len] + runCount[run - 1][len];
  }
  auto place = [&](uint32_t* runOffsets, unsigned symbol) {
    sorted[runOffsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
  };
  for (unsigned i = 0; i < runLength; ++i) {
    place(runOffset[0], runStart[0] + i);
    place(runOffset[1], runStart[1] + i);
    place(runOffset[2], runStart[2] + i);
    place(runOffset[3], runStart[3] + i);
  }
  for (unsigned symbol = runStart[3] + runLength; symbol < n; ++symbol) place(runOffset[3], symbol);
  const uint32_t symbolCount = n - count[0];

  // Symbols below s are simple: each its own Value, with the Op of a literal or of the end of a
  // block; the others take their base and extra bits. The loop is made once for codes of simple
  // symbols alone, once for codes without any, and once for both. Without bases or extras every
  // symbol is taken as simple: a code of one that is not fails the build before any entry is made.
  enum class TSymbols { Simple, Based, Mixed };
  auto opValuesOf = [&]<TSymbols Kind>() UZ_LAMBDA_INLINE {
    for (uint32_t i = 0; i < symbolCount; ++i) {
      const uint32_t symbol = sorted[i];
      const uint32_t simple = symbol << 16 | (symbol < 256 ? HuftOpLiteral : HuftOpEndOfBlock);
      if constexpr (Kind == TSymbols::Simple) {
        sortedOpValue[i] = simple;
      } else {
        const bool isSimple = Kind == TSymbols::Mixed && symbol < s;
        const uint32_t k = isSimple ? 0u : symbol - s;
        const uint32_t based = uint32_t{bases[k]} << 16 | (extras[k] & 0xFFu);
        sortedOpValue[i] = isSimple ? simple : based;
      }
    }
  };
  if (s >= n || !bases || !extras)
    opValuesOf.template operator()<TSymbols::Simple>();
  else if (s == 0)
    opValuesOf.template operator()<TSymbols::Based>();
  else
    opValuesOf.template operator()<TSymbols::Mixed>();

  // The codes are walked twice: first only to add up the records of every table (each with its
  // hidden record), then, in the one block allocated for all of them, to carve the tables out in
  // the order they are opened and fill them. The walks count canonically, most significant bit
  // first: a table's index is the reversal of the code bits it takes. The codes that fit the root
  // open no table, so the first walk starts after them, at the canonical first code longer than
  // the root. Past the root, codes are taken in runs that stay in one table (the codes of one
  // length that share its prefix), so the first walk costs a step per table, not per code.
  const unsigned rootWidth = static_cast<unsigned>(rootBits);
  uint32_t rootCodes = 0;  // codes (fillers included) of lengths up to the root's width
  for (unsigned len = shortest; len <= rootWidth; ++len) rootCodes += count[len];

  // A symbol past the simple ones without bases or extras fails the build. The first walk looks at
  // as many symbols from the start of `sorted` as there are codes longer than the root and refuses
  // before anything is allocated; the second walk finds any such symbol after the allocation.
  bool lacksBases = false;
  bool lacksBasesEarly = false;
  if ((!bases || !extras) && s < n) {
    uint32_t longerCodes = 0;
    for (unsigned len = rootWidth + 1; len <= longest; ++len) longerCodes += count[len];
    for (uint32_t i = 0; i < symbolCount; ++i) {
      if (sorted[i] < s) continue;
      lacksBases = true;
      if (i < longerCodes) lacksBasesEarly = true;
      break;
    }
  }
  if (lacksBasesEarly) {
    *table = nullptr;
    return 2;
  }

  // Filler codes are invalid and carry the Value of the last real code.
  const uint32_t fillerValue = lacksBases ? 0 : sortedOpValue[symbolCount - 1] >> 16;
  sortedOpValue[symbolCount] = fillerValue << 16 | HuftOpInvalid;
  // The entry of the code at `sorted[next]`, a filler at or past symbolCount, which drops bits bits.
  auto entryAt = [&](uint32_t next, unsigned bits) UZ_LAMBDA_INLINE {
    return EntryOf(sortedOpValue[next < symbolCount ? next : symbolCount], bits);
  };

  auto walk = [&](THuftEntry* block, size_t* records) {
    // Per level from the root down, valid up to the current level: its table, the code bits the
    // tables above it index, its width and the code bits that lead to it (most significant first).
    THuftEntry* levelTable[MaxLevels];
    uint32_t levelStart[MaxLevels];
    uint32_t levelWidth[MaxLevels];
    uint32_t levelPrefix[MaxLevels];
    levelStart[0] = 0;
    levelWidth[0] = rootWidth;
    levelPrefix[0] = 0;
    THuftEntry** chainLink = table;  // where the next table opened is linked in
    size_t used = static_cast<size_t>(static_cast<uint16_t>(1u << rootWidth)) + 1;
    uint32_t code = 0;  // canonical code of the current length, most significant bit first
    uint32_t next = 0;  // next symbol of `sorted` to take

    if (!block) {
      if (longest <= rootWidth) {
        *records = used;
        return;
      }
      for (unsigned len = 1; len <= rootWidth; ++len) code = (code + count[len]) << 1;
      next = rootCodes;
    } else {
      // The root, and the entries of the codes that fit it. Each is written once, in the first
      // 2^len entries; before the codes of the next length, those entries are copied to the next
      // 2^len, which repeats every shorter code at every index whose low bits are its code.
      THuftEntry* const root = block + 1;
      // The entry count in 16 bits: the root of an all-16-bit code has count 0 and no entries.
      root[-1] = THuftEntry{0, 0, static_cast<uint16_t>(1u << rootWidth), nullptr};
      *chainLink = root;
      chainLink = &root[-1].Link;
      levelTable[0] = root;
      const bool rootHasEntries = rootWidth < MaxCodeLength;
      for (unsigned codeLength = shortest; codeLength <= rootWidth; ++codeLength) {
        if (codeLength > shortest && rootHasEntries) {
          const size_t written = size_t{1} << (codeLength - 1);
          std::memcpy(root + written, root, written * sizeof(THuftEntry));
        }
        for (const uint32_t end = next + count[codeLength]; next < end; ++next, ++code) {
          const THuftEntry entry = entryAt(next, codeLength);
          if (rootHasEntries) root[ReverseCode(code, codeLength)] = entry;
        }
        code <<= 1;
      }
    }

    unsigned level = 0;
    for (unsigned codeLength = rootWidth + 1; codeLength <= longest; ++codeLength, code <<= 1) {
      uint32_t codesLeft = count[codeLength];
      while (codesLeft > 0) {
        while (codeLength > levelStart[level] + levelWidth[level]) {
          const uint32_t indexedBits = levelStart[level] + levelWidth[level];
          ++level;
          const int32_t bitsLeft = static_cast<int32_t>(longest - indexedBits);
          const int32_t limit = bitsLeft < rootBits ? bitsLeft : rootBits;

          // Width of the new table: as wide as the codes of this and the following lengths fill
          // it, up to limit.
          int32_t tableBits = static_cast<int32_t>(codeLength - indexedBits);
          uint16_t unfilled = static_cast<uint16_t>(1u << tableBits);
          if (unfilled > codesLeft + 1) {
            unfilled = static_cast<uint16_t>(unfilled - (codesLeft + 1));
            ++tableBits;
            unsigned longer = codeLength;
            while (tableBits < limit) {
              unfilled = static_cast<uint16_t>(unfilled * 2u);
              const uint32_t longerCount = count[++longer];
              if (longerCount < unfilled) {
                unfilled = static_cast<uint16_t>(unfilled - longerCount);
                ++tableBits;
              } else {
                break;
              }
            }
          }
          // Let the end-of-block code end at the edge of this table.
          const int32_t endOfBlockEnd = static_cast<int32_t>(endOfBlockLength);
          const int32_t start = static_cast<int32_t>(indexedBits);
          if (start + tableBits > endOfBlockEnd && endOfBlockEnd > start) tableBits = endOfBlockEnd - start;

          const uint16_t size = static_cast<uint16_t>(1u << tableBits);
          levelStart[level] = indexedBits;
          levelWidth[level] = static_cast<uint32_t>(tableBits);
          levelPrefix[level] = code >> (codeLength - indexedBits);
          if (block) {
            THuftEntry* t = block + used + 1;
            t[-1] = THuftEntry{0, 0, size, nullptr};
            *chainLink = t;
            chainLink = &t[-1].Link;
            levelTable[level] = t;
            const uint32_t parentWidth = levelWidth[level - 1];
            const uint32_t parentIndex = ReverseCode(levelPrefix[level] & ((1u << parentWidth) - 1u), parentWidth);
            levelTable[level - 1][parentIndex] =
                THuftEntry{static_cast<uint8_t>(16 + tableBits), static_cast<uint8_t>(parentWidth), 0, t};
          }
          used += static_cast<size_t>(size) + 1;
        }

        // The codes of this length left in the current table's part of the code space, all taken
        // at once. Each entry answers every index of its table whose low bits are the code's
        // remaining bits.
        const uint32_t bits = codeLength - levelStart[level];
        const uint32_t room = ((levelPrefix[level] + 1) << bits) - code;
        const uint32_t run = codesLeft < room ? codesLeft : room;
        if (block) {
          THuftEntry* const t = levelTable[level];
          const uint32_t size = t[-1].Value;
          const uint32_t step = 1u << bits;
          const uint32_t low = step - 1u;
          for (const uint32_t end = next + run; next < end; ++next, ++code) {
            const THuftEntry entry = entryAt(next, bits);
            for (uint32_t index = ReverseCode(code & low, bits); index < size; index += step) t[index] = entry;
          }
        } else {
          code += run;
        }
        codesLeft -= run;
        // Back up over the tables whose part of the code space is used up.
        while (level > 0 && (code >> (codeLength - levelStart[level])) != levelPrefix[level]) --level;
      }
    }
    *records = used;
  };

  size_t records = 0;
  walk(nullptr, &records);
  // Every record is written below (the code is complete once the fillers are added, so each index
  // of each table is a code's entry or a link), and each hidden record ends the chain until the
  // next table is linked to it: the block needs no zero fill.
  auto* block = static_cast<THuftEntry*>(PlatAllocUnzeroed(records * sizeof(THuftEntry)));
  if (!block) {
    *table = nullptr;
    return 3;
  }
  if (lacksBases) {
    // A symbol without bases or extras among the codes the first walk skipped.
    PlatFree(block);
    *table = nullptr;
    return 2;
  }
  walk(block, &records);
  return (spareCodes != 0 && longest != 1) ? 1 : 0;
}

void FreeHuft(THuftEntry* table) {
  // The root's hidden record starts the one block that holds every table of the build.
  if (table) PlatFree(table - 1);
}
