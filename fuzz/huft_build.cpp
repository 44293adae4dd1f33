// Fuzz target: builds decoding tables from arbitrary code lengths and checks what a decoder relies
// on: the results, that every table of the chain is well formed and reachable, that every code of
// a usable build decodes to its symbol through the lookup, and that FreeHuft (or a failed build)
// leaves no block behind.
//
// Input: byte 0 the root width asked for (1..15), byte 1 the kind of alphabet (inflate's
// literal/length, inflate's distance, all simple, simple without bases) and whether one allocation
// fails, byte 2 which one; then one byte per symbol, its length modulo 18 (17 is too long).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "decoders/huft.h"
#include "decoders/inflate.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/support/canonical_codes.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t asked = 1 + data[0] % 15;
  const unsigned kind = data[1] & 3;
  const bool failAlloc = (data[1] & 4) != 0;
  const uint32_t failAt = 1 + data[2];
  size_t n = size - 3;
  const uint16_t* bases = nullptr;
  const uint16_t* extras = nullptr;
  uint16_t s = 0;
  switch (kind) {
    case 0: n = n > 288 ? 288 : n, s = 257, bases = DeflateLengthBase, extras = DeflateLengthExtra; break;
    case 1: n = n > 32 ? 32 : n, s = 0, bases = DeflateDistBase, extras = DeflateDistExtra; break;
    case 2: n = n > 288 ? 288 : n, s = static_cast<uint16_t>(n); break;
    default: n = n > 288 ? 288 : n, s = static_cast<uint16_t>(n / 2); break;
  }
  if (kind == 0 && n <= 257) s = static_cast<uint16_t>(n);  // no length symbols: all simple
  std::vector<uint16_t> lengths(n);
  bool tooLong = false;
  for (size_t v = 0; v < n; ++v) {
    lengths[v] = data[3 + v] % 18;
    tooLong |= lengths[v] > 16;
  }

  SeamReset();
  const int before = SeamLiveBlocks();
  if (failAlloc) SeamInjectFault(TSeamOp::Alloc, failAt, ErrNotEnoughMemory);
  THuftEntry sentinel{};
  THuftEntry* table = &sentinel;
  int32_t bits = asked;
  const int32_t r = BuildHuft(lengths.data(), static_cast<uint16_t>(n), s, bases, extras, &table, &bits);
  Check(r >= 0 && r <= 3);
  if (tooLong) Check(r == 2 && table == nullptr && bits == 0);
  if (r >= 2) {
    Check(SeamLiveBlocks() == before);
    SeamReset();
    return 0;
  }
  Check(!failAlloc || SeamCallCount(TSeamOp::Alloc) < failAt);
  if (table == nullptr) {
    Check(r == 0 && bits == 0 && SeamLiveBlocks() == before);
    for (uint16_t l : lengths) Check(l == 0);
    return 0;
  }

  // The chain: every table once, all in the one block of the build, each right after the one
  // before it.
  std::vector<THuftEntry*> tables;
  std::set<const THuftEntry*> inChain;
  for (THuftEntry* t = table; t; t = t[-1].Link) {
    Check(inChain.insert(t).second);
    tables.push_back(t);
  }
  Check(SeamLiveBlocks() - before == 1 && SeamCallCount(TSeamOp::Alloc) == 1);
  for (size_t t = 1; t < tables.size(); ++t) Check(tables[t] == tables[t - 1] + tables[t - 1][-1].Value + 1);
  Check(tables[0][-1].Value == (bits == 16 ? 0u : 1u << bits));

  // Every entry is a code, a link to a later table of the chain with that table's width, or
  // invalid; no entry is left empty (every code entry and link drops at least one bit).
  bool usable = true;
  for (const THuftEntry* t : tables) {
    const uint32_t count = t[-1].Value;
    if (count == 0) usable = false;
    for (uint32_t i = 0; i < count; ++i) {
      const THuftEntry& e = t[i];
      Check(e.Bits >= 1 && e.Bits <= 16);
      if (e.Op > 16 && e.Op != HuftOpInvalid) {
        Check(e.Op <= 32 && inChain.count(e.Link) == 1 && e.Link != t);
        const uint32_t width = e.Op - 16u;
        Check(e.Link[-1].Value == (width == 16 ? 0u : 1u << width));
      } else {
        Check(e.Link == nullptr);
      }
    }
  }

  // Every symbol's code decodes to the symbol after exactly its length, through the lookup.
  if (usable) {
    const std::vector<uint32_t> codes = CanonicalCodesReversed(lengths);
    for (size_t v = 0; v < n; ++v) {
      if (!lengths[v]) continue;
      uint32_t code = codes[v];
      unsigned consumed = 0;
      const THuftEntry* e = &table[code & ((1u << bits) - 1u)];
      bool invalid = false;
      while (e->Op > 16) {
        if (e->Op == HuftOpInvalid) {
          invalid = true;
          break;
        }
        consumed += e->Bits;
        code >>= e->Bits;
        const unsigned k = e->Op - 16u;
        e = &e->Link[code & ((1u << k) - 1u)];
      }
      const bool simple = v < s;
      const bool markedInvalid = !simple && (extras[v - s] & 0xFF) == HuftOpInvalid;
      Check(invalid == markedInvalid);
      if (invalid) continue;
      consumed += e->Bits;
      Check(consumed == lengths[v]);
      if (simple) {
        Check(e->Op == (v < 256 ? HuftOpLiteral : HuftOpEndOfBlock) && e->Value == v);
      } else {
        Check(e->Op == (extras[v - s] & 0xFF) && e->Value == bases[v - s]);
      }
    }
  }

  FreeHuft(table);
  Check(SeamLiveBlocks() == before);
  SeamReset();
  return 0;
}
