// Method 8 (deflated): decodes a DEFLATE stream block by block into the window Slide.
//
// Bits come through the engine's bit reader (least significant first) and bytes leave through
// FlushWindow, one full window of 32768 bytes at a time and the final partial window at the end.
// WindowPos and the bit state persist across the blocks of one entry, so matches reach back into
// earlier blocks and into bytes already flushed. Each block builds its decoding tables at its start
// and releases them on every path out.
//
// The code loop has two paths that behave identically. The careful path is the plain bit reader:
// one NeedBits per table level or extra-bit field, refills and flushes exactly where they fall. The
// fast path runs while the current input block holds at least eight more bytes and the window has
// room for a whole match, so that neither a refill nor a flush can fall inside the next symbol: it
// keeps the bit accumulator in a 64-bit local, loads eight bytes at a time, and tracks how far the
// plain reader would have loaded (the slack), so that on leaving it hands the bytes the plain reader
// would not yet have taken back to InBuf and leaves BitBuf, BitCount and InBufPos exactly as the
// plain reader would have. AbortRequested and InputExhausted change only inside a refill, so the
// fast path, which never refills, need not look at them between symbols.
#include "decoders/inflate.h"

#include <cstring>

#include "decoders/huft.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"

namespace {

constexpr uint32_t WindowMask = SlideSize - 1;
constexpr uint32_t MaxMatchLength = 258;
constexpr int32_t CodeLengthLookupBits = 7;
constexpr int32_t FixedLiteralLookupBits = 7;
constexpr int32_t FixedDistanceLookupBits = 5;
constexpr int32_t ContinueDecoding = -1;

bool FastPathEnabled = true;

// Room the fast path needs: a whole match fits below the window's end, so it never flushes.
constexpr uint32_t FastWindowLimit = SlideSize - MaxMatchLength - 1;
// Bytes the fast path needs left in InBuf at a symbol boundary: one eight-byte load, which covers
// the most a length/distance pair can ask for (codes of 16 bits, a table lookup reaching one bit
// past its code, 5 and 13 extra bits: at most 50 bits).
constexpr uint32_t FastInputBytes = 8;

UZ_ALWAYS_INLINE uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (unsigned i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

UZ_ALWAYS_INLINE void Copy8(uint8_t* dst, const uint8_t* src) {
  uint8_t t[8];
  std::memcpy(t, src, 8);
  std::memcpy(dst, t, 8);
}

UZ_ALWAYS_INLINE void Copy4(uint8_t* dst, const uint8_t* src) {
  uint8_t t[4];
  std::memcpy(t, src, 4);
  std::memcpy(dst, t, 4);
}

// Copies n bytes from src to dst (src before dst in the window) with the result of a byte-by-byte
// copy in increasing order: where the ranges overlap, the short pattern behind dst repeats. Writes
// nothing outside dst[0..n).
UZ_ALWAYS_INLINE void CopyForward(uint8_t* dst, const uint8_t* src, uint32_t n) {
  const uintptr_t distance = static_cast<uintptr_t>(dst - src);
  if (distance >= 8) {
    if (n >= 8) {
      // Each eight-byte step reads only bytes that are final already; the last step may overlap
      // the one before it and rewrites the same values.
      uint32_t i = 0;
      for (; i + 8 <= n; i += 8) Copy8(dst + i, src + i);
      if (i < n) Copy8(dst + n - 8, src + n - 8);
    } else if (n >= 4) {
      Copy4(dst, src);
      Copy4(dst + n - 4, src + n - 4);
    } else {
      for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
    }
  } else if (distance == 1) {
    std::memset(dst, *src, n);
  } else {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// Copies a match of length bytes from source (a window position, taken modulo 32768) to
// UnzipState.WindowPos, chunk by chunk so that neither range crosses the window's end, flushing the
// full window when the destination reaches it. False when a flush failed.
bool CopyMatch(uint32_t source, uint32_t length) {
  TUnzipState& st = UnzipState;
  uint8_t* slide = st.Slide;
  uint32_t wp = st.WindowPos;
  while (length > 0) {
    source &= WindowMask;
    uint32_t chunk = SlideSize - (source > wp ? source : wp);
    if (chunk > length) chunk = length;
    length -= chunk;
    if (source + chunk <= wp) {
      std::memcpy(slide + wp, slide + source, chunk);
    } else if (source < wp) {
      CopyForward(slide + wp, slide + source, chunk);
    } else if (source > wp) {
      // The source lies after the destination: a forward byte copy reads every byte before it is
      // overwritten, which is what memmove does.
      std::memmove(slide + wp, slide + source, chunk);
    }
    // source == wp (distance 32768): every byte is copied onto itself.
    wp += chunk;
    source += chunk;
    if (wp == SlideSize) {
      st.WindowPos = static_cast<uint16_t>(wp);
      if (!FlushWindow(SlideSize)) return false;
      wp = 0;
    }
  }
  st.WindowPos = static_cast<uint16_t>(wp);
  return true;
}

// One table lookup through the plain bit reader. Null for an invalid code.
UZ_ALWAYS_INLINE const THuftEntry* DecodeSymbol(const THuftEntry* table, unsigned bits) {
  NeedBits(bits);
  const THuftEntry* e = table + PeekBits(bits);
  while (e->Op > HuftOpLiteral) {
    if (e->Op == HuftOpInvalid) return nullptr;
    DumpBits(e->Bits);
    const unsigned k = e->Op - 16u;
    NeedBits(k);
    e = e->Link + PeekBits(k);
  }
  DumpBits(e->Bits);
  return e;
}

// The bit state of the fast path: a 64-bit accumulator that may hold more whole bytes than the
// plain reader would have loaded, and the slack, the number of bits loaded beyond the furthest bit
// any NeedBits of the plain reader would have asked for so far.
struct TFastBits {
  uint64_t Buf;
  uint32_t Count;
  uint32_t Slack;
  uint32_t Pos;

  // What NeedBits(n) leaves behind in the plain reader: its furthest reach.
  UZ_ALWAYS_INLINE void Need(uint32_t n) {
    const uint32_t ahead = Count - n;
    if (ahead < Slack) Slack = ahead;
  }
  UZ_ALWAYS_INLINE uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(Buf) & ((1u << n) - 1u); }
  UZ_ALWAYS_INLINE void Dump(uint32_t n) {
    Buf >>= n;
    Count -= n;
  }
};

// Follows the links of a sub-table code in the fast path. Null for an invalid code.
UZ_NOINLINE const THuftEntry* FollowLinks(const THuftEntry* e, TFastBits& b) {
  while (e->Op > HuftOpLiteral) {
    if (e->Op == HuftOpInvalid) return nullptr;
    b.Dump(e->Bits);
    const uint32_t k = e->Op - 16u;
    b.Need(k);
    e = e->Link + b.Peek(k);
  }
  return e;
}

// Decodes symbols while a whole symbol surely fits in the current input block and the window.
// Returns ContinueDecoding at a symbol boundary where that no longer holds, or the block's result
// (UZ_OK at the end-of-block code, UZ_ARCHIVE_ERROR for an invalid code); UnzipState then holds
// exactly the plain reader's state.
int32_t DecodeFast(const THuftEntry* literalTable, const THuftEntry* distanceTable, uint32_t literalBits,
                   uint32_t distanceBits, bool distanceUsable) {
  TUnzipState& st = UnzipState;
  const uint8_t* in = st.InBuf;
  uint8_t* slide = st.Slide;
  const uint32_t end = static_cast<uint32_t>(st.InBufLast + 1);
  const uint32_t literalMask = (1u << literalBits) - 1u;
  const uint32_t distanceMask = (1u << distanceBits) - 1u;
  TFastBits b{st.BitBuf, st.BitCount, 0, static_cast<uint32_t>(st.InBufPos)};
  uint32_t wp = st.WindowPos;
  int32_t result = ContinueDecoding;

  while (b.Pos + FastInputBytes <= end && wp <= FastWindowLimit) {
    // Top up to 56..63 bits. The bits above Count may hold the low bits of the next byte, which
    // the next load puts in the same place again.
    b.Buf |= Load64(in + b.Pos) << b.Count;
    const uint32_t got = (63u - b.Count) >> 3;
    b.Pos += got;
    b.Count += got * 8;
    b.Slack += got * 8;

    b.Need(literalBits);
    const THuftEntry* e = literalTable + (static_cast<uint32_t>(b.Buf) & literalMask);
    if (UZ_UNLIKELY(e->Op > HuftOpLiteral)) {
      e = FollowLinks(e, b);
      if (!e) {
        result = UZ_ARCHIVE_ERROR;
        break;
      }
    }
    b.Dump(e->Bits);
    uint32_t op = e->Op;
    if (op == HuftOpLiteral) {
      slide[wp++] = static_cast<uint8_t>(e->Value);
      continue;
    }
    if (UZ_UNLIKELY(op == HuftOpEndOfBlock)) {
      result = UZ_OK;
      break;
    }
    b.Need(op);
    const uint32_t length = (e->Value + b.Peek(op)) & 0xFFFFu;
    b.Dump(op);

    if (UZ_UNLIKELY(!distanceUsable)) {
      result = UZ_ARCHIVE_ERROR;
      break;
    }
    b.Need(distanceBits);
    e = distanceTable + (static_cast<uint32_t>(b.Buf) & distanceMask);
    if (UZ_UNLIKELY(e->Op > HuftOpLiteral)) {
      e = FollowLinks(e, b);
      if (!e) {
        result = UZ_ARCHIVE_ERROR;
        break;
      }
    }
    b.Dump(e->Bits);
    op = e->Op;
    b.Need(op);
    const uint32_t source = (wp - e->Value - b.Peek(op)) & WindowMask;
    b.Dump(op);

    if (UZ_LIKELY(source < wp)) {
      CopyForward(slide + wp, slide + source, length);
      wp += length;
    } else {
      // The match reaches into the previous window's bytes; it cannot reach the window's end here.
      st.WindowPos = static_cast<uint16_t>(wp);
      (void)CopyMatch(source, length);
      wp = st.WindowPos;
    }
  }

  // Hand back the whole bytes the plain reader would not have taken yet.
  const uint32_t back = b.Slack >> 3;
  b.Pos -= back;
  b.Count -= back * 8;
  st.BitBuf = static_cast<uint32_t>(b.Buf & ((uint64_t{1} << b.Count) - 1u));
  st.BitCount = static_cast<uint8_t>(b.Count);
  st.InBufPos = static_cast<int16_t>(b.Pos);
  st.WindowPos = static_cast<uint16_t>(wp);
  return result;
}

// Decodes the codes of one block up to and including its end-of-block code. A code whose lengths
// are all 0 has no table (null): a lookup in it is malformed data, while a block that never needs
// it (literals only, without distance codes) is fine.
int32_t InflateCodes(const THuftEntry* literalTable, const THuftEntry* distanceTable, int32_t literalBits,
                     int32_t distanceBits) {
  TUnzipState& st = UnzipState;
  const bool literalUsable = literalTable != nullptr;
  const bool distanceUsable = distanceTable != nullptr;
  const unsigned lb = static_cast<unsigned>(literalBits), db = static_cast<unsigned>(distanceBits);

  while (!st.AbortRequested && !st.InputExhausted) {
    if (!literalUsable) return UZ_ARCHIVE_ERROR;
    if (FastPathEnabled && st.InBufPos + static_cast<int32_t>(FastInputBytes) <= st.InBufLast + 1 &&
        st.WindowPos <= FastWindowLimit) {
      const int32_t r = DecodeFast(literalTable, distanceTable, lb, db, distanceUsable);
      if (r != ContinueDecoding) return r;
      continue;
    }

    const THuftEntry* e = DecodeSymbol(literalTable, lb);
    if (!e) return UZ_ARCHIVE_ERROR;
    if (e->Op == HuftOpLiteral) {
      st.Slide[st.WindowPos++] = static_cast<uint8_t>(e->Value);
      if (st.WindowPos == SlideSize) {
        if (!FlushWindow(SlideSize)) return UZ_WRITE_ERROR;
        st.WindowPos = 0;
      }
      continue;
    }
    if (e->Op == HuftOpEndOfBlock) return UZ_OK;

    unsigned extra = e->Op;
    NeedBits(extra);
    const uint32_t length = (e->Value + PeekBits(extra)) & 0xFFFFu;
    DumpBits(extra);

    if (!distanceUsable) return UZ_ARCHIVE_ERROR;
    e = DecodeSymbol(distanceTable, db);
    if (!e) return UZ_ARCHIVE_ERROR;
    extra = e->Op;
    NeedBits(extra);
    const uint32_t source = (st.WindowPos - e->Value - PeekBits(extra)) & 0xFFFFu;
    DumpBits(extra);
    if (!CopyMatch(source, length)) return UZ_WRITE_ERROR;
  }
  return st.AbortRequested ? UZ_USER_ABORT : UZ_READ_ERROR;
}

// A stored block: the rest of the current byte is dropped, then a 16-bit length, its ones'
// complement, and the bytes. Whole bytes already in BitBuf are the first ones read.
int32_t InflateStored() {
  TUnzipState& st = UnzipState;
  DumpBits(st.BitCount & 7u);
  NeedBits(16);
  uint32_t length = PeekBits(16);
  DumpBits(16);
  NeedBits(16);
  if (length != (~PeekBits(16) & 0xFFFFu)) return UZ_ARCHIVE_ERROR;
  DumpBits(16);

  while (length > 0 && !st.AbortRequested && !st.InputExhausted) {
    if (st.BitCount >= 8 || st.InBufPos > st.InBufLast) {
      // One byte through the bit reader: those still in BitBuf, or the first of a new block.
      --length;
      NeedBits(8);
      st.Slide[st.WindowPos++] = static_cast<uint8_t>(PeekBits(8));
      if (st.WindowPos == SlideSize) {
        if (!FlushWindow(SlideSize)) return UZ_WRITE_ERROR;
        st.WindowPos = 0;
      }
      DumpBits(8);
      continue;
    }
    // The rest of the block's bytes in InBuf, as far as the window has room.
    uint32_t chunk = static_cast<uint32_t>(st.InBufLast + 1 - st.InBufPos);
    if (chunk > length) chunk = length;
    if (chunk > SlideSize - st.WindowPos) chunk = SlideSize - st.WindowPos;
    std::memcpy(st.Slide + st.WindowPos, st.InBuf + st.InBufPos, chunk);
    st.InBufPos = static_cast<int16_t>(st.InBufPos + static_cast<int32_t>(chunk));
    st.WindowPos = static_cast<uint16_t>(st.WindowPos + chunk);
    length -= chunk;
    if (st.WindowPos == SlideSize) {
      if (!FlushWindow(SlideSize)) return UZ_WRITE_ERROR;
      st.WindowPos = 0;
    }
  }
  if (st.AbortRequested) return UZ_USER_ABORT;
  if (st.InputExhausted) return UZ_READ_ERROR;
  return UZ_OK;
}

// A block of the fixed code. Its tables are built for this block and released at its end.
int32_t InflateFixed() {
  uint16_t lengths[288];
  for (unsigned v = 0; v < 288; ++v) lengths[v] = static_cast<uint16_t>(v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8);
  THuftEntry* literalTable = nullptr;
  int32_t bits = FixedLiteralLookupBits;
  // The fixed literal/length code is complete: only an allocation failure (3) can come back, and
  // it leaves as the value 3.
  int32_t r = BuildHuft(lengths, 288, 257, DeflateLengthBase, DeflateLengthExtra, &literalTable, &bits);
  if (r != 0) return r;

  for (unsigned v = 0; v < 30; ++v) lengths[v] = 5;
  THuftEntry* distanceTable = nullptr;
  int32_t distanceBits = FixedDistanceLookupBits;
  // Incomplete (30 of 32 codes): the codes of symbols 30 and 31 stay invalid.
  r = BuildHuft(lengths, 30, 0, DeflateDistBase, DeflateDistExtra, &distanceTable, &distanceBits);
  if (r > 1) {
    FreeHuft(literalTable);
    return UZ_ARCHIVE_ERROR;
  }
  r = InflateCodes(literalTable, distanceTable, bits, distanceBits);
  FreeHuft(literalTable);
  FreeHuft(distanceTable);
  return r;
}

// A block whose codes are sent in its header: the code-length code, then the literal/length and
// distance code lengths in that code, with run-length repeats.
int32_t InflateDynamic() {
  TUnzipState& st = UnzipState;
  NeedBits(5);
  const uint32_t nl = PeekBits(5) + 257;
  DumpBits(5);
  NeedBits(5);
  const uint32_t nd = PeekBits(5) + 1;
  DumpBits(5);
  NeedBits(4);
  const uint32_t nb = PeekBits(4) + 4;
  DumpBits(4);

  uint16_t lengths[288 + 32] = {};
  for (uint32_t j = 0; j < nb; ++j) {
    NeedBits(3);
    lengths[CodeLengthOrder[j]] = static_cast<uint16_t>(PeekBits(3));
    DumpBits(3);
  }
  THuftEntry* codeLengthTable = nullptr;
  int32_t bl = CodeLengthLookupBits;
  int32_t r = BuildHuft(lengths, 19, 19, nullptr, nullptr, &codeLengthTable, &bl);
  if (r != 0) {
    if (r == 1) FreeHuft(codeLengthTable);
    return UZ_ARCHIVE_ERROR;
  }
  // No code-length symbol has a code: the first length cannot be decoded.
  if (!codeLengthTable) return UZ_ARCHIVE_ERROR;

  const uint32_t total = nl + nd;
  uint32_t i = 0;
  uint16_t previous = 0;
  const unsigned clBits = static_cast<unsigned>(bl);
  while (i < total) {
    // The code-length table has one level and no invalid entry is ever refused here: the Op of
    // the entry is not looked at.
    NeedBits(clBits);
    const THuftEntry& e = codeLengthTable[PeekBits(clBits)];
    DumpBits(e.Bits);
    const uint32_t sym = e.Value;
    if (sym < 16) {
      previous = static_cast<uint16_t>(sym);
      lengths[i++] = previous;
      continue;
    }
    uint32_t repeat;
    uint16_t fill = 0;
    if (sym == 16) {
      NeedBits(2);
      repeat = 3 + PeekBits(2);
      DumpBits(2);
      if (i + repeat > total) {
        FreeHuft(codeLengthTable);
        return 1;
      }
      fill = previous;
    } else if (sym == 17) {
      NeedBits(3);
      repeat = 3 + PeekBits(3);
      DumpBits(3);
      if (i + repeat > total) {
        FreeHuft(codeLengthTable);
        return 1;
      }
      previous = 0;
    } else {
      NeedBits(7);
      repeat = 11 + PeekBits(7);
      DumpBits(7);
      if (i + repeat > total) {
        FreeHuft(codeLengthTable);
        return UZ_ARCHIVE_ERROR;
      }
      previous = 0;
    }
    while (repeat--) lengths[i++] = fill;
  }
  FreeHuft(codeLengthTable);

  THuftEntry* literalTable = nullptr;
  int32_t literalBits = st.LiteralLookupBits;
  r = BuildHuft(lengths, static_cast<uint16_t>(nl), 257, DeflateLengthBase, DeflateLengthExtra, &literalTable,
                &literalBits);
  if (r != 0) {
    if (r == 1) FreeHuft(literalTable);
    return UZ_ARCHIVE_ERROR;
  }
  THuftEntry* distanceTable = nullptr;
  int32_t distanceBits = st.DistanceLookupBits;
  r = BuildHuft(lengths + nl, static_cast<uint16_t>(nd), 0, DeflateDistBase, DeflateDistExtra, &distanceTable,
                &distanceBits);
  if (r > 1) {
    FreeHuft(literalTable);
    return UZ_ARCHIVE_ERROR;
  }
  r = InflateCodes(literalTable, distanceTable, literalBits, distanceBits);
  FreeHuft(literalTable);
  FreeHuft(distanceTable);
  return r;
}

int32_t InflateBlock(int32_t* last) {
  NeedBits(1);
  *last = static_cast<int32_t>(PeekBits(1));
  DumpBits(1);
  NeedBits(2);
  const uint32_t type = PeekBits(2);
  DumpBits(2);
  switch (type) {
    case 0: return InflateStored();
    case 1: return InflateFixed();
    case 2: return InflateDynamic();
    default: return UZ_ARCHIVE_ERROR;
  }
}

}  // namespace

void SetInflateFastPath(bool enabled) { FastPathEnabled = enabled; }

int32_t Inflate() {
  TUnzipState& st = UnzipState;
  MarkInBufEmpty();
  st.WindowPos = 0;
  st.BitCount = 0;
  st.BitBuf = 0;
  int32_t last = 0;
  do {
    const int32_t r = InflateBlock(&last);
    if (r != 0) return r;
  } while (last != 1);
  // The bits left in BitBuf stay for the driver, which may read a data descriptor through them.
  if (!FlushWindow(st.WindowPos)) return UZ_WRITE_ERROR;
  return UZ_OK;
}
