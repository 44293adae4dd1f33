// Multi-level lookup tables for a canonical prefix code, indexed by the code's bits in the order
// they arrive in a least-significant-bit-first stream.
//
// Each table of width j is 2^j + 1 THuftEntry records. The first record is hidden: its Value holds
// the entry count 2^j (16 bits) and its Link the next table of the same build, so all tables of
// one build form a chain from the root. All of them lie in one heap block that starts with the
// root's hidden record. A table is handed around as a pointer to its entry 0, the record after the
// hidden one.
#pragma once

#include <array>
#include <cstdint>

#include "platform/compiler.h"

struct THuftEntry {
  uint8_t Op;         // 0..14 extra bits of a base symbol; 15 simple symbol >= 256; 16 literal;
                      // 17..32 link to a sub-table indexed by Op - 16 bits; 99 invalid code
  uint8_t Bits;       // bits the decoder drops for this entry
  uint16_t Value;     // symbol, base value, or (invalid) the Value of the last code entry before
  THuftEntry* Link;   // sub-table of a link entry; null otherwise (the hidden record: the chain)
};

constexpr uint8_t HuftOpEndOfBlock = 15;
constexpr uint8_t HuftOpLiteral = 16;
constexpr uint8_t HuftOpInvalid = 99;

// Each byte with its bits in reverse order.
inline constexpr std::array<uint8_t, 256> ReversedBytes = [] {
  std::array<uint8_t, 256> r{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned bit = 0; bit < 8; ++bit)
      if (b & (1u << bit)) r[b] |= static_cast<uint8_t>(0x80u >> bit);
  return r;
}();
static_assert(ReversedBytes[0x01] == 0x80 && ReversedBytes[0x0E] == 0x70);

// The low `length` bits (1..16) of code in reverse order: a code counted most significant bit
// first as a table index (the order its bits arrive in).
UZ_ALWAYS_INLINE uint32_t ReverseCode(uint32_t code, uint32_t length) {
  const uint32_t reversed = (static_cast<uint32_t>(ReversedBytes[code & 0xFFu]) << 8) | ReversedBytes[(code >> 8) & 0xFFu];
  return reversed >> (16 - length);
}

// Builds the tables for n code lengths (1..288; 0 = no code). Symbols below s stand for themselves;
// symbol v >= s takes bases[v - s] and the low byte of extras[v - s]. *lookupBits is the root width
// asked for on input and the root width given on output.
// Results: 0 complete (or longest code 1 bit, or all lengths 0: *table null, *lookupBits 0);
// 1 incomplete (tables usable, spare codes invalid; the caller frees them); 2 a length above 16
// (*table null, *lookupBits 0), over-subscribed lengths (*table not written, *lookupBits already
// fitted to the lengths) or a non-simple symbol without bases or extras (*table null); 3 the
// allocation failed (*table null). After 2 or 3 nothing is left allocated and the caller frees
// nothing. A build allocates once, for all its tables.
[[nodiscard]] int32_t BuildHuft(const uint16_t* lengths, uint16_t n, uint16_t s, const uint16_t* bases,
                                const uint16_t* extras, THuftEntry** table, int32_t* lookupBits);

// Releases every table of the build whose root is given; null does nothing.
void FreeHuft(THuftEntry* table);

// Owns the tables of one build: hand &Root to BuildHuft, and FreeHuft runs on every way out of
// the owner's scope (or earlier, by Release). Root stays null when a build leaves nothing.
struct THuftTables {
  THuftEntry* Root = nullptr;

  THuftTables() = default;
  THuftTables(const THuftTables&) = delete;
  THuftTables& operator=(const THuftTables&) = delete;
  ~THuftTables() { Release(); }
  void Release() {
    FreeHuft(Root);
    Root = nullptr;
  }
};
