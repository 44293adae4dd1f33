// Method 8 (deflated): decodes a DEFLATE stream block by block into inflate's window in Slide.
//
// Bits come through the engine's bit reader (least significant first) and bytes leave through
// FlushBytes, one full window of 32768 bytes at a time and the final partial window at the end.
// WindowPos and the bit state persist across the blocks of one entry, so matches reach back into
// earlier blocks and into bytes already flushed. Each block builds its decoding tables at its start
// and releases them on every path out.
//
// The window is linear: the 32768 bytes before it (the last window written, or zeros before the
// first) lie directly below it in Slide, so a match's source is always the write position less the
// distance, and a copy may write whole steps past the match's end, where no byte is final yet. The
// symbol that fills the window may run past its end into the slack above; the flush follows at
// once, before anything more is read, and what ran past the end is moved to the start of the next
// window, so the bytes written and the order of writes and reads are those of a window flushed the
// moment it fills.
//
// The code loop has two paths that behave identically. The careful path is the plain bit reader (on
// copies of the state's registers while it runs): one Need per table level or extra-bit field,
// refills and flushes exactly where they fall. The fast path runs while the current input block
// holds at least sixteen more bytes and the window has room for the symbols of a round (with the
// wide roots, on to the window's end for the symbols that fit), so that neither a refill nor a
// flush can fall inside the next symbols: it reads through the word-at-a-time bit reader (eight
// bytes a load, four where registers have 32 bits), which on leaving hands the bytes the plain
// reader would not yet have taken back to InBuf and leaves BitBuf, BitCount and InBufPos exactly as
// the plain reader would have. Both copy matches through the linear window's copy, which leaves the
// bytes a byte-by-byte copy leaves. AbortRequested and InputExhausted change only inside a refill,
// so the fast path, which never refills, need not look at them between symbols. The fast path has
// builds for processors with BMI2 and without, chosen once at start-up.
#include "decoders/inflate.h"

#include <cstddef>
#include <cstring>

#include "decoders/fast_paths.h"
#include "decoders/huft.h"
#include "decoders/sliding_window.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"

#if defined(UZ_HAVE_X86_BMI2)
#include <cpuid.h>
#endif

namespace {

constexpr uint32_t MaxMatchLength = 258;
constexpr int32_t CodeLengthLookupBits = 7;
// A dynamic header's code lengths: at most 288 literal/length and 32 distance lengths, stored by
// runs in steps of RunStep with room for the last step's excess.
constexpr uint32_t RunStep = 8;
constexpr uint32_t CodeLengthRoom = 288 + 32 + RunStep - 1;
constexpr int32_t FixedLiteralLookupBits = 7;
constexpr int32_t FixedDistanceLookupBits = 5;

// The repeat symbols 16, 17 and 18 of the code-length alphabet: the extra bits of the count, the
// count they add to, whether they repeat the previous length (16) or zero (17, 18), and the result
// when the repeat runs past the lengths the header announced (result 1, the CRC error's number,
// for 16 and 17, as this inflater has always answered them; an archive error for 18).
struct TRepeatCode {
  unsigned ExtraBits;
  uint32_t Base;
  bool RepeatsPrevious;
  int32_t Overrun;
};
constexpr TRepeatCode RepeatCodes[3] = {
    {2, 3, true, UZ_CRC_ERROR},
    {3, 3, false, UZ_CRC_ERROR},
    {7, 11, false, UZ_ARCHIVE_ERROR},
};
static_assert(sizeof RepeatCodes / sizeof RepeatCodes[0] == 3);

bool FastPathEnabled = true;

// Room the fast path needs at a round's start: two literals and a whole match, or three literals,
// end below the window's end, so that the symbol that fills the window is always the careful
// path's, which flushes right after it.
constexpr uint32_t FastWindowLimit = SlideSize - MaxMatchLength - 3;
// What a match of the careful path that starts below the window's end may write past that end: the
// match and the last wide step of its copy.
static_assert(SlideSlack >= MaxMatchLength + 15 && SlideSize >= MaxMatchLength + 15);
// Bytes one load of the fast path takes from InBuf, at most (the 64-bit accumulator). After a load
// that accumulator holds at least 56 bits, more than a length/distance pair can ask for (codes of
// at most 15 bits, a table lookup reaching at most one bit past the longest code, 5 and 13 extra
// bits: at most 48 bits).
constexpr uint32_t FastInputBytes = 8;

// The window being written: SlideSize bytes in Slide, one of the InflateWindows above its first
// SlideSize bytes, written at WindowPos, with the 32768 bytes produced before them directly below
// (zeros before the entry's first byte, see MatchFloor); a match's source is the write position less
// the distance, never outside Slide. The symbol that fills the window may run on into the next one,
// or into SlideSlack bytes above the last. Set by Inflate, moved on by each flush.
uint32_t WindowOffset = SlideSize;
UZ_ALWAYS_INLINE uint8_t* InflateWindowBytes() { return UnzipState.Slide + WindowOffset; }

// While the first window is written, the 32768 bytes below it may not yet be what its matches
// read there: before the entry's first window is written out they are not the entry's (Slide comes
// unzeroed), and a match that reaches there, before the entry's first byte, must read zeros; after
// the last window was written out they are to be its copy, which still lies in place above. Either
// is made only when a match first reaches there (no valid stream's match reaches before its first
// byte; stored blocks never reach back), or before the fast path's wide build runs, which does not
// look: MatchFloor is the lowest source that needs nothing done, the first window's start until
// then and Slide itself afterwards.
enum class THistory { Ready, Unzeroed, Uncopied };
THistory History = THistory::Ready;
uint8_t* MatchFloor = nullptr;

// Makes the bytes below the first window what its matches read; the new MatchFloor.
UZ_NOINLINE uint8_t* ReadyHistory() {
  uint8_t* const history = UnzipState.Slide;
  if (History == THistory::Unzeroed) {
    std::memset(history, 0, SlideSize);
  } else if (History == THistory::Uncopied) {
    const uint8_t* const last = history + InflateWindows * SlideSize;
#if UINTPTR_MAX > 0xFFFFFFFFu
    // In whole 16-byte steps, which these processors all have, rather than through the library's
    // copy, which for a block this size may take a string move: no faster, and counted once per
    // byte by the instruction-counting profilers the loop is tuned with.
    for (uint32_t i = 0; i < SlideSize; i += 64)
      for (uint32_t k = 0; k < 64; k += 16) CopyBlock<16>(history + i + k, last + i + k);
#else
    // 32-bit builds may not assume vector registers; the library's copy uses them where there are.
    std::memcpy(history, last, SlideSize);
#endif
  }
  History = THistory::Ready;
  return MatchFloor = history;
}

// Writes the window once it is full (WindowPos at or past its end), and goes on with the next one,
// where the bytes that ran past the end are already, and whose matches read this one in place
// below it. After the last, writing goes on in the first window, which takes those bytes, and whose
// history this one is (ReadyHistory). False when the write failed.
UZ_NOINLINE bool FlushFullWindow() {
  TUnzipState& st = UnzipState;
  uint8_t* const window = InflateWindowBytes();
  if (!FlushBytes(window, SlideSize)) return false;
  const uint32_t over = st.WindowPos - SlideSize;
  st.WindowPos = static_cast<uint16_t>(over);
  if (WindowOffset != InflateWindows * SlideSize) {
    WindowOffset += SlideSize;
    History = THistory::Ready;
    MatchFloor = st.Slide;
    return true;
  }
  WindowOffset = SlideSize;
  std::memcpy(st.Slide + SlideSize, window + SlideSize, over);
  History = THistory::Uncopied;
  MatchFloor = st.Slide + SlideSize;
  return true;
}
UZ_ALWAYS_INLINE bool FlushIfFull() { return UZ_LIKELY(UnzipState.WindowPos < SlideSize) || FlushFullWindow(); }

// One table lookup through the plain bit reader (a byte at a time). Null for an invalid code.
template <class TReader>
UZ_ALWAYS_INLINE const THuftEntry* DecodeSymbol(TReader& in, const THuftEntry* table, unsigned bits) {
  in.Need(bits);
  const THuftEntry* e = table + in.Peek(bits);
  while (e->Op > HuftOpLiteral) {
    if (e->Op == HuftOpInvalid) return nullptr;
    in.Dump(e->Bits);
    const unsigned k = e->Op - 16u;
    in.Need(k);
    e = e->Link + in.Peek(k);
  }
  in.Dump(e->Bits);
  return e;
}

// The first four bytes of a table entry (Op, Bits, Value) as one word, so that a symbol takes one
// load; Link, read only for sub-tables, follows them.
struct TEntryWord {
  uint32_t W;
  [[nodiscard]] UZ_ALWAYS_INLINE uint32_t Op() const { return W & 0xFFu; }
  [[nodiscard]] UZ_ALWAYS_INLINE uint32_t Bits() const { return (W >> 8) & 0xFFu; }
  [[nodiscard]] UZ_ALWAYS_INLINE uint32_t Value() const { return W >> 16; }
};
static_assert(offsetof(THuftEntry, Op) == 0 && offsetof(THuftEntry, Bits) == 1 && offsetof(THuftEntry, Value) == 2);

UZ_ALWAYS_INLINE TEntryWord EntryWord(const THuftEntry* e) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  TEntryWord w;
  std::memcpy(&w.W, e, 4);
  return w;
#else
  return TEntryWord{static_cast<uint32_t>(e->Op) | static_cast<uint32_t>(e->Bits) << 8 |
                    static_cast<uint32_t>(e->Value) << 16};
#endif
}

// Follows the links from the entry at p, which the reader's next bits picked, through the
// sub-tables that its following bits pick: the entry found, its Bits made the code's whole length,
// or the first invalid entry met. Nothing is consumed.
template <class TReader>
UZ_ALWAYS_INLINE TEntryWord WalkSubTables(const THuftEntry* p, const TReader& in) {
  TEntryWord e = EntryWord(p);
  uint32_t above = 0;  // the code's bits taken by the tables above the one that holds e
  while (e.Op() > HuftOpLiteral && e.Op() != HuftOpInvalid) {
    above += e.Bits();
    p = p->Link + in.PeekAfter(above, e.Op() - 16u);
    e = EntryWord(p);
  }
  // Bits is at most 15, the longest code, once the tables above are added.
  e.W += above << 8;
  return e;
}

// Wide roots: for blocks of large entries the fast path takes its first lookup of each symbol from
// a root wider than the THuft one (WideLiteralBits and WideDistanceBits), filled at the block's
// start from the block's code lengths, in a layout of its own made for that loop: one 32-bit word
// per entry whose low byte is the number of bits the symbol takes, so that the loop shifts the bits
// out and counts them down with the word itself. The second byte of a literal's or a length's word
// is the width of the root that the next lookup reads, so that the word's low half is the control
// of a bit-field extraction that gives the next index in one instruction (WideIndexAfter).
//   literal/length root, the code whose first bits index the word:
//     literal      WideLiteral | byte << 16 | WideLiteralBits << 8 | code length
//     length       length << 16 | WideDistanceBits << 8 | code length + extra bits: the extra bits,
//                  which the index holds too, are added in already
//     otherwise    WideExceptional: the end of the block, an invalid code, a code longer than the
//                  root, or a length whose extra bits reach past it; the loop then walks the THuft
//                  tables from their root as without wide roots
//   distance root, 64-bit entries:
//     distance     base << 48 | extra bits << 24 | code length << 16 | WideLiteralBits << 8 |
//                  code length + extra bits: its low 16 bits are the extraction control of the
//                  literal/length lookup after the distance, the next 16 that of its extra bits
//     otherwise    WideDistanceExceptional: an invalid code or one longer than the root
// Filling them costs some nine thousand instructions, more than a small entry's whole block saves,
// so only entries with WideRootMinimum bytes or more still to come take them. The careful path
// never reads them.
constexpr uint32_t WideLiteralBits = 11;
constexpr uint32_t WideDistanceBits = 8;
constexpr uint32_t WideRootMinimum = 32768;
constexpr uint32_t WideLiteral = 0x80000000u;
constexpr uint32_t WideExceptional = 0x40000000u;
constexpr uint64_t WideDistanceExceptional = uint64_t{1} << 63;
// A 64-bit accumulator's load holds the lookups of three literals of 11 bits (33 bits) and, after
// the refill that follows, a whole pair; a 32-bit one's 24 counted bits hold those of two (22).
UZ_ALWAYS_INLINE constexpr uint32_t WideLiteralWord(uint32_t byte, uint32_t codeBits) {
  return WideLiteral | byte << 16 | WideLiteralBits << 8 | codeBits;
}
UZ_ALWAYS_INLINE constexpr uint32_t WideLengthWord(uint32_t length, uint32_t bits) {
  return length << 16 | WideDistanceBits << 8 | bits;
}

// The index into a root of RootBits bits that follows the symbol of the literal or length word w
// in buf: the RootBits bits after the symbol's. With BMI one bit-field extraction, whose control
// is w's low half; it takes a cycle less than the shift and the mask, and it lies on the loop's
// chain from one lookup to the next.
template <bool Bmi, uint32_t RootBits, class TWord>
UZ_ALWAYS_INLINE size_t WideIndexAfter(TWord buf, uint32_t w) {
#if defined(UZ_BEXTR_U64_CONTROL)
  if constexpr (Bmi && sizeof(TWord) == 8) return static_cast<size_t>(UZ_BEXTR_U64_CONTROL(buf, w));
#endif
#if defined(UZ_HAVE_X86_BMI2)
  if constexpr (Bmi && sizeof(TWord) == 4) return UZ_BEXTR_U32_CONTROL(buf, w);
#endif
  return static_cast<uint32_t>(buf >> (w & (8 * sizeof(TWord) - 1))) & LowBits(RootBits);
}

#if UZ_INFLATE_WIDE_ROOTS
#define UZ_INFLATE_WIDE_BUILD 1
// Both in one record, so that the loop reaches both through one register.
struct TWideRoots {
  uint32_t Literal[1u << WideLiteralBits];
  uint64_t Distance[1u << WideDistanceBits];
};
TWideRoots WideRoots;
uint32_t* const WideLiteralRoot = WideRoots.Literal;
uint64_t* const WideDistanceRoot = WideRoots.Distance;
uint32_t WideRootThreshold = WideRootMinimum;
#endif

// The wide distance entry of a distance of base with extra bits after a code of codeBits bits.
UZ_ALWAYS_INLINE constexpr uint64_t WideDistanceEntryOf(uint32_t base, uint32_t codeBits, uint32_t extra) {
  return uint64_t{base} << 48 | uint64_t{extra << 24 | codeBits << 16 | WideLiteralBits << 8 | (codeBits + extra)};
}

// The wide distance entry of a THuft distance entry for a code of codeBits bits; also the form in
// which the loop takes a distance found through the THuft tables.
UZ_ALWAYS_INLINE uint64_t WideDistanceEntry(TEntryWord e, uint32_t codeBits) {
  if (e.Op() < HuftOpEndOfBlock) return WideDistanceEntryOf(e.Value(), codeBits, e.Op());
  return WideDistanceExceptional;
}

// The fields of a wide distance entry that is not exceptional: the bits its code and extra bits
// take, and its code's.
UZ_ALWAYS_INLINE uint32_t WideDistanceBitsOf(uint64_t d) { return static_cast<uint32_t>(d) & 0xFFu; }
UZ_ALWAYS_INLINE uint32_t WideDistanceCodeBitsOf(uint64_t d) { return (static_cast<uint32_t>(d) >> 16) & 0xFFu; }
UZ_ALWAYS_INLINE uint32_t WideDistanceBaseOf(uint64_t d) { return static_cast<uint32_t>(d >> 48); }

// The distance of the wide distance entry d (not exceptional), whose code starts rest's bits (all
// of them rest's). With BMI the extra bits come in one bit-field extraction, controlled by d's
// second 16 bits.
template <bool Bmi, class TWord>
UZ_ALWAYS_INLINE uint32_t WideDistance(uint64_t d, TWord rest) {
#if defined(UZ_BEXTR_U64_CONTROL)
  if constexpr (Bmi && sizeof(TWord) == 8) {
    // d's second 16 bits turned to its low ones (a rotation, which BMI2 makes without a copy of d).
    const uint64_t control = d >> 16 | d << 48;
    return WideDistanceBaseOf(d) + static_cast<uint32_t>(UZ_BEXTR_U64_CONTROL(rest, control));
  }
#endif
#if defined(UZ_HAVE_X86_BMI2)
  if constexpr (Bmi && sizeof(TWord) == 4)
    return WideDistanceBaseOf(d) + UZ_BEXTR_U32_CONTROL(rest, static_cast<uint32_t>(d) >> 16);
#endif
  const uint32_t extra = static_cast<uint32_t>(d) >> 24;
  return WideDistanceBaseOf(d) + (static_cast<uint32_t>(rest >> WideDistanceCodeBitsOf(d)) & LowBits(extra));
}

// Fills a wide root straight from the block's code lengths (n of them, none over-subscribed: the
// THuft build accepted them), with the canonical codes that the THuft build gives them too. Every
// index whose low bits are a code of at most the root's width, with a length's extra bits where
// they fit as well, gets that code's word; every other index the exceptional word, for which the
// loop walks the THuft tables. An entry's word depends on its "level" of bits (the code's, with the
// extra bits), so the words are placed level by level from the shortest, doubling the table
// before each level: each index is written once where its level starts, and copied from there.
template <bool Literal, class TRoot>
[[maybe_unused]] void FillWideRoot(const uint16_t* lengths, uint32_t n, TRoot* wide) {
  constexpr uint32_t RootBits = Literal ? WideLiteralBits : WideDistanceBits;
  // The symbols whose word is their code's alone: the literals, or the distances; after them (the
  // end of the block, then the lengths, whose words hold their extra bits too) only the lengths
  // have words.
  const uint32_t plain = Literal ? (n < 256 ? n : 256) : (n < 30 ? n : 30);
  const uint32_t lengthEnd = Literal ? (n < 286 ? n : 286) : 0;
  uint32_t codeCount[16] = {};
  uint32_t levelCount[16] = {};  // words of each level (levels past RootBits are not placed)
  for (uint32_t s = 0; s < plain; ++s) {
    ++codeCount[lengths[s]];
    ++levelCount[lengths[s]];
  }
  for (uint32_t s = plain; s < n; ++s) ++codeCount[lengths[s]];
  for (uint32_t s = 257; s < lengthEnd; ++s) {
    const uint32_t extra = DeflateLengthExtra[s - 257];
    if (lengths[s] != 0 && lengths[s] + extra <= RootBits) levelCount[lengths[s] + extra] += 1u << extra;
  }
  uint32_t nextCode[16];
  codeCount[0] = 0;
  for (uint32_t length = 1, code = 0; length < 16; ++length) {
    code = (code + codeCount[length - 1]) << 1;
    nextCode[length] = code;
  }
  // Where each level's words go in placed, and how far they have come.
  uint32_t levelStart[RootBits + 1], levelEnd[RootBits + 1];
  levelStart[1] = levelEnd[1] = 0;
  for (uint32_t l = 2; l <= RootBits; ++l) levelStart[l] = levelEnd[l] = levelStart[l - 1] + levelCount[l - 1];
  struct TPlaced {
    uint16_t Index;
    TRoot Word;
  };
  TPlaced placed[1u << RootBits];
  // The next code of the given length, its bits as they arrive, first bit lowest.
  auto nextIndex = [&](uint32_t length) UZ_LAMBDA_INLINE {
    return ReverseCode(nextCode[length]++, length);
  };
  for (uint32_t s = 0; s < plain; ++s) {
    const uint32_t length = lengths[s];
    if (length == 0) continue;
    const uint32_t index = nextIndex(length);
    if (length > RootBits) continue;
    TRoot word;
    if constexpr (Literal)
      word = WideLiteralWord(s, length);
    else
      word = WideDistanceEntryOf(DeflateDistBase[s], length, DeflateDistExtra[s]);
    placed[levelEnd[length]++] = {static_cast<uint16_t>(index), word};
  }
  for (uint32_t s = plain; s < lengthEnd; ++s) {
    const uint32_t length = lengths[s];
    if (length == 0) continue;
    const uint32_t index = nextIndex(length);
    if (s == 256) continue;
    const uint32_t extra = DeflateLengthExtra[s - 257];
    const uint32_t l = length + extra;
    if (l > RootBits) continue;
    const uint32_t base = DeflateLengthBase[s - 257];
    for (uint32_t x = 0; x < 1u << extra; ++x)
      placed[levelEnd[l]++] = {static_cast<uint16_t>(index | x << length), WideLengthWord(base + x, l)};
  }
  wide[0] = Literal ? WideExceptional : WideDistanceExceptional;
  for (uint32_t l = 1, size = 1; l <= RootBits; ++l, size *= 2) {
    std::memcpy(wide + size, wide, size * sizeof *wide);
    for (uint32_t k = levelStart[l]; k < levelEnd[l]; ++k) wide[placed[k].Index] = placed[k].Word;
  }
}

// Decodes symbols while a whole symbol surely fits in the current input block and the window, and
// stops at a symbol boundary where that no longer holds, or where the next symbol is the end of
// the block or holds an invalid code: the careful path takes that one.
//
// Bits come through a word-at-a-time reader (bit_reader.h). The plain reader loads a byte only when
// a NeedBits asks for more bits than it holds, so the bytes it has loaded end at the furthest bit
// any NeedBits has asked for. When the distance root is at most one bit wider than the
// literal/length root, every request made for a finished symbol ends at most literalBits bits past
// the symbol's end (a sub-table is never wider than its root, and its lookup ends less than its
// width past the code; extra bits end inside the symbol), so the next symbol's first lookup asks
// the furthest. The state handed back at a symbol boundary P is therefore the plain reader's right
// after the NeedBits(literalBits) at P, which is what the reader's Rewind gives; the careful path's
// own NeedBits there then loads nothing.
//
// FixedLiteralBits and FixedDistanceBits are the root widths when known at compile time (the usual
// widths of dynamic blocks), 0 when given at run time.
//
// TWord is the accumulator: 64 bits where registers are that wide, so that one load serves a whole
// length/distance pair (at least 56 bits; the pair needs at most 48); 32 bits on 32-bit
// processors, where shifting a 64-bit number takes several instructions. Right after a load, all
// of its bits are the stream's, at least 24 of them counted: enough for two literals, or for a
// length with its extra bits, or for a distance code, and for its extra bits too in all but the
// rarest case, where one more load follows the code. There a pair takes a load for each half, and
// the reader as it was before the length is kept, so that an invalid distance code can still hand
// the whole symbol back.
template <class TWord, uint32_t FixedLiteralBits, uint32_t FixedDistanceBits>
UZ_ALWAYS_INLINE void DecodeFastBody(const THuftEntry* literalTable, const THuftEntry* distanceTable,
                                     uint32_t runLiteralBits, uint32_t runDistanceBits) {
  const uint32_t literalBits = FixedLiteralBits ? FixedLiteralBits : runLiteralBits;
  const uint32_t distanceBits = FixedDistanceBits ? FixedDistanceBits : runDistanceBits;
  constexpr bool Narrow = sizeof(TWord) == 4;
  TUnzipState& st = UnzipState;
  uint8_t* const window = InflateWindowBytes();
  // A round starts only with two loads' worth of bytes left in the block and room in the window.
  const uint8_t* const inLimit = st.InBuf + (st.InBufLast + 1) - 2 * FastInputBytes;
  uint8_t* out = window + st.WindowPos;
  uint8_t* const outLimit = window + FastWindowLimit;
  uint8_t* floor = MatchFloor;
  const uint32_t literalMask = LowBits(literalBits);
  const uint32_t distanceMask = LowBits(distanceBits);
  TWordBitReaderOf<TWord> in;
  LoadWordBits(in);
  // The entry that a symbol's first lookup finds: a code's whole entry, or a link or invalid entry
  // of the THuft root, which WalkSubTables resolves.
  auto literalRoot = [&](const TWordBitReaderOf<TWord>& r) UZ_LAMBDA_INLINE {
    return EntryWord(literalTable + (static_cast<uint32_t>(r.Buf) & literalMask));
  };
  auto distanceRoot = [&](const TWordBitReaderOf<TWord>& r) UZ_LAMBDA_INLINE {
    return EntryWord(distanceTable + (static_cast<uint32_t>(r.Buf) & distanceMask));
  };

  // Two loads per round (three with the 32-bit accumulator): at its start, after a literal when a
  // length follows, and after the length.
  for (;;) {
    if (UZ_UNLIKELY(in.In > inLimit)) break;
    if (UZ_UNLIKELY(out > outLimit)) break;
    in.Refill();
    TEntryWord e = literalRoot(in);
    if (e.Op() == HuftOpLiteral) {
      in.Dump(e.Bits());
      *out++ = static_cast<uint8_t>(e.Value());
      e = literalRoot(in);
      if (e.Op() == HuftOpLiteral) {
        in.Dump(e.Bits());
        *out++ = static_cast<uint8_t>(e.Value());
        // With a root of at most 9 bits a third literal still finds its bits in the same load.
        if constexpr (Narrow || FixedLiteralBits == 0 || FixedLiteralBits > 9) continue;
        e = literalRoot(in);
        if (e.Op() == HuftOpLiteral) {
          in.Dump(e.Bits());
          *out++ = static_cast<uint8_t>(e.Value());
          continue;
        }
      }
      in.Refill();
    }
    // Here e is no literal of the root: a length, or rarely the end of the block, a link or an
    // invalid code.
    if (UZ_UNLIKELY(e.Op() >= HuftOpEndOfBlock)) {
      // Looked up without consuming, so that the careful path can take the symbol from P.
      e = WalkSubTables(literalTable + (static_cast<uint32_t>(in.Buf) & literalMask), in);
      if (e.Op() == HuftOpInvalid || e.Op() == HuftOpEndOfBlock) break;
      if (e.Op() == HuftOpLiteral) {
        in.Dump(e.Bits());
        *out++ = static_cast<uint8_t>(e.Value());
        continue;
      }
    }
    // The length code with its extra bits, and the distance code with its own, looked up before
    // anything is consumed (or, with the 32-bit accumulator, from a kept reader): an invalid
    // distance code sends the whole symbol back to the careful path, from its start.
    const uint32_t lengthBits = e.Bits() + e.Op();
    // At most 258 + 31: the 16-bit sum of the careful path never wraps.
    const uint32_t length = e.Value() + in.PeekAfter(e.Bits(), e.Op());
    uint32_t distance;
    if constexpr (Narrow) {
      const TWordBitReaderOf<TWord> beforeLength = in;
      in.Dump(lengthBits);
      in.Refill();
      e = distanceRoot(in);
      if (UZ_UNLIKELY(e.Op() > HuftOpLiteral)) {
        e = WalkSubTables(distanceTable + (static_cast<uint32_t>(in.Buf) & distanceMask), in);
        if (e.Op() == HuftOpInvalid) {
          in = beforeLength;
          break;
        }
      }
      distance = e.Value() + in.PeekAfter(e.Bits(), e.Op());
      if (UZ_LIKELY(e.Bits() + e.Op() <= in.Count)) {
        in.Dump(e.Bits() + e.Op());
      } else {
        in.Dump(e.Bits());
        in.Refill();
        in.Dump(e.Op());
      }
    } else {
      TWordBitReaderOf<TWord> rest = in;
      rest.Dump(lengthBits);
      e = distanceRoot(rest);
      if (UZ_UNLIKELY(e.Op() > HuftOpLiteral)) {
        e = WalkSubTables(distanceTable + (static_cast<uint32_t>(rest.Buf) & distanceMask), rest);
        if (e.Op() == HuftOpInvalid) break;
      }
      distance = e.Value() + rest.PeekAfter(e.Bits(), e.Op());
      in.Dump(lengthBits + e.Bits() + e.Op());
    }

    if (UZ_UNLIKELY(out - distance < floor)) floor = ReadyHistory();
    CopyMatchLinear(out, distance, length);
    out += length;
  }

  StoreWordBits(in, literalBits);
  st.WindowPos = static_cast<uint16_t>(out - window);
}

// The wide loops' registers, held in locals: the accumulator buf, count (whose low byte is the
// number of valid bits; the loops subtract whole wide words from it, whose bits above the low byte
// only reach count's upper bits, which nothing reads) and next, the next byte to load. Bmi is set
// in the build for processors with BMI2.
template <class TWord, bool Bmi>
struct TWideRegisters {
  static constexpr uint32_t ShiftMask = 8 * sizeof(TWord) - 1;
  TWord Buf;
  uint32_t Count;
  const uint8_t* Next;

  // The bits of Count that a refill sets (56, or 24 for 32 bits), held in a register of its own
  // where the loop has one (ANDN takes no constant).
  uint32_t FillBits = ShiftMask + 1 - 8;
  UZ_ALWAYS_INLINE void KeepFillBitsInRegister() { UZ_OPAQUE(FillBits); }

  // TWordBitRegistersOf::Refill on the registers; it reads only Count's low bits. The whole bytes
  // it moves on by are those of the word less those still counted: the bits that setting FillBits
  // in Count adds, ~Count & FillBits, in bytes; with BMI that is one instruction.
  UZ_ALWAYS_INLINE void Refill() {
    Buf |= LoadLittleEndian<TWord>(Next) << (Count & ShiftMask);
#if defined(UZ_HAVE_X86_BMI2)
    if constexpr (Bmi)
      Next += UZ_ANDN_U32(Count, FillBits) >> 3;
    else
#endif
      Next += (~Count & FillBits) >> 3;
    Count |= FillBits;
  }
  // Consumes a length's word e and its distance's entry d, whose code starts rest (Buf past the
  // length's bits): the distance.
  UZ_ALWAYS_INLINE uint32_t TakePair(uint32_t e, uint64_t d, TWord rest) {
    Buf = rest >> (d & ShiftMask);
    Count -= e;
    Count -= static_cast<uint32_t>(d);
    return WideDistance<Bmi>(d, rest);
  }
  // Hands the registers back to the state as StoreWordBits does, and the write position out.
  UZ_ALWAYS_INLINE void Store(TWordBitReaderOf<TWord>& in, uint32_t literalBits, const uint8_t* out,
                              const uint8_t* window) {
    in.Buf = Buf;
    in.Count = Count & 0xFFu;
    in.In = Next;
    StoreWordBits(in, literalBits);
    UnzipState.WindowPos = static_cast<uint16_t>(out - window);
  }
};

// DecodeFastBody for the blocks whose wide roots are filled: the same symbols, stops, loads and
// state handed back, with each symbol's first lookup in the wide roots. The accumulator's
// registers are kept in locals; count's low byte is the number of valid bits (the loop subtracts
// whole wide words from it, whose bits above the low byte only reach count's upper bits, which
// nothing reads). A length/distance pair is consumed only once the distance is known valid, so
// that an invalid distance code hands the whole symbol back, as in DecodeFastBody.
//
// NearWindowEnd runs on where the round's room in the window (FastWindowLimit) ran out: rounds
// start while three literals leave the window short of full, and a match is taken only where it
// ends below the window's end; the symbol that fills the window is left to the careful path. The
// result says why the run stopped. Bmi is set in the build for processors with BMI2.
enum class TWideStop { Symbol, WindowRoom, InputRoom };
template <class TWord, bool NearWindowEnd, bool Bmi>
UZ_ALWAYS_INLINE TWideStop DecodeWideBody(const THuftEntry* literalTable, const THuftEntry* distanceTable,
                                     uint32_t literalBits, uint32_t distanceBits) {
#if defined(UZ_INFLATE_WIDE_BUILD)
  constexpr bool Narrow = sizeof(TWord) == 4;
  constexpr uint32_t ShiftMask = 8 * sizeof(TWord) - 1;
  TUnzipState& st = UnzipState;
  uint8_t* const window = InflateWindowBytes();
  const uint8_t* const inLimit = st.InBuf + (st.InBufLast + 1) - 2 * FastInputBytes;
  uint8_t* out = window + st.WindowPos;
  uint8_t* const outLimit = window + (NearWindowEnd ? SlideSize - 4 : FastWindowLimit);
  [[maybe_unused]] uint8_t* const outEnd = window + SlideSize;
  TWideStop stop = TWideStop::Symbol;
  const uint32_t literalMask = LowBits(literalBits);
  const uint32_t distanceMask = LowBits(distanceBits);
  TWordBitReaderOf<TWord> in;
  LoadWordBits(in);
  TWideRegisters<TWord, Bmi> registers{in.Buf, in.Count, in.In};
  if constexpr (Bmi) registers.KeepFillBitsInRegister();
  TWord& buf = registers.Buf;
  uint32_t& count = registers.Count;
  const uint8_t*& next = registers.Next;
  auto refill = [&]() UZ_LAMBDA_INLINE { registers.Refill(); };
  // The registers as a reader, for the walks through the THuft tables.
  auto reader = [&](TWord bits) UZ_LAMBDA_INLINE {
    TWordBitReaderOf<TWord> r;
    r.Buf = bits;
    r.Count = count & 0xFFu;
    r.In = next;
    r.Floor = in.Floor;
    return r;
  };
  // Takes the literal of word e: the index of the symbol after it.
  auto takeLiteralIndex = [&](uint32_t e) UZ_LAMBDA_INLINE {
    const size_t after = WideIndexAfter<Bmi, WideLiteralBits>(buf, e);
    buf >>= e & ShiftMask;
    count -= e;
    *out++ = static_cast<uint8_t>(e >> 16);
    return after;
  };
  // The same with the entry of the symbol after it.
  auto takeLiteral = [&](uint32_t e) UZ_LAMBDA_INLINE { return WideLiteralRoot[takeLiteralIndex(e)]; };

  // Every bit of buf is the stream's after a refill (the bytes a load takes past the counted ones
  // are the stream's too). With the 64-bit accumulator a round takes at most 48 of them since its
  // last refill (three literals: 33; a pair: 48), and with the 32-bit one at most 21 (a distance
  // of the root) where it does not refill last, so that the next round's first lookup finds its 11
  // bits in buf as the round left it: the round computes its index (firstIndex) with its last
  // symbol's, and the lookup is made before the next round's refill, which it then need not wait
  // for. The first round's refill comes before the loop.
  size_t firstIndex = 0;
  if (UZ_LIKELY(next <= inLimit)) {
    refill();
    firstIndex = static_cast<uint32_t>(buf) & LowBits(WideLiteralBits);
  }
  for (;;) {
    if (UZ_UNLIKELY(next > inLimit)) {
      stop = TWideStop::InputRoom;
      break;
    }
    if (UZ_UNLIKELY(out > outLimit)) {
      if (!NearWindowEnd) stop = TWideStop::WindowRoom;
      break;
    }
    uint32_t e = WideLiteralRoot[firstIndex];
    refill();
    // A length first: in most data a round starts with one more often than with a literal.
    if (e & (WideLiteral | WideExceptional)) {
      if (e & WideLiteral) {
        e = takeLiteral(e);
        if (e & WideLiteral) {
          if constexpr (Narrow) {
            // Two literals may leave fewer than 11 of the 32 bits: the next lookup follows a
            // refill.
            static_cast<void>(takeLiteralIndex(e));
            refill();
            firstIndex = static_cast<uint32_t>(buf) & LowBits(WideLiteralBits);
            continue;
          }
          e = takeLiteral(e);
          if (e & WideLiteral) {
            firstIndex = takeLiteralIndex(e);
            continue;
          }
        }
        refill();
      }
    }
    if (UZ_UNLIKELY(e & WideExceptional)) {
      // Looked up without consuming, so that the careful path can take the symbol from P.
      const TWordBitReaderOf<TWord> r = reader(buf);
      const TEntryWord w = WalkSubTables(literalTable + (static_cast<uint32_t>(buf) & literalMask), r);
      if (w.Op() == HuftOpInvalid || w.Op() == HuftOpEndOfBlock) break;
      if (w.Op() == HuftOpLiteral) {
        buf >>= w.Bits();
        count -= w.Bits();
        *out++ = static_cast<uint8_t>(w.Value());
        firstIndex = static_cast<uint32_t>(buf) & LowBits(WideLiteralBits);
        continue;
      }
      // At most 258 + 31: the 16-bit sum of the careful path never wraps.
      e = WideLengthWord(w.Value() + r.PeekAfter(w.Bits(), w.Op()), w.Bits() + w.Op());
    }
    // e is a length with its extra bits.
    const uint32_t length = e >> 16;
    if constexpr (NearWindowEnd) {
      if (out + length >= outEnd) break;
    }
    uint32_t distance;
    if constexpr (Narrow) {
      const TWord beforeBuf = buf;
      const uint32_t beforeCount = count;
      const uint8_t* const beforeNext = next;
      // A refill came right before the length, which takes at most 20 of buf's 32 bits: its
      // distance root's 8 bits lie in buf too, and the lookup need not wait for the refill.
      const uint64_t entry = WideDistanceRoot[WideIndexAfter<Bmi, WideDistanceBits>(buf, e)];
      buf >>= e & ShiftMask;
      count -= e;
      refill();
      if (UZ_LIKELY(!(entry & WideDistanceExceptional))) {
        // A code of at most 8 bits with at most 13 extra bits: within the 24 counted bits, and at
        // least 11 of buf's 32 are left for the next round's first lookup.
        distance = WideDistance<Bmi>(entry, buf);
        firstIndex = WideIndexAfter<Bmi, WideLiteralBits>(buf, static_cast<uint32_t>(entry));
        buf >>= entry & ShiftMask;
        count -= static_cast<uint32_t>(entry);
      } else {
        const TEntryWord w = WalkSubTables(distanceTable + (static_cast<uint32_t>(buf) & distanceMask), reader(buf));
        if (w.Op() == HuftOpInvalid) {
          buf = beforeBuf;
          count = beforeCount;
          next = beforeNext;
          break;
        }
        const uint64_t d = WideDistanceEntry(w, w.Bits());
        const uint32_t codeBits = WideDistanceCodeBitsOf(d);
        const uint32_t bits = WideDistanceBitsOf(d);
        if (bits <= (count & 0xFFu)) {
          distance = WideDistance<Bmi>(d, buf);
          buf >>= bits;
          count -= bits;
        } else {
          // 24 counted bits hold a distance code, but not always its extra bits too.
          buf >>= codeBits;
          count -= codeBits;
          refill();
          distance = WideDistanceBaseOf(d) + (static_cast<uint32_t>(buf) & LowBits(bits - codeBits));
          buf >>= bits - codeBits;
          count -= bits - codeBits;
        }
        // A longer distance may leave fewer than 11 bits: the next lookup follows one more refill,
        // the fifth of the round at most, whose loads all lie in the round's 16 bytes.
        refill();
        firstIndex = static_cast<uint32_t>(buf) & LowBits(WideLiteralBits);
      }
    } else {
      const TWord rest = buf >> (e & ShiftMask);
      uint64_t d = WideDistanceRoot[WideIndexAfter<Bmi, WideDistanceBits>(buf, e)];
      if (UZ_UNLIKELY(d & WideDistanceExceptional)) {
        const TEntryWord w = WalkSubTables(distanceTable + (static_cast<uint32_t>(rest) & distanceMask), reader(rest));
        if (w.Op() == HuftOpInvalid) break;
        d = WideDistanceEntry(w, w.Bits());
      }
      firstIndex = WideIndexAfter<Bmi, WideLiteralBits>(rest, static_cast<uint32_t>(d));
      distance = registers.TakePair(e, d, rest);
    }

    CopyMatchLinear(out, distance, length);
    out += length;
  }

  registers.Store(in, literalBits, out, window);
  return stop;
#else
  static_cast<void>(literalTable);
  static_cast<void>(distanceTable);
  static_cast<void>(literalBits);
  static_cast<void>(distanceBits);
  return TWideStop::Symbol;
#endif
}

// The input block's last bytes, where DecodeWideBody stopped for want of input room: a symbol at a
// time while the bits it takes, and the next symbol's first lookup after it, lie in the block, so
// that the careful path, which refills, is left only the symbol that reaches past the block's end.
// The loads may read up to 15 bytes past the block (into InBufSlack when the block fills InBuf),
// bits that no symbol taken uses: a wide entry depends only on its code's bits (and a length's
// extra bits), and a symbol is taken only when all of those are the block's. The rare symbols that
// need the THuft tables are left to the careful path, and so is the one that would fill the window.
// 64-bit accumulator only.
template <class TWord, bool Bmi>
UZ_NOINLINE void DecodeWideTail(uint32_t literalBits) {
#if defined(UZ_INFLATE_WIDE_BUILD)
  static_assert(sizeof(TWord) == 8);
  constexpr uint32_t ShiftMask = 8 * sizeof(TWord) - 1;
  TUnzipState& st = UnzipState;
  uint8_t* const window = InflateWindowBytes();
  uint8_t* out = window + st.WindowPos;
  uint8_t* const outEnd = window + SlideSize;
  TWordBitReaderOf<TWord> in;
  LoadWordBits(in);
  TWideRegisters<TWord, Bmi> r{in.Buf, in.Count, in.In};
  if constexpr (Bmi) r.KeepFillBitsInRegister();
  // The stream's bits from the current one to the block's end, less the next symbol's first lookup:
  // what the symbols taken may use.
  int32_t budget = static_cast<int32_t>(r.Count) + 8 * (st.InBufLast + 1 - (r.Next - st.InBuf)) -
                   static_cast<int32_t>(literalBits);
  // Each refill moves next on by at most 7 bytes, and only while budget stays at least 0, so next
  // stays within 8 bytes past the block and every load within InBufSlack.
  static_assert(InBufSlack >= 2 * sizeof(TWord) - 1);
  for (;;) {
    r.Refill();
    const uint32_t e = WideLiteralRoot[static_cast<uint32_t>(r.Buf) & LowBits(WideLiteralBits)];
    if (e & WideExceptional) break;
    if (e & WideLiteral) {
      const int32_t bits = static_cast<int32_t>(e & 0xFFu);
      if (bits > budget || out + 1 >= outEnd) break;
      budget -= bits;
      r.Buf >>= e & ShiftMask;
      r.Count -= e;
      *out++ = static_cast<uint8_t>(e >> 16);
      continue;
    }
    const uint32_t length = e >> 16;
    const TWord rest = r.Buf >> (e & ShiftMask);
    const uint64_t d = WideDistanceRoot[static_cast<uint32_t>(rest) & LowBits(WideDistanceBits)];
    if (d & WideDistanceExceptional) break;
    const int32_t bits = static_cast<int32_t>((e & 0xFFu) + WideDistanceBitsOf(d));
    if (bits > budget || out + length >= outEnd) break;
    budget -= bits;
    CopyMatchLinear(out, r.TakePair(e, d, rest), length);
    out += length;
  }
  r.Store(in, literalBits, out, window);
#else
  static_cast<void>(literalBits);
#endif
}

// The wide roots' run: on to the window's end where the round's room ran out, and with the 64-bit
// accumulator on to the block's end where the input room did.
template <class TWord, bool Bmi>
UZ_ALWAYS_INLINE void DecodeWideRun(const THuftEntry* literalTable, const THuftEntry* distanceTable,
                                    uint32_t literalBits, uint32_t distanceBits) {
  TWideStop stop = DecodeWideBody<TWord, false, Bmi>(literalTable, distanceTable, literalBits, distanceBits);
  if (stop == TWideStop::WindowRoom)
    stop = DecodeWideBody<TWord, true, Bmi>(literalTable, distanceTable, literalBits, distanceBits);
  if constexpr (sizeof(TWord) == 8) {
    if (stop == TWideStop::InputRoom) DecodeWideTail<TWord, Bmi>(literalBits);
  }
}

using TDecodeFast = void (*)(const THuftEntry* literalTable, const THuftEntry* distanceTable, uint32_t literalBits,
                             uint32_t distanceBits);

template <class TWord, uint32_t FixedLiteralBits, uint32_t FixedDistanceBits>
UZ_NOINLINE void DecodeFastPortable(const THuftEntry* literalTable, const THuftEntry* distanceTable,
                                    uint32_t literalBits, uint32_t distanceBits) {
  DecodeFastBody<TWord, FixedLiteralBits, FixedDistanceBits>(literalTable, distanceTable, literalBits, distanceBits);
}
template <class TWord>
UZ_NOINLINE void DecodeWidePortable(const THuftEntry* literalTable, const THuftEntry* distanceTable,
                                    uint32_t literalBits, uint32_t distanceBits) {
  DecodeWideRun<TWord, false>(literalTable, distanceTable, literalBits, distanceBits);
}

// A build of the fast path: one function for the root widths of dynamic blocks (nearly all of the
// data), one for any widths. Fixed blocks, which come in short streams, take the second: each
// function costs the launcher some 1.3 KB. Outside the launcher, which leaves it out, a third
// serves the dynamic blocks of large entries, reading the wide roots.
struct TFastBuild {
  TDecodeFast Dynamic;  // roots of 9 and 6 bits
  TDecodeFast Any;
  TDecodeFast Wide;  // THuft roots of any widths up to the wide ones; null where not built
};

// The accumulator as wide as the processor's registers. Where they have 64 bits, the builds with a
// 32-bit accumulator are there too, for tests only (one function for any widths), so that the
// 32-bit processors' loop is checked on the machines that fuzz; 32-bit programs, the launcher
// among them, carry no 64-bit build.
#if UINTPTR_MAX > 0xFFFFFFFFu
using TNativeWord = uint64_t;
#define UZ_INFLATE_NARROW_TEST_BUILD 1
#else
using TNativeWord = uint32_t;
#endif

#if defined(UZ_INFLATE_WIDE_BUILD)
#define UZ_INFLATE_WIDE_FUNCTION(name, word) &name<word>
#else
#define UZ_INFLATE_WIDE_FUNCTION(name, word) nullptr
#endif

constexpr TFastBuild PortableBuilds[] = {
    {&DecodeFastPortable<TNativeWord, 9, 6>, &DecodeFastPortable<TNativeWord, 0, 0>,
     UZ_INFLATE_WIDE_FUNCTION(DecodeWidePortable, TNativeWord)},
#if defined(UZ_INFLATE_NARROW_TEST_BUILD)
    {&DecodeFastPortable<uint32_t, 0, 0>, &DecodeFastPortable<uint32_t, 0, 0>,
     UZ_INFLATE_WIDE_FUNCTION(DecodeWidePortable, uint32_t)},
#endif
};

#if defined(UZ_HAVE_X86_BMI2)
// The same loop for processors with BMI2, whose shifts take their count from any register and
// whose BZHI masks in one instruction: the loop is full of variable shifts and masks (some 8 %
// fewer instructions on text). Chosen at start-up.
template <class TWord, uint32_t FixedLiteralBits, uint32_t FixedDistanceBits>
UZ_TARGET_BMI2 UZ_NOINLINE void DecodeFastBmi2(const THuftEntry* literalTable, const THuftEntry* distanceTable,
                                               uint32_t literalBits, uint32_t distanceBits) {
  DecodeFastBody<TWord, FixedLiteralBits, FixedDistanceBits>(literalTable, distanceTable, literalBits, distanceBits);
}
template <class TWord>
UZ_TARGET_BMI2 UZ_NOINLINE void DecodeWideBmi2(const THuftEntry* literalTable, const THuftEntry* distanceTable,
                                               uint32_t literalBits, uint32_t distanceBits) {
  DecodeWideRun<TWord, true>(literalTable, distanceTable, literalBits, distanceBits);
}

constexpr TFastBuild Bmi2Builds[] = {
    {&DecodeFastBmi2<TNativeWord, 9, 6>, &DecodeFastBmi2<TNativeWord, 0, 0>,
     UZ_INFLATE_WIDE_FUNCTION(DecodeWideBmi2, TNativeWord)},
#if defined(UZ_INFLATE_NARROW_TEST_BUILD)
    {&DecodeFastBmi2<uint32_t, 0, 0>, &DecodeFastBmi2<uint32_t, 0, 0>,
     UZ_INFLATE_WIDE_FUNCTION(DecodeWideBmi2, uint32_t)},
#endif
};

bool DetectBmi2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_BMI2) != 0;
}

// Decided before main runs.
const bool HaveBmi2 = DetectBmi2();
#endif

// The build for this processor's registers, with BMI2 where it has it.
const TFastBuild* StartUpBuild() {
#if defined(UZ_HAVE_X86_BMI2)
  if (HaveBmi2) return &Bmi2Builds[0];
#endif
  return &PortableBuilds[0];
}

const TFastBuild* FastBuild = StartUpBuild();

// Runs the fast path's build for the root widths, or its wide build when the wide roots are filled
// for this block.
UZ_ALWAYS_INLINE void RunFastPath(const THuftEntry* literalTable, const THuftEntry* distanceTable, uint32_t lb,
                                  uint32_t db, bool wide) {
  const TFastBuild& build = *FastBuild;
  if (wide)
    build.Wide(literalTable, distanceTable, lb, db);
  else if (lb == 9 && db == 6)
    build.Dynamic(literalTable, distanceTable, lb, db);
  else
    build.Any(literalTable, distanceTable, lb, db);
}

// Decodes the codes of one block up to and including its end-of-block code. A code whose lengths
// are all 0 has no table (null): a lookup in it is malformed data, while a block that never needs
// it (literals only, without distance codes) is fine.
int32_t InflateCodes(const THuftEntry* literalTable, const THuftEntry* distanceTable, int32_t literalBits,
                     int32_t distanceBits, const uint16_t* wideLengths = nullptr, uint32_t literalCount = 0,
                     uint32_t distanceCount = 0) {
  TUnzipState& st = UnzipState;
  const bool literalUsable = literalTable != nullptr;
  const bool distanceUsable = distanceTable != nullptr;
  const unsigned lb = static_cast<unsigned>(literalBits), db = static_cast<unsigned>(distanceBits);
  // The fast path needs both tables, and a distance root at most one bit wider than the
  // literal/length root (see DecodeFastBody); other blocks take the careful path alone.
  const bool fastUsable = FastPathEnabled && literalUsable && distanceUsable && db <= lb + 1;
  bool wide = false;
#if defined(UZ_INFLATE_WIDE_BUILD)
  if (fastUsable && wideLengths && FastBuild->Wide && lb <= WideLiteralBits && db <= WideDistanceBits) {
    FillWideRoot<true>(wideLengths, literalCount, WideLiteralRoot);
    FillWideRoot<false>(wideLengths + literalCount, distanceCount, WideDistanceRoot);
    wide = true;
  }
#else
  static_cast<void>(wideLengths);
  static_cast<void>(literalCount);
  static_cast<void>(distanceCount);
#endif

  // The careful path reads through copies of the state's bit registers, put back on every way
  // out and around the fast path, which reads the state's own.
  // The wide roots' run goes on to the window's end (DecodeWideBody).
  const uint32_t windowLimit = wide ? SlideSize - 4 : FastWindowLimit;
  TLocalBitReader in;
  in.Load();
  auto leave = [&in](int32_t result) UZ_LAMBDA_INLINE {
    in.Store();
    return result;
  };
  while (!st.AbortRequested && !st.InputExhausted) {
    if (!literalUsable) return leave(UZ_ARCHIVE_ERROR);
    if (fastUsable && in.Pos + static_cast<int32_t>(2 * FastInputBytes) <= in.Last + 1 &&
        st.WindowPos <= windowLimit) {
      // The wide build reads below the first window without looking.
      if (wide && History != THistory::Ready) ReadyHistory();
      in.Store();
      RunFastPath(literalTable, distanceTable, lb, db, wide);
      in.Load();
      // The fast path stopped before a symbol it leaves to this path: that one is taken here, so
      // that the fast path is not asked about it again at once.
    }

    const THuftEntry* e = DecodeSymbol(in, literalTable, lb);
    if (!e) return leave(UZ_ARCHIVE_ERROR);
    if (e->Op == HuftOpLiteral) {
      InflateWindowBytes()[st.WindowPos++] = static_cast<uint8_t>(e->Value);
      if (!FlushIfFull()) return leave(UZ_WRITE_ERROR);
      continue;
    }
    if (e->Op == HuftOpEndOfBlock) return leave(UZ_OK);

    const uint32_t length = (e->Value + in.Take(e->Op)) & 0xFFFFu;

    if (!distanceUsable) return leave(UZ_ARCHIVE_ERROR);
    e = DecodeSymbol(in, distanceTable, db);
    if (!e) return leave(UZ_ARCHIVE_ERROR);
    // At most 32768: the distance symbols with more extra bits are invalid codes.
    const uint32_t distance = e->Value + in.Take(e->Op);
    uint8_t* const to = InflateWindowBytes() + st.WindowPos;
    if (to - distance < MatchFloor) ReadyHistory();
    CopyMatchLinear(to, distance, length);
    st.WindowPos = static_cast<uint16_t>(st.WindowPos + length);
    if (!FlushIfFull()) return leave(UZ_WRITE_ERROR);
  }
  return leave(st.AbortRequested ? UZ_USER_ABORT : UZ_READ_ERROR);
}

// A stored block: the rest of the current byte is dropped, then a 16-bit length, its ones'
// complement, and the bytes. Whole bytes already in BitBuf are the first ones read.
int32_t InflateStored() {
  TUnzipState& st = UnzipState;
  DumpBits(st.BitCount & 7u);
  uint32_t length = TakeBits(16);
  if (length != (~TakeBits(16) & 0xFFFFu)) return UZ_ARCHIVE_ERROR;

  while (length > 0 && !st.AbortRequested && !st.InputExhausted) {
    if (st.BitCount >= 8 || st.InBufPos > st.InBufLast) {
      // One byte through the bit reader: those still in BitBuf, or the first of a new block.
      --length;
      InflateWindowBytes()[st.WindowPos++] = static_cast<uint8_t>(TakeBits(8));
      if (!FlushIfFull()) return UZ_WRITE_ERROR;
      continue;
    }
    // The rest of the block's bytes in InBuf, as far as the window has room.
    uint32_t chunk = static_cast<uint32_t>(st.InBufLast + 1 - st.InBufPos);
    if (chunk > length) chunk = length;
    if (chunk > SlideSize - st.WindowPos) chunk = SlideSize - st.WindowPos;
    std::memcpy(InflateWindowBytes() + st.WindowPos, st.InBuf + st.InBufPos, chunk);
    st.InBufPos = static_cast<int16_t>(st.InBufPos + static_cast<int32_t>(chunk));
    st.WindowPos = static_cast<uint16_t>(st.WindowPos + chunk);
    length -= chunk;
    if (!FlushIfFull()) return UZ_WRITE_ERROR;
  }
  if (st.AbortRequested) return UZ_USER_ABORT;
  if (st.InputExhausted) return UZ_READ_ERROR;
  return UZ_OK;
}

// A block of the fixed code. Its tables are built for this block and released at its end.
int32_t InflateFixed() {
  uint16_t lengths[288];
  for (unsigned v = 0; v < 288; ++v) lengths[v] = static_cast<uint16_t>(v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8);
  THuftTables literalTable;
  int32_t bits = FixedLiteralLookupBits;
  // The fixed literal/length code is complete: only an allocation failure (3) can come back, and
  // it leaves as the value 3.
  int32_t r = BuildHuft(lengths, 288, 257, DeflateLengthBase, DeflateLengthExtra, &literalTable.Root, &bits);
  if (r != 0) return r;

  for (unsigned v = 0; v < 30; ++v) lengths[v] = 5;
  THuftTables distanceTable;
  int32_t distanceBits = FixedDistanceLookupBits;
  // Incomplete (30 of 32 codes): the codes of symbols 30 and 31 stay invalid.
  r = BuildHuft(lengths, 30, 0, DeflateDistBase, DeflateDistExtra, &distanceTable.Root, &distanceBits);
  if (r > 1) return UZ_ARCHIVE_ERROR;
  return InflateCodes(literalTable.Root, distanceTable.Root, bits, distanceBits);
}

// Whether the entry has enough bytes still to come for the wide roots to pay for their filling.
bool WideRootsWorthIt() {
#if defined(UZ_INFLATE_WIDE_BUILD)
  const TUnzipState& st = UnzipState;
  if (WideRootThreshold == 0) return true;
  return st.OutputBounded && st.OutputRoom >= st.WindowPos && st.OutputRoom - st.WindowPos >= WideRootThreshold;
#else
  return false;
#endif
}

// A block whose codes are sent in its header: the code-length code, then the literal/length and
// distance code lengths in that code, with run-length repeats.
//
// The header is read through copies of the state's bit registers (ReadCodeLengths), put back
// before the block's codes. lengths has room for CodeLengthRoom entries: a run is stored in whole
// steps of RunStep lengths, so that up to RunStep - 1 past its end are written too; the lengths
// that follow overwrite them, and those past the last are never read. On success the first nl + nd
// hold the lengths; only what this call writes is read, so the caller need not clear the array.
int32_t ReadCodeLengths(uint16_t* lengths, uint32_t& literalCount, uint32_t& distanceCount) {
  TLocalBitReader in;
  in.Load();
  auto leave = [&in](int32_t result) UZ_LAMBDA_INLINE {
    in.Store();
    return result;
  };
  const uint32_t nl = in.Take(5) + 257;
  const uint32_t nd = in.Take(5) + 1;
  const uint32_t nb = in.Take(4) + 4;
  literalCount = nl;
  distanceCount = nd;

  std::memset(lengths, 0, 19 * sizeof *lengths);
  for (uint32_t j = 0; j < nb; ++j) lengths[CodeLengthOrder[j]] = static_cast<uint16_t>(in.Take(3));
  THuftTables codeLengthTables;
  int32_t bl = CodeLengthLookupBits;
  // An incomplete code-length code (result 1) is refused as well.
  const int32_t built = BuildHuft(lengths, 19, 19, nullptr, nullptr, &codeLengthTables.Root, &bl);
  if (built != 0) return leave(UZ_ARCHIVE_ERROR);
  // No code-length symbol has a code: the first length cannot be decoded.
  const THuftEntry* const codeLengthTable = codeLengthTables.Root;
  if (!codeLengthTable) return leave(UZ_ARCHIVE_ERROR);

  const uint32_t total = nl + nd;
  uint32_t i = 0;
  const unsigned clBits = static_cast<unsigned>(bl);
  // Takes the code-length symbol sym, whose repeat count's extra bits takeBits(n) gives: UZ_OK, or
  // the result of a repeat that runs past the lengths. The length a repeat of the previous one
  // repeats is the last written (0 before the first).
  auto takeSymbol = [&](uint32_t sym, auto takeBits) UZ_LAMBDA_INLINE {
    if (sym < 16) {
      lengths[i++] = static_cast<uint16_t>(sym);
      return static_cast<int32_t>(UZ_OK);
    }
    const TRepeatCode& code = RepeatCodes[sym - 16];
    const uint32_t repeat = code.Base + takeBits(code.ExtraBits);
    if (i + repeat > total) return code.Overrun;
    const uint16_t fill = code.RepeatsPrevious && i > 0 ? lengths[i - 1] : 0;
    uint16_t step[RunStep];
    for (uint16_t& length : step) length = fill;
    for (uint32_t k = 0; k < repeat; k += RunStep) std::memcpy(lengths + i + k, step, sizeof step);
    i += repeat;
    return static_cast<int32_t>(UZ_OK);
  };
  // The code-length table has one level and no invalid entry is ever refused here: the Op of the
  // entry is not looked at.
  //
  // While the input block holds 2 * FastInputBytes ahead, the symbols go through the word reader,
  // which loads whenever fewer bits are left than a symbol and its extra bits may take (so that
  // the next symbol needs no load of its own); the rest, and all of them on the careful path,
  // through the byte reader. The byte reader would have loaded as far as the last symbol's lookup
  // reached, if that is further than the bits taken since (taken, clBits before the first
  // symbol): the registers handed back are its.
  if (FastPathEnabled && in.Pos + static_cast<int32_t>(2 * FastInputBytes) <= in.Last + 1) {
    constexpr uint32_t SymbolBits = CodeLengthLookupBits + 7;  // the longest code and 7 extra bits
    const uint8_t* const inBuf = TLocalBitRegisters::InBytes();
    const uint8_t* const inLimit = inBuf + (in.Last + 1) - 2 * FastInputBytes;
    TWordBitReaderOf<TNativeWord> word;
    word.Buf = in.Buf;
    word.Count = in.Count;
    word.In = inBuf + in.Pos;
    word.Floor = word.In;
    uint32_t taken = clBits;  // bits taken since the last lookup
    int32_t result = UZ_OK;
    while (i < total) {
      if (word.Count < SymbolBits) {
        if (word.In > inLimit) break;
        word.Refill();
      }
      const THuftEntry& e = codeLengthTable[word.Peek(clBits)];
      word.Dump(e.Bits);
      taken = e.Bits;
      result = takeSymbol(e.Value, [&word, &taken](uint32_t n) UZ_LAMBDA_INLINE {
        const uint32_t bits = word.Peek(n);
        word.Dump(n);
        taken += n;
        return bits;
      });
      if (result != UZ_OK) break;
    }
    word.Rewind(inBuf, clBits > taken ? clBits - taken : 0);
    in.Buf = static_cast<uint32_t>(word.Buf);
    in.Count = word.Count;
    in.Pos = static_cast<int32_t>(word.In - inBuf);
    if (result != UZ_OK) return leave(result);
  }
  while (i < total) {
    in.Need(clBits);
    const THuftEntry& e = codeLengthTable[in.Peek(clBits)];
    in.Dump(e.Bits);
    const int32_t result = takeSymbol(e.Value, [&in](uint32_t n) UZ_LAMBDA_INLINE { return in.Take(n); });
    if (result != UZ_OK) return leave(result);
  }
  return leave(UZ_OK);
}

int32_t InflateDynamic() {
  TUnzipState& st = UnzipState;
  uint16_t lengths[CodeLengthRoom];
  uint32_t nl = 0, nd = 0;
  int32_t r = ReadCodeLengths(lengths, nl, nd);
  if (r != UZ_OK) return r;

  THuftTables literalTable;
  int32_t literalBits = st.LiteralLookupBits;
  // An incomplete literal/length code (result 1) is refused; an incomplete distance code is not.
  r = BuildHuft(lengths, static_cast<uint16_t>(nl), 257, DeflateLengthBase, DeflateLengthExtra, &literalTable.Root,
                &literalBits);
  if (r != 0) return UZ_ARCHIVE_ERROR;
  THuftTables distanceTable;
  int32_t distanceBits = st.DistanceLookupBits;
  r = BuildHuft(lengths + nl, static_cast<uint16_t>(nd), 0, DeflateDistBase, DeflateDistExtra, &distanceTable.Root,
                &distanceBits);
  if (r > 1) return UZ_ARCHIVE_ERROR;
  return InflateCodes(literalTable.Root, distanceTable.Root, literalBits, distanceBits,
                      WideRootsWorthIt() ? lengths : nullptr, nl, nd);
}

int32_t InflateBlock(int32_t* last) {
  *last = static_cast<int32_t>(TakeBits(1));
  const uint32_t type = TakeBits(2);
  switch (type) {
    case 0: return InflateStored();
    case 1: return InflateFixed();
    case 2: return InflateDynamic();
    default: return UZ_ARCHIVE_ERROR;
  }
}

}  // namespace

void SetInflateFastPath(bool enabled) { FastPathEnabled = enabled; }

bool SetInflateFastBuild(uint32_t accumulatorBits, bool bmi2) {
  size_t width = 0;
  if (accumulatorBits != 0 && accumulatorBits != 8 * sizeof(TNativeWord)) {
#if defined(UZ_INFLATE_NARROW_TEST_BUILD)
    if (accumulatorBits != 32) return false;
    width = 1;
#else
    return false;
#endif
  }
#if defined(UZ_HAVE_X86_BMI2)
  if (bmi2) {
    if (!HaveBmi2) return false;
    FastBuild = &Bmi2Builds[width];
    return true;
  }
#else
  if (bmi2) return false;
#endif
  FastBuild = &PortableBuilds[width];
  return true;
}

void ResetInflateFastBuild() {
  FastBuild = StartUpBuild();
#if defined(UZ_INFLATE_WIDE_BUILD)
  WideRootThreshold = WideRootMinimum;
#endif
}

bool SetInflateWideRoots(bool always) {
#if defined(UZ_INFLATE_WIDE_BUILD)
  WideRootThreshold = always ? 0 : WideRootMinimum;
  return true;
#else
  static_cast<void>(always);
  return false;
#endif
}int32_t Inflate() {
  TUnzipState& st = UnzipState;
  MarkInBufEmpty();
  st.WindowPos = 0;
  WindowOffset = SlideSize;
  History = THistory::Unzeroed;
  MatchFloor = st.Slide + SlideSize;
  st.BitCount = 0;
  st.BitBuf = 0;
  int32_t last = 0;
  do {
    const int32_t r = InflateBlock(&last);
    if (r != 0) return r;
  } while (last != 1);
  // The bits left in BitBuf stay for the driver, which may read a data descriptor through them.
  if (!FlushBytes(InflateWindowBytes(), st.WindowPos)) return UZ_WRITE_ERROR;
  return UZ_OK;
}
