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
  const unsigned endOfBlockLength = n > 256 ? lengths[256] : MaxCodeLength;

  // The entries' Op and Value of the symbols of each length (Op in the low byte, Value in the high
  // 16 bits, see EntryOf), in increasing symbol order, made in one pass over the lengths: the row
  // of length len starts at placed[len * MaxSymbols], and slot[len] is its next free place.
  // Symbols below s are simple: each its own Value, with the Op of a literal or of the end of a
  // block; the others take their base and extra bits. Without bases or extras the others are
  // placed with Op and Value 0, which no simple symbol has: a code of one fails the build.
  //
  // The lengths are read four at a time, and four lengths of 0 (most of a short text's literals)
  // cost one test; the symbols without a code of a word that has some go to row 0, which nothing
  // reads, so that placing a symbol takes no branch. A word with a length above 16 ends the build
  // before any of its symbols is placed: a lane above 16 has bit 15 set, or gets it from adding
  // 0x7FEF (a carry out of a lane of 0x8011 or more only reaches a lane above it when that lane is
  // itself refused).
  uint32_t placed[(MaxCodeLength + 1) * MaxSymbols];
  uint32_t slot[MaxCodeLength + 1];
  for (unsigned len = 0; len <= MaxCodeLength; ++len) slot[len] = len * MaxSymbols;
  auto place = [&](unsigned first, unsigned end, auto opValueOf) UZ_LAMBDA_INLINE {
    unsigned symbol = first;
    for (; symbol + 4 <= end; symbol += 4) {
      uint64_t word;
      std::memcpy(&word, lengths + symbol, sizeof word);
      if (word == 0) continue;
      if ((word | (word + 0x7FEF7FEF7FEF7FEFull)) & 0x8000800080008000ull) return false;
      for (unsigned k = symbol; k < symbol + 4; ++k) placed[slot[lengths[k]]++] = opValueOf(k);
    }
    for (; symbol < end; ++symbol) {
      const unsigned len = lengths[symbol];
      if (len > MaxCodeLength) return false;
      placed[slot[len]++] = opValueOf(symbol);
    }
    return true;
  };
  const unsigned simpleEnd = s < n ? s : n;
  const unsigned literalEnd = simpleEnd < 256 ? simpleEnd : 256;
  const bool lengthsFit =
      place(0, literalEnd, [](uint32_t symbol) UZ_LAMBDA_INLINE { return symbol << 16 | HuftOpLiteral; }) &&
      place(literalEnd, simpleEnd, [](uint32_t symbol) UZ_LAMBDA_INLINE { return symbol << 16 | HuftOpEndOfBlock; }) &&
      (bases && extras ? place(simpleEnd, n,
                               [bases, extras, s](uint32_t symbol) UZ_LAMBDA_INLINE {
                                 return uint32_t{bases[symbol - s]} << 16 | (extras[symbol - s] & 0xFFu);
                               })
                       : place(simpleEnd, n, [](uint32_t) UZ_LAMBDA_INLINE { return 0u; }));
  if (!lengthsFit) {
    *table = nullptr;
    *lookupBits = 0;
    return 2;
  }
  // Symbol count per code length (count[0] is left 0). Held wider than 16 bits: once the fillers
  // are added, a code of only 16-bit lengths has 2^16 codes of that length.
  uint32_t count[MaxCodeLength + 1];
  count[0] = 0;
  uint32_t symbolCount = 0;
  for (unsigned len = 1; len <= MaxCodeLength; ++len) {
    count[len] = slot[len] - len * MaxSymbols;
    symbolCount += count[len];
  }
  if (symbolCount == 0) {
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
  // The symbols of the longest length; the codes past them are the fillers.
  const uint32_t longestSymbols = count[longest];
  count[longest] += static_cast<uint32_t>(spareCodes);

  // The codes are walked twice: first only to add up the records of every table (each with its
  // hidden record), then, in the one block allocated for all of them, to carve the tables out in
  // the order they are opened and fill them. The walks count canonically, most significant bit
  // first: a table's index is the reversal of the code bits it takes. The codes that fit the root
  // open no table, so the first walk starts after them, at the canonical first code longer than
  // the root. Past the root, codes are taken in runs that stay in one table (the codes of one
  // length that share its prefix), so the first walk costs a step per table, not per code.
  const unsigned rootWidth = static_cast<unsigned>(rootBits);

  // A symbol past the simple ones without bases or extras fails the build: before anything is
  // allocated when, in the order of the codes, it comes among the first as many codes as there are
  // codes longer than the root; after the allocation when it comes later.
  bool lacksBases = false;
  bool lacksBasesEarly = false;
  if ((!bases || !extras) && s < n) {
    uint32_t longerCodes = 0;
    for (unsigned len = rootWidth + 1; len <= longest; ++len) longerCodes += count[len];
    uint32_t codesBefore = 0;  // codes of the lengths before len
    for (unsigned len = shortest; len <= longest && !lacksBases; ++len) {
      const uint32_t symbols = len == longest ? longestSymbols : count[len];
      for (uint32_t i = 0; i < symbols; ++i) {
        if (placed[len * MaxSymbols + i] != 0) continue;
        lacksBases = true;
        lacksBasesEarly = codesBefore + i < longerCodes;
        break;
      }
      codesBefore += symbols;
    }
  }
  if (lacksBasesEarly) {
    *table = nullptr;
    return 2;
  }

  // Filler codes are invalid and carry the Value of the last real code.
  const uint32_t fillerValue = placed[longest * MaxSymbols + longestSymbols - 1] >> 16;
  const uint32_t fillerOpValue = fillerValue << 16 | HuftOpInvalid;

  const bool shallow = longest == rootWidth + 1 || (longest == rootWidth + 2 && endOfBlockLength != rootWidth + 1);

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

    if (!block) {
      if (longest <= rootWidth) {
        *records = used;
        return;
      }
      for (unsigned len = 1; len <= rootWidth; ++len) code = (code + count[len]) << 1;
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
      // The root of an all-16-bit code has no entries, and no code is longer than it.
      if (rootWidth == MaxCodeLength) {
        *records = used;
        return;
      }
      for (unsigned codeLength = shortest; codeLength <= rootWidth; ++codeLength) {
        if (codeLength > shortest) {
          const size_t written = size_t{1} << (codeLength - 1);
          std::memcpy(root + written, root, written * sizeof(THuftEntry));
        }
        const uint32_t* const row = placed + codeLength * MaxSymbols;
        const uint32_t symbols = codeLength == longest ? longestSymbols : count[codeLength];
        const uint32_t codes = count[codeLength];
        // Each code is stepped shifted to the top of topBits bits, where reversed gives its index:
        // a code of up to 8 bits by one look-up of the byte, a longer one by two.
        auto fill = [&](unsigned topBits, auto reversed) UZ_LAMBDA_INLINE {
          const unsigned shift = topBits - codeLength;
          uint32_t high = code << shift;
          for (uint32_t i = 0; i < symbols; ++i, high += 1u << shift)
            root[reversed(high)] = EntryOf(row[i], codeLength);
          for (uint32_t i = symbols; i < codes; ++i, high += 1u << shift)
            root[reversed(high)] = EntryOf(fillerOpValue, codeLength);
        };
        if (codeLength <= 8)
          fill(8, [](uint32_t high8) UZ_LAMBDA_INLINE { return static_cast<uint32_t>(ReversedBytes[high8]); });
        else
          fill(16, [](uint32_t high16) UZ_LAMBDA_INLINE {
            return static_cast<uint32_t>(ReversedBytes[high16 & 0xFFu]) << 8 | ReversedBytes[high16 >> 8];
          });
        code += codes;
        code <<= 1;
      }
    }

    if (block && shallow) {
      // Codes at most two bits longer than the root, where the end of block does not end one bit
      // past it: the width rule below never widens these tables (a table's 2^j entries never
      // outnumber the codes left and one when its codes end j bits in and nothing longer can share
      // it), nor is any cut short for the end of block. So the codes one bit longer fill tables of
      // one bit in pairs; the codes two bits longer fill tables of two bits by fours, except where
      // an odd code one bit longer left the second half of its table to the first two of them (a
      // table of one bit one level deeper). A table's entries take their codes' last bits reversed:
      // in a table of two bits, the four codes go to indexes 0, 2, 1, 3. The fillers, at the
      // longest length, make the counts whole pairs and fours.
      THuftEntry* const root = levelTable[0];
      // Opens the next table of the block, of the given width, linked from parent[index], which
      // indexes parentWidth bits.
      auto open = [&](uint32_t width, THuftEntry* parent, uint32_t index, uint32_t parentWidth) UZ_LAMBDA_INLINE {
        THuftEntry* const t = block + used + 1;
        t[-1] = THuftEntry{0, 0, static_cast<uint16_t>(1u << width), nullptr};
        *chainLink = t;
        chainLink = &t[-1].Link;
        parent[index] = THuftEntry{static_cast<uint8_t>(16 + width), static_cast<uint8_t>(parentWidth), 0, t};
        used += (size_t{1} << width) + 1;
        return t;
      };
      // The entry word of the i-th code of a length whose row and symbols are given.
      auto opValueAt = [fillerOpValue](const uint32_t* row, uint32_t symbols, uint32_t i) UZ_LAMBDA_INLINE {
        return i < symbols ? row[i] : fillerOpValue;
      };
      const unsigned oneLonger = rootWidth + 1;
      const uint32_t* const row1 = placed + oneLonger * MaxSymbols;
      const uint32_t symbols1 = oneLonger == longest ? longestSymbols : count[oneLonger];
      const uint32_t codes1 = count[oneLonger];
      uint32_t taken = 0;
      for (; taken + 2 <= codes1; taken += 2, code += 2) {
        THuftEntry* const t = open(1, root, ReverseCode(code >> 1, rootWidth), rootWidth);
        t[0] = EntryOf(opValueAt(row1, symbols1, taken), 1);
        t[1] = EntryOf(opValueAt(row1, symbols1, taken + 1), 1);
      }
      if (longest == oneLonger) {
        *records = used;
        return;
      }
      const uint32_t* const row2 = placed + longest * MaxSymbols;
      taken = 0;
      if (codes1 & 1) {
        THuftEntry* const t = open(1, root, ReverseCode(code >> 1, rootWidth), rootWidth);
        t[0] = EntryOf(opValueAt(row1, symbols1, codes1 - 1), 1);
        THuftEntry* const u = open(1, t, 1, 1);
        u[0] = EntryOf(opValueAt(row2, longestSymbols, 0), 1);
        u[1] = EntryOf(opValueAt(row2, longestSymbols, 1), 1);
        taken = 2;
        code += 2;
      }
      code <<= 1;
      for (; taken < count[longest]; taken += 4, code += 4) {
        THuftEntry* const t = open(2, root, ReverseCode(code >> 2, rootWidth), rootWidth);
        t[0] = EntryOf(opValueAt(row2, longestSymbols, taken), 2);
        t[2] = EntryOf(opValueAt(row2, longestSymbols, taken + 1), 2);
        t[1] = EntryOf(opValueAt(row2, longestSymbols, taken + 2), 2);
        t[3] = EntryOf(opValueAt(row2, longestSymbols, taken + 3), 2);
      }
      *records = used;
      return;
    }
    unsigned level = 0;
    for (unsigned codeLength = rootWidth + 1; codeLength <= longest; ++codeLength, code <<= 1) {
      uint32_t codesLeft = count[codeLength];
      // The symbols of this length, and how many of its codes have been taken; the codes past its
      // symbols are the fillers.
      const uint32_t* const row = placed + codeLength * MaxSymbols;
      const uint32_t symbols = codeLength == longest ? longestSymbols : count[codeLength];
      uint32_t taken = 0;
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
          for (const uint32_t end = taken + run; taken < end; ++taken, ++code) {
            const THuftEntry entry = EntryOf(taken < symbols ? row[taken] : fillerOpValue, bits);
            // Up to 8 bits reversed by one look-up, as in the root.
            uint32_t index = bits <= 8 ? ReversedBytes[(code & low) << (8 - bits)] : ReverseCode(code & low, bits);
            for (; index < size; index += step) t[index] = entry;
          }
        } else {
          code += run;
          taken += run;
        }
        codesLeft -= run;
        // Back up over the tables whose part of the code space is used up.
        while (level > 0 && (code >> (codeLength - levelStart[level])) != levelPrefix[level]) --level;
      }
    }
    *records = used;
  };

  // Codes that take the shallow tables need no walk to add up the records (see walk): the root,
  // a table of one bit for each pair of codes one bit longer, two more where their count is odd,
  // and a table of two bits for each four of the other codes two bits longer.
  size_t records = 0;
  if (shallow) {
    const uint32_t codes1 = count[rootWidth + 1];
    records = static_cast<size_t>(static_cast<uint16_t>(1u << rootWidth)) + 1 + 3 * (codes1 / 2);
    if (longest == rootWidth + 2) records += 6 * (codes1 & 1) + 5 * ((count[longest] - 2 * (codes1 & 1)) / 4);
  } else {
    walk(nullptr, &records);
  }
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
