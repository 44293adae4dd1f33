// Builds the multi-level decoding tables of a canonical prefix code and releases them.
//
// Codes are handed out in order of increasing length and, within a length, of increasing symbol,
// and are kept in the register i in arrival order (bit 0 is the code's first bit), so that a table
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

  for (unsigned v = 0; v < n; ++v) {
    if (lengths[v] > MaxCodeLength) {
      *table = nullptr;
      *lookupBits = 0;
      return 2;
    }
    ++count[lengths[v]];
  }
  if (count[0] == n) {
    *table = nullptr;
    *lookupBits = 0;
    return 0;
  }

  unsigned kmin = 1;
  while (count[kmin] == 0) ++kmin;
  unsigned g = MaxCodeLength;
  while (count[g] == 0) --g;
  int32_t m = *lookupBits;
  if (m < static_cast<int32_t>(kmin)) m = static_cast<int32_t>(kmin);
  if (m > static_cast<int32_t>(g)) m = static_cast<int32_t>(g);
  *lookupBits = m;

  // Codes still free at each length; what remains at the longest length becomes filler codes.
  int32_t y = 1 << kmin;
  for (unsigned len = kmin; len < g; ++len) {
    y -= static_cast<int32_t>(count[len]);
    if (y < 0) return 2;
    y *= 2;
  }
  y -= static_cast<int32_t>(count[g]);
  if (y < 0) return 2;
  count[g] += static_cast<uint32_t>(y);

  // Symbols with a code, by length, then by symbol.
  uint16_t sorted[MaxSymbols];
  // The fillers in count[g] enter no offset: offsets are taken up to length g only.
  uint32_t offset[MaxCodeLength + 1] = {};
  for (unsigned len = 1; len < g; ++len) offset[len + 1] = offset[len] + count[len];
  for (unsigned v = 0; v < n; ++v)
    if (lengths[v] != 0) sorted[offset[lengths[v]]++] = static_cast<uint16_t>(v);
  const uint32_t symbolCount = n - count[0];

  // The codes are walked twice: first only to add up the records of every table (each with its
  // hidden record), then, in the one block allocated for all of them, to carve the tables out in
  // the order they are opened and fill them.
  auto walk = [&](THuftEntry* block, size_t* records) -> int32_t {
    THuftEntry* levelTable[MaxLevels] = {};
    int32_t levelWidthStore[MaxLevels + 1] = {};
    int32_t* levelWidth = levelWidthStore + 1;  // levelWidth[-1] = 0: the level above the root
    uint16_t pattern[MaxLevels] = {};
    THuftEntry** chainLink = table;  // where the next table opened is linked in
    size_t used = 0;

    int h = -1;
    int32_t w = 0;
    uint32_t i = 0;      // current code in arrival order, 16 bits
    uint32_t next = 0;   // next symbol of `sorted` to take
    uint16_t lastValue = 0;

    for (unsigned k = kmin; k <= g; ++k) {
      for (uint32_t a = count[k]; a > 0; --a) {
        while (static_cast<int32_t>(k) > w + levelWidth[h]) {
          w += levelWidth[h];
          ++h;
          const int32_t limit = (static_cast<int32_t>(g) - w < m) ? static_cast<int32_t>(g) - w : m;

          // Width of the new table: as wide as the codes of this and the following lengths fill
          // it, up to limit.
          int32_t j = static_cast<int32_t>(k) - w;
          uint16_t f = static_cast<uint16_t>(1u << j);
          if (f > a + 1) {
            f = static_cast<uint16_t>(f - (a + 1));
            ++j;
            unsigned longer = k;
            while (j < limit) {
              f = static_cast<uint16_t>(f * 2u);
              const uint32_t c = count[++longer];
              if (c < f) {
                f = static_cast<uint16_t>(f - c);
                ++j;
              } else {
                break;
              }
            }
          }
          // Let the end-of-block code end at the edge of this table.
          if (w + j > static_cast<int32_t>(endOfBlockLength) && static_cast<int32_t>(endOfBlockLength) > w)
            j = static_cast<int32_t>(endOfBlockLength) - w;
          if (w == 0) j = m;

          // The entry count in 16 bits: the root of an all-16-bit code has count 0 and no entries.
          const uint16_t size = static_cast<uint16_t>(1u << j);
          levelWidth[h] = j;
          pattern[h] = static_cast<uint16_t>(i);
          if (block) {
            THuftEntry* t = block + used + 1;
            t[-1].Value = size;
            *chainLink = t;
            chainLink = &t[-1].Link;
            levelTable[h] = t;
            if (h > 0) {
              THuftEntry link{};
              link.Op = static_cast<uint8_t>(16 + j);
              link.Bits = static_cast<uint8_t>(levelWidth[h - 1]);
              link.Link = t;
              const uint32_t parentIndex = (i & ((1u << w) - 1u)) >> (w - levelWidth[h - 1]);
              levelTable[h - 1][parentIndex] = link;
            }
          }
          used += static_cast<size_t>(size) + 1;
        }

        THuftEntry entry{};
        entry.Bits = static_cast<uint8_t>(static_cast<int32_t>(k) - w);
        if (next >= symbolCount) {
          entry.Op = HuftOpInvalid;
          entry.Value = lastValue;
        } else {
          const uint16_t v = sorted[next++];
          if (v < s) {
            entry.Op = v < 256 ? HuftOpLiteral : HuftOpEndOfBlock;
            entry.Value = v;
          } else {
            // Found by the first walk, before anything is allocated.
            if (!bases || !extras) return 2;
            entry.Op = static_cast<uint8_t>(extras[v - s] & 0xFFu);
            entry.Value = bases[v - s];
          }
          lastValue = entry.Value;
        }

        // The entry answers every index whose low k - w bits are the code's remaining bits.
        if (block) {
          const uint32_t size = levelTable[h][-1].Value;
          for (uint32_t index = i >> w; index < size; index += 1u << (k - static_cast<unsigned>(w)))
            levelTable[h][index] = entry;
        }

        // Next code of length k, counting in reversed bit order.
        uint32_t b = 1u << (k - 1);
        while (i & b) {
          i ^= b;
          b >>= 1;
        }
        i |= b;
        i &= 0xFFFFu;

        while ((i & ((1u << w) - 1u)) != pattern[h]) {
          --h;
          w -= levelWidth[h];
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
  auto* block = static_cast<THuftEntry*>(PlatAlloc(records * sizeof(THuftEntry)));
  if (!block) {
    *table = nullptr;
    return 3;
  }
  (void)walk(block, &records);
  return (y != 0 && g != 1) ? 1 : 0;
}

void FreeHuft(THuftEntry* table) {
  // The root's hidden record starts the one block that holds every table of the build.
  if (table) PlatFree(table - 1);
}
