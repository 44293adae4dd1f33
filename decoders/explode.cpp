// Explode: the decoder of imploded entries.
//
// Stream layout. The entry's data starts with up to three byte-aligned code-length lists, in this
// order: the literal code (256 symbols, only when EntryFlags bit 2 is set), the length code (64
// symbols) and the distance code (64 symbols). A list is a count byte c0 followed by c0 + 1 bytes;
// each byte holds a code length minus 1 in its low four bits and a repeat count minus 1 in its high
// four bits. The bit stream follows the last list at the next byte, least significant bit first:
//   1, literal          the literal code, or 8 plain bits without a literal code
//   0, match            6 (4K window) or 7 (8K window) plain low distance bits, the distance code
//                       (the high distance bits), the length code, and 8 plain extra length bits
//                       when the length symbol is 63
// Codes are canonical (shorter codes first, then by symbol) but sent bit-inverted, so every lookup
// indexes the tables with the complement of BitBuf.
//
// Output goes into the 32768-byte window Slide, which is written out each time it is full. Until the
// first write the part of the window ahead of the write position holds nothing of this entry, and a
// match that reaches back before the start of the output produces zeros there.
//
// The decode loops keep the bit reader's registers in locals and take bytes exactly as NeedBits
// does (one byte at a time, only while fewer bits are held than asked for), so the read pattern, the
// flag updates of FillInBuf and the accumulator left behind are those of the engine's primitives.
#include "decoders/explode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "decoders/fast_paths.h"
#include "decoders/sliding_window.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"

namespace {

using TCodeTable = std::array<uint16_t, 64>;

constexpr TCodeTable MakeTable(uint16_t first, uint16_t step) {
  TCodeTable t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint16_t>(first + step * i);
  return t;
}

// Length symbol i: a match of i + 3 bytes with a literal code, i + 2 without; symbol 63 adds 8 bits.
constexpr TCodeTable ImplodeLengthBase3 = MakeTable(3, 1);
constexpr TCodeTable ImplodeLengthBase2 = MakeTable(2, 1);
// Distance symbol i: the high distance bits, i * 128 (8K) or i * 64 (4K), plus 1; the low bits
// come plain before the code.
constexpr TCodeTable ImplodeDistBase8K = MakeTable(1, 128);
constexpr TCodeTable ImplodeDistBase4K = MakeTable(1, 64);
// Extra bits per symbol, for lengths and distances alike. Only a length symbol 63 reads its 8 extra
// bits; the loops ignore the Op of a distance entry.
constexpr TCodeTable ImplodeExtraBits = [] {
  TCodeTable t{};
  t[63] = 8;
  return t;
}();

static_assert(ImplodeLengthBase3.size() == 64 && ImplodeLengthBase3[63] == 66);
static_assert(ImplodeLengthBase2[0] == 2 && ImplodeLengthBase2[63] == 65);
static_assert(ImplodeDistBase8K[63] == 8065 && ImplodeDistBase4K[63] == 4033);
static_assert(ImplodeExtraBits[62] == 0 && ImplodeExtraBits[63] == 8);

constexpr uint32_t LiteralSymbols = 256;
constexpr uint32_t LengthSymbols = 64;
constexpr uint32_t DistanceSymbols = 64;
// Entries of more than this many compressed bytes get a distance table with a root one bit wider.
constexpr int32_t WideDistanceThreshold = 200000;
// Root widths asked of BuildHuft for the three codes.
constexpr int32_t LiteralRootBits = 9;
constexpr int32_t LengthRootBits = 7;
constexpr int32_t DistanceRootBits = 7;
constexpr int32_t WideDistanceRootBits = 8;
// General-purpose flags of an imploded entry.
constexpr uint16_t FlagWindow8K = 0x0002;     // 8 KiB window (7 low distance bits), else 4 KiB (6)
constexpr uint16_t FlagLiteralCode = 0x0004;  // literals coded by a third code, else 8 bits plain
constexpr uint32_t LowDistanceBits8K = 7;
constexpr uint32_t LowDistanceBits4K = 6;
// A match's source is a 16-bit window address, wrapped to the window by its copy.
constexpr uint32_t WindowAddressMask = 0xFFFF;
// A length code of the longest base takes 8 more bits, added to it.
constexpr uint32_t LengthExtraBits = 8;

// Decodes one code from the complement of the bit stream. Null for an invalid code.
// A lookup may ask for more bits than the code takes: the word reader notes how far.
template <class TReader>
UZ_ALWAYS_INLINE void NeedForLookup(TReader& in, uint32_t bits) {
  if constexpr (requires { in.NoteReach(bits); }) in.NoteReach(bits);
  in.Need(bits);
}

template <class TReader>
UZ_ALWAYS_INLINE const THuftEntry* WalkTable(TReader& in, const THuftEntry* table, uint32_t bits, uint32_t mask) {
  NeedForLookup(in, bits);
  const THuftEntry* e = table + (~static_cast<uint32_t>(in.Buf) & mask);
  while (UZ_UNLIKELY(e->Op > HuftOpLiteral)) {
    if (e->Op == HuftOpInvalid) return nullptr;
    in.Dump(e->Bits);
    uint32_t k = e->Op - 16u;
    NeedForLookup(in, k);
    e = e->Link + (~static_cast<uint32_t>(in.Buf) & ((1u << k) - 1u));
  }
  in.Dump(e->Bits);
  return e;
}

// Matches reach at most 8192 bytes back (the 8K window's distance codes).
using TWindow = TSlidingWindow<SlideSize>;

// What DecodeSymbols returns besides a failure: it stopped where the caller decides how to go on
// (the fast path at its input limit, the careful path after one symbol), or decoding is over.
constexpr int32_t SymbolsGoOn = -1;
constexpr int32_t SymbolsDone = -2;
// Input the fast path keeps in the block ahead of a symbol: the longest symbol (a flag, 7 low
// distance bits, two codes of up to 16 bits and 8 extra bits) with the table lookups' bits beyond
// it, and the eight bytes a refill loads.
constexpr uint32_t FastInputBytes = 24;

// Reads words where the block allows; with false, a byte at a time alone (tests compare the two).
bool FastPathEnabled = LegacyFastPathsBuilt;
// The fast path's word reader, its accumulator as wide as the registers (a 64-bit one costs pairs
// of them on i686). With 64 bits the word holds, at the start of each symbol, every bit the symbol
// can take or look up (a code and its lookups reach at most 16 bits), so the Needs within the
// symbol have nothing to do; with 32 bits each Need tops up as it goes. It is topped up before the
// first symbol and after a literal when it holds fewer than that, and after a match whatever it
// holds: a test of the count after every symbol went one way or the other about as literals and
// matches came and mispredicted about one symbol in six, while after literals alone it keeps a
// steady pattern (a top-up of a word that holds 56 or more bits moves no byte in and leaves the
// bits below the count as they are, but it puts a load into every symbol's chain of work).
constexpr uint32_t SymbolBits = 1 + LowDistanceBits8K + 16 + 16 + LengthExtraBits;
struct TSymbolWordRegisters : TReachWordBitRegistersOf<uint64_t> {
  UZ_ALWAYS_INLINE void Fill(uint32_t) {}
  UZ_ALWAYS_INLINE void FillForSymbol() { TReachWordBitRegistersOf<uint64_t>::Fill(SymbolBits); }
  UZ_ALWAYS_INLINE void FillAfterMatch() { this->Refill(); }
};
static_assert(SymbolBits <= 56);
using TFastReader = std::conditional_t<(sizeof(void*) >= 8), TBitReader<TSymbolWordRegisters>,
                                       TReachWordBitReaderOf<uint32_t>>;

struct TCodeTables {
  const THuftEntry* Literal;
  const THuftEntry* Length;
  const THuftEntry* Distance;
  uint32_t LiteralBits, LengthBits, DistanceBits;
};

// Flat literals: where every literal takes 9 bits, a flag and 8 bits (a literal code of 256
// codes of 8 bits, as incompressible data gets, or plain literals without a literal code), the
// 64-bit fast path tests the flags of FlatRunStep symbols at once and, where all are literals,
// takes their bytes side by side (through FlatLiteralBytes for a literal code), the window's room
// and the entry's end tested once for the step. A step stops before a literal would fill the
// window or end the entry, so it never flushes and never decodes past UncompressedSize. Entries of
// other codes, and the careful path, take every symbol on its own.
constexpr uint32_t FlatLiteralBits = 9;
// A word that holds SymbolBits holds five.
constexpr uint32_t FlatRunStep = 5;
static_assert(FlatRunStep * FlatLiteralBits <= SymbolBits);
// The flags of a step's literals.
constexpr uint64_t FlatRunFlags = [] {
  uint64_t flags = 0;
  for (uint32_t i = 0; i < FlatRunStep; ++i) flags |= uint64_t{1} << (i * FlatLiteralBits);
  return flags;
}();
// The byte of each code of a flat literal code, indexed by its 8 bits as they arrive; filled for
// entries of FlatTableMinimum bytes or more.
uint8_t FlatLiteralBytes[256];
constexpr int32_t FlatTableMinimum = 1024;

// Fills FlatLiteralBytes when the literal root of rootBits is that of a flat code; false (nothing
// filled) for any other. The root is as wide as the longest code, and a complete code of 256
// codes none longer than 8 bits has all of 8; the entry at index 0, the code of all zero bits, is
// one of the shortest codes.
[[maybe_unused]] bool FillFlatLiteralBytes(const THuftEntry* root, uint32_t rootBits) {
  if (rootBits != FlatLiteralBits - 1 || root[0].Bits != FlatLiteralBits - 1) return false;
  // The root is indexed by the complement of the bits.
  for (uint32_t i = 0; i < 256; ++i) FlatLiteralBytes[i ^ 0xFFu] = static_cast<uint8_t>(root[i].Value);
  return true;
}

// The window as the careful path writes it: every byte and match through its own calls. A match
// names its distance back from the write position.
struct TWindowCalls {
  TWindow& W;

  [[nodiscard]] UZ_ALWAYS_INLINE bool Put(uint8_t byte) { return W.Put(byte); }
  [[nodiscard]] UZ_ALWAYS_INLINE bool Copy(uint32_t distance, uint32_t length) {
    return W.Copy((W.Pos - distance) & WindowAddressMask, length);
  }
};

// The window as the fast path writes it: the write position and where a source in the previous
// window's bytes may end for the 16-byte steps (WindowAheadEnd) held in registers, handed back to
// the window before and taken again after each of its own calls (a flush, a match near the window's
// end) and when the fast path returns. A match with room for the wide steps past it, which then
// cannot fill the window, is copied as inflate's fast path copies: a distance reaches at most
// 8192 + 127 bytes back, within the window, so a source before its start wraps to its end as the
// window's own copy wraps it.
struct TWindowRegisters {
  TWindow& W;
  uint8_t* const Bytes;
  uint32_t Pos;
  uintptr_t AheadEnd;

  explicit TWindowRegisters(TWindow& w)
      : W(w), Bytes(w.Bytes), Pos(w.Pos), AheadEnd(WindowAheadEnd<SlideSize>(w.Bytes, w.FirstPass)) {}
  TWindowRegisters(const TWindowRegisters&) = delete;
  TWindowRegisters& operator=(const TWindowRegisters&) = delete;
  ~TWindowRegisters() { W.Pos = Pos; }

  [[nodiscard]] UZ_ALWAYS_INLINE bool Put(uint8_t byte) {
    Bytes[Pos++] = byte;
    if (UZ_LIKELY(Pos != SlideSize)) return true;
    return Through([&] { return W.FlushIfFull(); });
  }
  [[nodiscard]] UZ_ALWAYS_INLINE bool Copy(uint32_t distance, uint32_t length) {
    if (UZ_LIKELY(Pos + length + 16 <= SlideSize)) {
      CopyMatchWithRoom<SlideSize>(Bytes, Bytes + Pos, distance, length, AheadEnd == 0, AheadEnd);
      Pos += length;
      return true;
    }
    return Through([&] { return W.Copy((Pos - distance) & WindowAddressMask, length); });
  }

  // Runs one of the window's calls on its own registers.
  template <class TCall>
  [[nodiscard]] UZ_ALWAYS_INLINE bool Through(TCall call) {
    W.Pos = Pos;
    const bool written = call();
    Pos = W.Pos;
    AheadEnd = WindowAheadEnd<SlideSize>(W.Bytes, W.FirstPass);
    return written;
  }
};

// Takes FlatRunStep flat literals where the next symbols are all literals and the window and the
// entry have room for them. The word holds at least SymbolBits on entry and again on return; the
// registers are those the symbol-at-a-time code would leave. False when it took none.
template <class TReader, class TWindowOut>
UZ_ALWAYS_INLINE bool TakeFlatLiterals(TReader& in, TWindowOut& w, int32_t& expected, bool literalCode) {
  const uint64_t buf = in.Buf;
  if ((buf & FlatRunFlags) != FlatRunFlags || expected < static_cast<int32_t>(FlatRunStep) ||
      w.Pos + FlatRunStep >= SlideSize)
    return false;
  uint8_t* const out = w.Bytes + w.Pos;
  for (uint32_t i = 0; i < FlatRunStep; ++i) {
    const uint32_t bits = static_cast<uint32_t>(buf >> (i * FlatLiteralBits + 1)) & 0xFFu;
    out[i] = literalCode ? FlatLiteralBytes[bits] : static_cast<uint8_t>(bits);
  }
  constexpr uint32_t taken = FlatRunStep * FlatLiteralBits;
  in.Buf = buf >> taken;
  in.Count -= taken;
  w.Pos += FlatRunStep;
  expected -= static_cast<int32_t>(FlatRunStep);
  // No lookup of a flat literal asks for bits past it.
  in.Ahead -= static_cast<int32_t>(taken);
  in.Refill();
  return true;
}

// Decodes symbols while expected is above 0. The careful path (Fast false) checks the flags before
// each symbol and returns where the block holds enough for the fast path again (fastAhead); the
// fast path reads through a word reader within the block up to inLimit, where no refill, and so
// no change of a flag, can happen.
template <bool Fast, bool FlatRuns, class TReader>
UZ_ALWAYS_INLINE int32_t DecodeSymbols(TReader& in, TWindow& window, int32_t& expected, const TCodeTables& t,
                                       const uint8_t* inLimit, bool fastAhead, uint32_t lowDistanceBits,
                                       bool literalCode) {
  TUnzipState& s = UnzipState;
  std::conditional_t<Fast, TWindowRegisters, TWindowCalls> w{window};
  const uint32_t literalMask = (1u << t.LiteralBits) - 1u;
  const uint32_t lengthMask = (1u << t.LengthBits) - 1u;
  const uint32_t distanceMask = (1u << t.DistanceBits) - 1u;

  // The word reader's top-ups (TSymbolWordRegisters) come after a symbol, from the input position
  // that the check before it found; the first comes before the first symbol, from the position the
  // caller found within inLimit. That one moves In by at most 7 bytes, so the checks let In go 8
  // bytes further, which still leaves every top-up's 8 bytes within the block, and the first symbol
  // is always decoded (else the careful path would hand back at once, with nothing decoded).
  constexpr bool FillsBySymbol = requires { in.FillForSymbol(); };
  if constexpr (FillsBySymbol) {
    in.FillForSymbol();
    inLimit += 8;
  }
  while (expected > 0) {
    if constexpr (Fast) {
      if (in.In > inLimit) return SymbolsGoOn;
    } else {
      if (s.AbortRequested || s.InputExhausted) return SymbolsDone;
      if (fastAhead && in.Pos + static_cast<int32_t>(FastInputBytes) <= in.Last + 1) return SymbolsGoOn;
    }
    bool literal;
    if constexpr (FlatRuns) {
      static_assert(FillsBySymbol);
      in.Need(1);
      literal = in.Peek(1) != 0;
      if (literal && TakeFlatLiterals(in, w, expected, literalCode)) continue;
      in.Dump(1);
    } else {
      literal = in.Take(1) != 0;
    }
    if (literal) {
      --expected;
      if (literalCode) {
        const THuftEntry* e = WalkTable(in, t.Literal, t.LiteralBits, literalMask);
        if (!e) return UZ_ARCHIVE_ERROR;
        if (!w.Put(static_cast<uint8_t>(e->Value))) return UZ_WRITE_ERROR;
      } else {
        // Dropped after the byte is stored, so that a failed write leaves them in the accumulator;
        // the word reader then notes them as asked for, as the byte reader holds them loaded.
        in.Need(8);
        if (!w.Put(static_cast<uint8_t>(in.Peek(8)))) {
          NeedForLookup(in, 8);
          return UZ_WRITE_ERROR;
        }
        in.Dump(8);
      }
      if constexpr (FillsBySymbol) in.FillForSymbol();
    } else {
      const uint32_t low = in.Take(lowDistanceBits);
      const THuftEntry* e = WalkTable(in, t.Distance, t.DistanceBits, distanceMask);
      if (!e) return UZ_ARCHIVE_ERROR;
      const uint32_t distance = low + e->Value;
      e = WalkTable(in, t.Length, t.LengthBits, lengthMask);
      if (!e) return UZ_ARCHIVE_ERROR;
      uint32_t length = e->Value;
      if (e->Op != 0) length += in.Take(LengthExtraBits);
      expected -= static_cast<int32_t>(length);
      if (!w.Copy(distance, length)) return UZ_WRITE_ERROR;
      if constexpr (FillsBySymbol) in.FillAfterMatch();
    }
  }
  return SymbolsDone;
}

// The decode loop. While the input block holds FastInputBytes ahead (and fastAhead allows it),
// symbols go through the word reader, which notes how far the byte reader would have loaded and
// hands back its registers; the rest through the byte reader. Inlined into one loop per window size
// and literal mode, each its own specialised code, and into one loop that takes both at run time
// and reads a byte at a time alone (the careful path: Setup.exe's only loop, which keeps it small).
template <bool FlatRuns = false>
UZ_ALWAYS_INLINE int32_t ExplodeLoopBody(const TCodeTables& tables, uint32_t lowDistanceBits, bool literalCode,
                                         bool fastAhead) {
  TUnzipState& s = UnzipState;
  s.BitBuf = 0;
  s.BitCount = 0;
  TLocalBitReader in;
  in.Load();
  TWindow w{s.Slide};
  int32_t expected = s.UncompressedSize;
  int32_t result = SymbolsGoOn;
  while (result == SymbolsGoOn) {
    if (fastAhead && expected > 0 && !s.AbortRequested && !s.InputExhausted &&
        in.Pos + static_cast<int32_t>(FastInputBytes) <= in.Last + 1) {
      const uint8_t* const inBuf = TLocalBitRegisters::InBytes();
      TFastReader word;
      word.Buf = in.Buf;
      word.Count = in.Count;
      word.In = inBuf + in.Pos;
      word.Floor = word.In;
      word.Ahead = 0;
      result = DecodeSymbols<true, FlatRuns>(word, w, expected, tables, inBuf + (in.Last + 1) - FastInputBytes,
                                             true, lowDistanceBits, literalCode);
      word.RewindToReach(inBuf);
      in.Buf = static_cast<uint32_t>(word.Buf);
      in.Count = word.Count;
      in.Pos = static_cast<int32_t>(word.In - inBuf);
      if (result != SymbolsGoOn) break;
    }
    result = DecodeSymbols<false, false>(in, w, expected, tables, nullptr, fastAhead, lowDistanceBits, literalCode);
  }
  in.Store();
  if (result != SymbolsDone) return result;
  if (s.AbortRequested) return UZ_USER_ABORT;
  if (!FlushWindow(w.Pos)) return UZ_WRITE_ERROR;
  return s.InputExhausted ? UZ_READ_ERROR : UZ_OK;
}

UZ_NOINLINE int32_t ExplodeLoopCareful(const TCodeTables& tables, uint32_t lowDistanceBits, bool literalCode) {
  return ExplodeLoopBody(tables, lowDistanceBits, literalCode, false);
}

// The fast loop for entries of flat literals, a function of its own, so that the loop of the
// others keeps its code as it was.
template <uint32_t LowDistanceBits, bool LiteralCode>
UZ_NOINLINE int32_t ExplodeLoopFlat(const TCodeTables& tables) {
  return ExplodeLoopBody<true>(tables, LowDistanceBits, LiteralCode, true);
}

template <uint32_t LowDistanceBits, bool LiteralCode>
int32_t ExplodeLoop(const THuftEntry* literalTable, const THuftEntry* lengthTable,
                    const THuftEntry* distanceTable, int32_t literalBits, int32_t lengthBits,
                    int32_t distanceBits) {
  const TCodeTables tables{literalTable, lengthTable, distanceTable, static_cast<uint32_t>(literalBits),
                           static_cast<uint32_t>(lengthBits), static_cast<uint32_t>(distanceBits)};
  if constexpr (LegacyFastPathsBuilt) {
    if (FastPathEnabled) {
      if constexpr (sizeof(void*) >= 8) {
        const TUnzipState& s = UnzipState;
        // Only where literals are likely to be most of the symbols: at 9 bits each, and a match of
        // two bytes or more taking about as many, an entry with fewer than half of its bytes in
        // literals compresses to less than half its size.
        if (s.CompressedSize >= s.UncompressedSize / 2 &&
            (!LiteralCode || (s.UncompressedSize >= FlatTableMinimum &&
                              FillFlatLiteralBytes(literalTable, tables.LiteralBits))))
          return ExplodeLoopFlat<LowDistanceBits, LiteralCode>(tables);
      }
      return ExplodeLoopBody(tables, LowDistanceBits, LiteralCode, true);
    }
  }
  return ExplodeLoopCareful(tables, LowDistanceBits, LiteralCode);
}

// Reads one list and builds its tables into *table. False for a bad list or a code set that is not
// complete (its tables released); *table is then left null.
[[nodiscard]] bool ReadCodeSet(uint16_t* lengths, uint16_t symbols, uint16_t simple, const uint16_t* bases,
                               THuftEntry** table, int32_t* lookupBits) {
  if (ReadCodeLengths(lengths, symbols) != UZ_OK) return false;
  THuftEntry* built = nullptr;
  int32_t result = BuildHuft(lengths, symbols, simple, bases, bases ? ImplodeExtraBits.data() : nullptr, &built,
                             lookupBits);
  // Result 1 hands over tables for an incomplete code; 2 and 3 leave nothing allocated.
  if (result == 1) FreeHuft(built);
  if (result != 0) return false;
  *table = built;
  return true;
}

}  // namespace

// A code length in every 16-bit lane of a register-wide word: its product with LengthLaneOnes.
constexpr size_t LengthLanes = sizeof(uintptr_t) / sizeof(uint16_t);
constexpr uintptr_t LengthLaneOnes = ~uintptr_t{0} / 0xFFFFu;
static_assert(16 % LengthLanes == 0 && static_cast<uint16_t>(LengthLaneOnes) == 1);

int32_t ReadCodeLengths(uint16_t* lengths, uint16_t expected) {
  TUnzipState& s = UnzipState;
  // Each run is stored as 16 lengths at once, a fixed-size store instead of a loop whose count
  // changes from byte to byte, into a buffer with room for the last run's excess; the lengths the
  // runs stored are then copied out, as many as a byte-at-a-time store would have left. The 16 are
  // stored as register-wide words of the length in every lane (a loop of 16 stores of 16 bits
  // compiled to that, each with its index worked out).
  uint16_t runs[LiteralSymbols + 16];
  if (expected > LiteralSymbols) return UZ_ARCHIVE_ERROR;
  uint32_t listBytes = ReadByte() + 1u;
  uint32_t stored = 0;
  int32_t result = UZ_OK;
  while (listBytes != 0) {
    // The list's bytes that the block holds, taken straight from it; a block is fetched where
    // ReadByte would fetch it.
    if (UZ_UNLIKELY(s.InBufPos > s.InBufLast)) FillInBuf();
    const int32_t pos = s.InBufPos;
    const uint32_t held = static_cast<uint32_t>(s.InBufLast - pos + 1);
    uint32_t taken = listBytes < held ? listBytes : held;
    const uint8_t* const bytes = s.InBuf + pos;
    for (uint32_t i = 0; i < taken; ++i) {
      const uint8_t c = bytes[i];
      const uint16_t length = static_cast<uint16_t>((c & 0x0Fu) + 1u);
      const uint32_t repeat = (c >> 4) + 1u;
      if (stored + repeat > expected) {
        taken = i + 1;
        listBytes = taken;
        result = UZ_ARCHIVE_ERROR;
        break;
      }
      uint16_t* const at = runs + stored;
      const uintptr_t lanes = length * LengthLaneOnes;
      for (size_t k = 0; k < 16; k += LengthLanes) std::memcpy(at + k, &lanes, sizeof lanes);
      stored += repeat;
    }
    s.InBufPos = static_cast<int16_t>(pos + static_cast<int32_t>(taken));
    listBytes -= taken;
  }
  std::memcpy(lengths, runs, stored * sizeof(uint16_t));
  if (result != UZ_OK) return result;
  return stored < expected ? UZ_ARCHIVE_ERROR : UZ_OK;
}

int32_t ExplodeCoded8K(const THuftEntry* literalTable, const THuftEntry* lengthTable,
                       const THuftEntry* distanceTable, int32_t literalBits, int32_t lengthBits,
                       int32_t distanceBits) {
  return ExplodeLoop<LowDistanceBits8K, true>(literalTable, lengthTable, distanceTable, literalBits, lengthBits, distanceBits);
}

int32_t ExplodeCoded4K(const THuftEntry* literalTable, const THuftEntry* lengthTable,
                       const THuftEntry* distanceTable, int32_t literalBits, int32_t lengthBits,
                       int32_t distanceBits) {
  return ExplodeLoop<LowDistanceBits4K, true>(literalTable, lengthTable, distanceTable, literalBits, lengthBits, distanceBits);
}

int32_t ExplodeUncoded8K(const THuftEntry* lengthTable, const THuftEntry* distanceTable, int32_t lengthBits,
                         int32_t distanceBits) {
  return ExplodeLoop<LowDistanceBits8K, false>(nullptr, lengthTable, distanceTable, 0, lengthBits, distanceBits);
}

int32_t ExplodeUncoded4K(const THuftEntry* lengthTable, const THuftEntry* distanceTable, int32_t lengthBits,
                         int32_t distanceBits) {
  return ExplodeLoop<LowDistanceBits4K, false>(nullptr, lengthTable, distanceTable, 0, lengthBits, distanceBits);
}

void SetExplodeFastPath(bool enabled) { FastPathEnabled = enabled; }

int32_t Explode() {
  TUnzipState& s = UnzipState;
  MarkInBufEmpty();
  const bool window8K = (s.EntryFlags & FlagWindow8K) != 0;
  const bool literalCode = (s.EntryFlags & FlagLiteralCode) != 0;
  int32_t literalBits = LiteralRootBits;
  int32_t lengthBits = LengthRootBits;
  int32_t distanceBits = s.CompressedSize > WideDistanceThreshold ? WideDistanceRootBits : DistanceRootBits;
  const uint16_t* distanceBases = window8K ? ImplodeDistBase8K.data() : ImplodeDistBase4K.data();

  // The tables of the entry, released on every way out (distance, length, then literal).
  THuftTables literal, length, distance;
  uint16_t lengths[LiteralSymbols];
  if (literalCode && !ReadCodeSet(lengths, LiteralSymbols, LiteralSymbols, nullptr, &literal.Root, &literalBits))
    return UZ_ARCHIVE_ERROR;
  const uint16_t* lengthBases = literalCode ? ImplodeLengthBase3.data() : ImplodeLengthBase2.data();
  if (!ReadCodeSet(lengths, LengthSymbols, 0, lengthBases, &length.Root, &lengthBits)) return UZ_ARCHIVE_ERROR;
  if (!ReadCodeSet(lengths, DistanceSymbols, 0, distanceBases, &distance.Root, &distanceBits))
    return UZ_ARCHIVE_ERROR;

  if (literalCode) {
    return window8K ? ExplodeCoded8K(literal.Root, length.Root, distance.Root, literalBits, lengthBits, distanceBits)
                    : ExplodeCoded4K(literal.Root, length.Root, distance.Root, literalBits, lengthBits, distanceBits);
  }
  return window8K ? ExplodeUncoded8K(length.Root, distance.Root, lengthBits, distanceBits)
                  : ExplodeUncoded4K(length.Root, distance.Root, lengthBits, distanceBits);
}
