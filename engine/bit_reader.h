// The engine's bit reader: one set of operations over bit registers that may live in different
// places and be refilled in two ways.
//
// A reader's registers are an accumulator Buf, least significant bit first (bit 0 is the next bit
// of the stream), and Count, the number of valid bits in it. How it takes input is the registers'
// own:
//   byte at a time  the engine's read pattern: a byte of InBuf is moved into Buf only while Count is
//                   below what a Need asks for, and InBuf is refilled (FillInBuf) only when a byte
//                   is needed and none is left. The bits above Count are always 0. The engine
//                   state's registers (BitBuf, BitCount, InBufPos, InBufLast) are read this way, and
//                   so are copies of them held in a decoder's locals while its loop runs.
//   word at a time  for fast paths that have made sure the input block holds the bytes: a whole
//                   accumulator's worth (eight bytes, or four where registers have 32 bits) is
//                   loaded at once, with no bounds check, whenever Count runs below what a Need asks
//                   for. Above Count, Buf holds the stream's next bits as far as the last load
//                   reached. On leaving, the registers are turned back into those of the byte
//                   reader at the same bit position (see TWordBitRegistersOf::Rewind).
//
// The registers' types supply Buf and Count, Fill(n) (makes Count at least n) and the type TCount
// that Count is kept in; TBitReader adds the operations, so that every reader peeks, drops and
// takes bits in the same way.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/compiler.h"

// The low n bits of a word, n from 0 to 31.
[[nodiscard]] UZ_ALWAYS_INLINE constexpr uint32_t LowBits(uint32_t n) { return (1u << n) - 1u; }

template <class TRegisters>
struct TBitReader : TRegisters {
  // Makes Count at least n: up to 25 for the byte reader (its accumulator has 32 bits), up to 56
  // for the word reader.
  UZ_ALWAYS_INLINE void Need(uint32_t n) { this->Fill(n); }
  // The low n bits of Buf, n from 0 to 16 (at most Count).
  [[nodiscard]] UZ_ALWAYS_INLINE uint32_t Peek(uint32_t n) const {
    return static_cast<uint32_t>(this->Buf) & LowBits(n);
  }
  // The n bits that follow the next skip bits (skip + n at most Count), left in place.
  [[nodiscard]] UZ_ALWAYS_INLINE uint32_t PeekAfter(uint32_t skip, uint32_t n) const {
    return static_cast<uint32_t>(this->Buf >> skip) & LowBits(n);
  }
  // Drops the n lowest bits (n at most Count).
  UZ_ALWAYS_INLINE void Dump(uint32_t n) {
    this->Buf >>= n;
    this->Count = static_cast<typename TRegisters::TCount>(this->Count - n);
    if constexpr (requires { this->Dropped(n); }) this->Dropped(n);
  }
  // The next n bits of the stream (n from 0 to 16), consumed.
  [[nodiscard]] UZ_ALWAYS_INLINE uint32_t Take(uint32_t n) {
    Need(n);
    const uint32_t value = Peek(n);
    Dump(n);
    return value;
  }
  // Take(n) for a loop that keeps LowBits(n) at hand as mask, n changing seldom.
  [[nodiscard]] UZ_ALWAYS_INLINE uint32_t TakeMasked(uint32_t n, uint32_t mask) {
    Need(n);
    const uint32_t value = static_cast<uint32_t>(this->Buf) & mask;
    Dump(n);
    return value;
  }
};

// The byte-at-a-time fill, shared by every register set that reads so. R supplies Buf, Count, Pos
// (index of the next byte of InBytes()), Last (index of the last valid one) and RefillInBuf(),
// which refills the input block and sets Pos and Last again.
template <class R>
UZ_ALWAYS_INLINE void FillBytewise(R& r, uint32_t n) {
  while (r.Count < n) {
    if (UZ_UNLIKELY(r.Pos > r.Last)) r.RefillInBuf();
    r.Buf |= static_cast<uint32_t>(r.InBytes()[r.Pos++]) << r.Count;
    r.Count = static_cast<typename R::TCount>(r.Count + 8u);
  }
}

// sizeof(TWord) bytes as a little-endian number.
template <class TWord>
[[nodiscard]] UZ_ALWAYS_INLINE TWord LoadLittleEndian(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  TWord v;
  std::memcpy(&v, p, sizeof v);
  return v;
#else
  TWord v = 0;
  for (unsigned i = 0; i < sizeof v; ++i) v |= static_cast<TWord>(p[i]) << (8 * i);
  return v;
#endif
}


// Registers of a word-at-a-time reader with an accumulator of type TWord (uint64_t or uint32_t): In
// is the next byte not yet loaded, and every Fill that finds too few bits reads the sizeof(TWord)
// bytes at In, whatever the block's end (the caller guarantees them). Floor is where the bytes
// this reader loaded begin, the input position it started from. A 32-bit accumulator starts from
// registers that hold fewer than 32 bits, and a Need asks for at most 24.
template <class TWord>
struct TWordBitRegistersOf {
  using TCount = uint32_t;
  static constexpr uint32_t WordBytes = sizeof(TWord);
  static constexpr uint32_t WordBits = 8 * WordBytes;
  static_assert(WordBits == 32 || WordBits == 64);

  TWord Buf;
  uint32_t Count;
  const uint8_t* In;
  const uint8_t* Floor;

  // Tops Buf up to 56..63 bits (24..31 for 32). The bytes it loads past a whole byte stay above
  // Count and are loaded again, into the same place, by the next Refill: right after it, every bit
  // of Buf is the stream's.
  UZ_ALWAYS_INLINE void Refill() {
    Buf |= LoadLittleEndian<TWord>(In) << Count;
    In += (WordBits - 1 - Count) >> 3;
    Count |= WordBits - 8;
  }
  UZ_ALWAYS_INLINE void Fill(uint32_t n) {
    if (Count < n) Refill();
  }

  // Turns the registers into those that the byte-at-a-time reader has right after a Need(n) at
  // the current bit position, when none of its earlier requests since Floor reached further (and
  // the bytes it loaded since lay in the block that starts at inBuf): it has then loaded the bytes
  // up to that request's last bit, or those it held at Floor if they reach further. The bytes
  // loaded here beyond them are handed back (In moves back); the block has the few it would hold
  // beyond In.
  // Afterwards the bits above Count are 0.
  UZ_ALWAYS_INLINE void Rewind(const uint8_t* inBuf, uint32_t n) {
    // The position is negative while bits of an earlier block are still held.
    const int32_t position = static_cast<int32_t>(In - inBuf) * 8 - static_cast<int32_t>(Count);
    int32_t targetIndex = (position + static_cast<int32_t>(n) + 7) >> 3;
    if (targetIndex < Floor - inBuf) targetIndex = static_cast<int32_t>(Floor - inBuf);
    const uint8_t* const target = inBuf + targetIndex;
    while (In < target) {
      Buf |= static_cast<TWord>(*In++) << Count;
      Count += 8;
    }
    const uint32_t back = static_cast<uint32_t>(In - target);
    In = target;
    Count -= back * 8;
    // n is at most 25 (a Need of the byte reader): Count may reach 32, all of a 32-bit Buf.
    if (Count < WordBits) Buf &= (TWord{1} << Count) - 1u;
  }
};

using TWordBitRegisters = TWordBitRegistersOf<uint64_t>;
using TWordBitReader = TBitReader<TWordBitRegisters>;
template <class TWord>
using TWordBitReaderOf = TBitReader<TWordBitRegistersOf<TWord>>;

// A word reader that also notes how far the byte-at-a-time reader would have loaded when some of
// its Needs ask for more bits than are then taken (table lookups, where the code is shorter than
// the lookup): the decoder notes each such Need with NoteReach, and Ahead keeps how far past the
// current bit the furthest of them reached. Every other Need must be followed by taking its bits.
// RewindToReach then hands back exactly the byte reader's registers: it has loaded up to the
// current bit or as far as Ahead says, whichever is further. Ahead starts at 0 (the byte reader
// holds the bytes up to Floor, which Rewind keeps).
template <class TWord>
struct TReachWordBitRegistersOf : TWordBitRegistersOf<TWord> {
  int32_t Ahead;  // bits past the current one that the noted Needs asked for (0 or less: none)

  UZ_ALWAYS_INLINE void NoteReach(uint32_t n) {
    if (static_cast<int32_t>(n) > Ahead) Ahead = static_cast<int32_t>(n);
  }
  UZ_ALWAYS_INLINE void Dropped(uint32_t n) { Ahead -= static_cast<int32_t>(n); }
  UZ_ALWAYS_INLINE void RewindToReach(const uint8_t* inBuf) {
    this->Rewind(inBuf, Ahead > 0 ? static_cast<uint32_t>(Ahead) : 0u);
  }
};
template <class TWord>
using TReachWordBitReaderOf = TBitReader<TReachWordBitRegistersOf<TWord>>;
