// Builds the multi-level decoding tables of a canonical prefix code and releases them.
//
// Codes are handed out in order of increasing length and, within a length, of increasing symbol,
// and are kept in `code` in arrival order (bit 0 is the code's first bit), so that a table
// is indexed by the low bits of a least-significant-bit-first accumulator. The root is exactly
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
#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr unsigned MaxCodeLength = 16;
constexpr unsigned MaxSymbols = 288;
constexpr int MaxLevels = 16;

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
  // the symbols of that length in the runs before it.
  uint16_t sorted[MaxSymbols];
  // The fillers in count[longest] enter no offset: offsets are taken up to that length only.
  uint32_t offset[MaxCodeLength + 1] = {};
  for (unsigned len = 1; len < longest; ++len) offset[len + 1] = offset[len] + count[len];
  uint32_t runOffset[4][MaxCodeLength + 1];
  for (unsigned len = 0; len <= MaxCodeLength; ++len) {
    runOffset[0][len] = offset[len];
    for (unsigned run = 1; run < 4; ++run) runOffset[run][len] = runOffset[run - 1][len] + runCount[run - 1][len];
  }
  auto place = [&](uint32_t* runOffsets, unsigned symbol) {
    const unsigned len = lengths[symbol];
    if (len != 0) sorted[runOffsets[len]++] = static_cast<uint16_t>(symbol);
  };
  for (unsigned i = 0; i < runLength; ++i) {
    place(runOffset[0], runStart[0] + i);
    place(runOffset[1], runStart[1] + i);
    place(runOffset[2], runStart[2] + i);
    place(runOffset[3], runStart[3] + i);
  }
  for (unsigned symbol = runStart[3] + runLength; symbol < n; ++symbol) place(runOffset[3], symbol);
  const uint32_t symbolCount = n - count[0];

  // The codes are walked twice: first only to add up the records of every table (each with its
  // hidden record), then, in the one block allocated for all of them, to carve the tables out in
  // the order they are opened and fill them. The codes that fit the root open no table, so the
  // first walk starts after them: at the first code longer than the root, with the root counted
  // and the code register where the second walk will have it then (the canonical first code of
  // that length, in arrival order). The second walk opens the root at once and writes the codes
  // that fit it in a loop of their own, which opens no table.
  auto walk = [&](THuftEntry* block, size_t* records) -> int32_t {
    // Per level from the root down, valid up to the current level: its table, its width and the
    // code bits that lead to it.
    THuftEntry* levelTable[MaxLevels];
    int32_t levelWidth[MaxLevels];
    uint16_t pattern[MaxLevels];
    pattern[0] = 0;
    THuftEntry** chainLink = table;  // where the next table opened is linked in
    size_t used = 0;

    int level = 0;             // level of the current table
    int32_t indexedBits = 0;   // bits of the code that the tables above the current one index
    uint32_t code = 0;  // current code in arrival order, 16 bits
    uint32_t next = 0;  // next symbol of `sorted` to take
    uint16_t lastValue = 0;
    unsigned firstLength = shortest;

    // The entry of the next symbol in `sorted` (or of a filler code once they are used up), which
    // drops bits bits. False for a non-simple symbol without bases or extras.
    auto takeEntry = [&](unsigned bits, THuftEntry* entry) -> bool {
      *entry = THuftEntry{};
      entry->Bits = static_cast<uint8_t>(bits);
      if (next >= symbolCount) {
        entry->Op = HuftOpInvalid;
        entry->Value = lastValue;
        return true;
      }
      const uint16_t symbol = sorted[next++];
      if (symbol < s) {
        entry->Op = symbol < 256 ? HuftOpLiteral : HuftOpEndOfBlock;
        entry->Value = symbol;
      } else {
        if (!bases || !extras) return false;
        entry->Op = static_cast<uint8_t>(extras[symbol - s] & 0xFFu);
        entry->Value = bases[symbol - s];
      }
      lastValue = entry->Value;
      return true;
    };
    // The next code of codeLength bits, counting in reversed bit order.
    auto stepCode = [&](unsigned codeLength) {
      uint32_t bit = 1u << (codeLength - 1);
      while (code & bit) {
        code ^= bit;
        bit >>= 1;
      }
      code |= bit;
      code &= 0xFFFFu;
    };

    const unsigned rootWidth = static_cast<unsigned>(rootBits);
    const unsigned rootLongest = longest < rootWidth ? longest : rootWidth;
    if (!block) {
      if (longest <= rootWidth) {
        *records = static_cast<size_t>(static_cast<uint16_t>(1u << rootWidth)) + 1;
        return 0;
      }
      uint32_t canonical = 0;  // canonical first code of each length, most significant bit first
      for (unsigned len = 1; len <= rootWidth; ++len) canonical = (canonical + count[len]) << 1;
      const unsigned longer = rootWidth + 1;
      for (unsigned bit = 0; bit < longer; ++bit)
        if (canonical & (1u << bit)) code |= 1u << (longer - 1 - bit);
      code &= 0xFFFFu;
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
      for (unsigned codeLength = shortest; codeLength <= rootLongest; ++codeLength) {
        if (codeLength > shortest) {
          const size_t written = size_t{1} << (codeLength - 1);
          std::memcpy(root + written, root, written * sizeof(THuftEntry));
        }
        for (uint32_t codesLeft = count[codeLength]; codesLeft > 0; --codesLeft) {
          THuftEntry entry;
          if (!takeEntry(codeLength, &entry)) return 2;
          if (rootWidth < MaxCodeLength) root[code] = entry;
          stepCode(codeLength);
        }
      }
    }
    levelWidth[0] = rootBits;
    used = static_cast<size_t>(static_cast<uint16_t>(1u << rootWidth)) + 1;
    firstLength = rootLongest + 1;

    for (unsigned codeLength = firstLength; codeLength <= longest; ++codeLength) {
      for (uint32_t codesLeft = count[codeLength]; codesLeft > 0; --codesLeft) {
        while (static_cast<int32_t>(codeLength) > indexedBits + levelWidth[level]) {
          indexedBits += levelWidth[level];
          ++level;
          const int32_t bitsLeft = static_cast<int32_t>(longest) - indexedBits;
          const int32_t limit = bitsLeft < rootBits ? bitsLeft : rootBits;

          // Width of the new table: as wide as the codes of this and the following lengths fill
          // it, up to limit.
          int32_t tableBits = static_cast<int32_t>(codeLength) - indexedBits;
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
          if (indexedBits + tableBits > endOfBlockEnd && endOfBlockEnd > indexedBits)
            tableBits = endOfBlockEnd - indexedBits;

          const uint16_t size = static_cast<uint16_t>(1u << tableBits);
          levelWidth[level] = tableBits;
          pattern[level] = static_cast<uint16_t>(code);
          if (block) {
            THuftEntry* t = block + used + 1;
            t[-1] = THuftEntry{0, 0, size, nullptr};
            *chainLink = t;
            chainLink = &t[-1].Link;
            levelTable[level] = t;
            THuftEntry link{};
            link.Op = static_cast<uint8_t>(16 + tableBits);
            link.Bits = static_cast<uint8_t>(levelWidth[level - 1]);
            link.Link = t;
            const uint32_t parentIndex =
                (code & ((1u << indexedBits) - 1u)) >> (indexedBits - levelWidth[level - 1]);
            levelTable[level - 1][parentIndex] = link;
          }
          used += static_cast<size_t>(size) + 1;
        }

        // The entry answers every index of its table whose low entry.Bits bits are the code's
        // remaining bits.
        THuftEntry entry;
        if (!takeEntry(codeLength - static_cast<unsigned>(indexedBits), &entry)) return 2;
        if (block) {
          THuftEntry* const t = levelTable[level];
          const uint32_t size = t[-1].Value;
          const uint32_t step = 1u << entry.Bits;
          for (uint32_t index = code >> indexedBits; index < size; index += step) t[index] = entry;
        }
        stepCode(codeLength);

        while ((code & ((1u << indexedBits) - 1u)) != pattern[level]) {
          --level;
          indexedBits -= levelWidth[level];
        }
      }
    }
    *records = used;
    return 0;
  };

  size_t records = 0;
  if (walk(nullptr, &records) != 0) {
    *table = nullptr;
    return 2;
  }
  // Every record is written below (the code is complete once the fillers are added, so each index
  // of each table is a code's entry or a link), and each hidden record ends the chain until the
  // next table is linked to it: the block needs no zero fill.
  auto* block = static_cast<THuftEntry*>(PlatAllocUnzeroed(records * sizeof(THuftEntry)));
  if (!block) {
    *table = nullptr;
    return 3;
  }
  if (walk(block, &records) != 0) {
    // A symbol without bases or extras among the codes the first walk skipped.
    PlatFree(block);
    *table = nullptr;
    return 2;
  }
  return (spareCodes != 0 && longest != 1) ? 1 : 0;
}

void FreeHuft(THuftEntry* table) {
  // The root's hidden record starts the one block that holds every table of the build.
  if (table) PlatFree(table - 1);
}
