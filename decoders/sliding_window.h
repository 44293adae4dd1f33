// The output window of the decoders that copy their matches out of the bytes they wrote last, and
// the match copy they share: explode (all 32768 bytes of Slide), unreduce (its first 16384); and,
// below, the copy of inflate's linear window. Bytes go in at Pos; a full window is handed to
// FlushWindow and writing starts again at its beginning. A match names its source as a window
// address that wraps at the window's size, so that a source after Pos reads the bytes of the
// previous window.
//
// Every copy leaves the window exactly as a byte-by-byte copy in increasing order would: where
// source and destination overlap, the short pattern behind the destination repeats. The wide
// copies write whole 8- or 16-byte steps and put back the bytes they wrote past the match, so they
// need that much room before the window's end. Before the first flush (FirstPass) the bytes at and
// after Pos were never written, and a match that reaches them reads zeros, as the formats define
// for a match that reaches back before the start of the output.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/unzip_state.h"
#include "platform/compiler.h"

template <unsigned N>
UZ_ALWAYS_INLINE void CopyBlock(uint8_t* dst, const uint8_t* src) {
  uint8_t t[N];
  std::memcpy(t, src, N);
  std::memcpy(dst, t, N);
}

// Copies n bytes (n >= S) from src to dst in steps of S bytes, src at least S bytes before dst, so
// that each step reads only bytes that are final already; the last step may overlap the one before
// it and rewrites the same values.
template <unsigned S>
UZ_ALWAYS_INLINE void CopySteps(uint8_t* dst, const uint8_t* src, uint32_t n) {
  uint32_t i = 0;
  for (; i + S <= n; i += S) CopyBlock<S>(dst + i, src + i);
  if (i < n) CopyBlock<S>(dst + n - S, src + n - S);
}

// Copies n bytes, 4 <= n < 16, between ranges that do not overlap, in two steps of 8 (or 4) bytes
// that may overlap each other.
UZ_ALWAYS_INLINE void CopyFew(uint8_t* dst, const uint8_t* src, uint32_t n) {
  if (n >= 8) {
    CopyBlock<8>(dst, src);
    CopyBlock<8>(dst + n - 8, src + n - 8);
  } else {
    CopyBlock<4>(dst, src);
    CopyBlock<4>(dst + n - 4, src + n - 4);
  }
}

// Copies n bytes from src to dst (src before dst in the window) with the result of a byte-by-byte
// copy in increasing order: where the ranges overlap, the short pattern behind dst repeats. Writes
// nothing outside dst[0..n).
UZ_ALWAYS_INLINE void CopyForward(uint8_t* dst, const uint8_t* src, uint32_t n) {
  const uintptr_t distance = static_cast<uintptr_t>(dst - src);
  if (distance >= 16 && n >= 16) {
    CopySteps<16>(dst, src, n);
  } else if (distance >= 8 && n >= 8) {
    CopySteps<8>(dst, src, n);
  } else if (distance >= n) {
    // No overlap and fewer than 8 bytes.
    if (n >= 4)
      CopyFew(dst, src, n);
    else
      for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  } else if (distance == 1) {
    std::memset(dst, *src, n);
  } else {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// Copies n bytes from src to dst where src lies after dst (or at it) in the window: the result of a
// byte-by-byte copy in increasing order, which reads every byte before it is overwritten.
UZ_ALWAYS_INLINE void CopyAhead(uint8_t* dst, const uint8_t* src, uint32_t n) {
  const uintptr_t separation = static_cast<uintptr_t>(src - dst);
  if (separation >= 16 && n >= 16) {
    // The last step reads bytes at least 16 past everything written so far.
    CopySteps<16>(dst, src, n);
  } else if (separation >= n && n >= 4) {
    CopyFew(dst, src, n);
  } else if (separation != 0) {
    std::memmove(dst, src, n);
  }
}

// Copies n bytes (n >= 1) from src to dst in whole S-byte steps, with the result of a byte-by-byte
// copy in increasing order: src and dst at least S bytes apart in either direction (or src at least
// n bytes before dst, n at most S: one step), so that each step reads only bytes that are final
// already (src before dst) or not yet overwritten (src after dst). The bytes written past dst + n
// are put back afterwards, so the window reads as after an exact copy. The window must have S bytes
// of room past dst + n, and src S - 1 bytes of room past src + n.
template <unsigned S>
UZ_ALWAYS_INLINE void CopyWideSteps(uint8_t* dst, const uint8_t* src, uint32_t n) {
  uint8_t* const stop = dst + n;
  uint8_t saved[S];
  std::memcpy(saved, stop, S);
  do {
    CopyBlock<S>(dst, src);
    dst += S;
    src += S;
  } while (dst < stop);
  std::memcpy(stop, saved, S);
}

// CopyWideSteps<16> with a match of up to 16 bytes, the most frequent, in one step and without
// the loop: the bytes past dst + n are read before and put back after it.
UZ_ALWAYS_INLINE void CopyWide16(uint8_t* dst, const uint8_t* src, uint32_t n) {
  if (UZ_LIKELY(n <= 16)) {
    uint8_t bytes[16], saved[16];
    std::memcpy(bytes, src, 16);
    std::memcpy(saved, dst + n, 16);
    std::memcpy(dst, bytes, 16);
    std::memcpy(dst + n, saved, 16);
  } else {
    CopyWideSteps<16>(dst, src, n);
  }
}

// Copies a match of n bytes (n >= 1) from src before dst in the window, with the result of a
// byte-by-byte copy in increasing order, in steps wider than the match needs: the bytes written
// past dst + n are put back afterwards, so the window reads the same as after an exact copy. The
// window must have 16 bytes of room past dst + n.
UZ_ALWAYS_INLINE void CopyMatchWide(uint8_t* dst, const uint8_t* src, uint32_t n) {
  const uintptr_t distance = static_cast<uintptr_t>(dst - src);
  if (UZ_LIKELY(distance >= 16 || (distance >= n && n <= 16))) {
    // Each 16-byte step reads only bytes before its destination that are final already (or, for a
    // match within its distance, bytes before dst); no step reads at or past dst + n.
    CopyWideSteps<16>(dst, src, n);
  } else if (distance >= 8) {
    CopyWideSteps<8>(dst, src, n);
  } else if (distance == 1) {
    std::memset(dst, *src, n);
  } else {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// CopyMatchWide for a distance below 16, out of line for CopyMatchWithRoom: such matches are the
// fewer, and kept out of the fast paths' loops they cost fewer instructions than they save there.
UZ_NOINLINE inline void CopyMatchShort(uint8_t* dst, uint32_t distance, uint32_t length) {
  CopyMatchWide(dst, dst - distance, length);
}

// CopyMatchWithRoom's rare sources: in the previous window's bytes fewer than 16 bytes after the
// destination, running over the window's end and on from its start, or, before the first flush
// (firstPass), bytes up to the window's end that were never written and read as zeros. Out of
// line, as it is rare and the fast paths that copy have several builds.
template <uint32_t Size>
UZ_NOINLINE void CopyNearOrAroundTheEnd(uint8_t* bytes, uint8_t* dst, uint32_t source, uint32_t length,
                                        bool firstPass) {
  const uint32_t first = Size - source;
  const uint32_t ahead = length <= first ? length : first;
  if (firstPass)
    std::memset(dst, 0, ahead);
  else
    CopyAhead(dst, bytes + source, ahead);
  if (length > first) CopyForward(dst + first, bytes, length - first);
}

// Copies a match of length bytes from distance bytes behind dst (1..Size; a source before the
// window's start wraps to its end: the previous window's bytes, or zeros before the first flush,
// firstPass) within the window of Size bytes at bytes. The window must have 16 bytes of room past
// dst + length.
// aheadEnd is WindowAheadEnd's: where a source in the previous window's bytes may end for the
// 16-byte steps. A match of up to 16 bytes is copied in one step (CopyWide16).
template <uint32_t Size>
UZ_ALWAYS_INLINE void CopyMatchWithRoom(uint8_t* bytes, uint8_t* dst, uint32_t distance, uint32_t length,
                                        bool firstPass, uintptr_t aheadEnd) {
  auto copy = [](uint8_t* to, uintptr_t from, uint32_t n) UZ_LAMBDA_INLINE {
    CopyWide16(to, reinterpret_cast<const uint8_t*>(from), n);
  };
  const uintptr_t source = reinterpret_cast<uintptr_t>(dst) - distance;
  if (UZ_LIKELY(source >= reinterpret_cast<uintptr_t>(bytes))) {
    // The source before the destination in this window.
    if (UZ_LIKELY(distance >= 16u))
      copy(dst, source, length);
    else
      CopyMatchShort(dst, distance, length);
  } else {
    const uintptr_t ahead = source + Size;
    // At least 16 bytes after the destination (which the end also gives when the distance is
    // below 16), its 16-byte steps inside the window.
    if (UZ_LIKELY(distance <= Size - 16u && ahead + length <= aheadEnd))
      copy(dst, ahead, length);
    else
      CopyNearOrAroundTheEnd<Size>(bytes, dst, static_cast<uint32_t>(ahead - reinterpret_cast<uintptr_t>(bytes)),
                                   length, firstPass);
  }
}

// The aheadEnd of CopyMatchWithRoom: before the first flush (firstPass) no source after the
// destination is copied in steps, as those bytes read as zeros.
template <uint32_t Size>
UZ_ALWAYS_INLINE uintptr_t WindowAheadEnd(const uint8_t* bytes, bool firstPass) {
  return firstPass ? 0 : reinterpret_cast<uintptr_t>(bytes) + Size - 15u;
}

// Linear windows: the history lies directly below the window, so that a match's source is always
// dst - distance, inside the buffer, and nothing at or above dst + n is final yet: a copy may write
// whole steps past its end. CopyMatchLinear writes at most 15 bytes past dst + n.

// A copy from distance (1..15) bytes behind dst, where the bytes are final, of n bytes (n >= 1),
// with the result of a byte-by-byte copy in increasing order, in 8-byte steps and with no branch on
// the distance. The first step is the pattern of the distance bytes behind dst laid out over 8
// bytes by one multiplication (copies of the pattern distance bytes apart, which do not overlap);
// the steps after it read a whole period behind (the least multiple of the distance of at least 8
// bytes), where the bytes are final and the same as distance bytes behind. Writes up to 7 bytes
// past dst + n, 8 bytes in all when n is below 8.
struct TNearPattern {
  uint64_t Mask;    // the pattern's bytes of the 8 at dst - distance
  uint64_t Spread;  // a 1 every distance bytes: the multiplier that repeats the pattern
  uint32_t Period;
};
inline constexpr std::array<TNearPattern, 16> NearPatterns = [] {
  std::array<TNearPattern, 16> patterns{};
  for (uint32_t distance = 1; distance < 16; ++distance) {
    TNearPattern& p = patterns[distance];
    p.Mask = distance >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * distance)) - 1;
    p.Spread = 0;
    for (uint32_t at = 0; at < 8; at += distance) p.Spread |= uint64_t{1} << (8 * at);
    p.Period = distance;
    while (p.Period < 8) p.Period += distance;
  }
  return patterns;
}();
static_assert(NearPatterns[3].Spread == 0x0001000001000001u && NearPatterns[3].Period == 9 &&
              NearPatterns[9].Spread == 1 && NearPatterns[9].Period == 9);

UZ_ALWAYS_INLINE void CopyNearPattern(uint8_t* dst, uint32_t distance, uint32_t n) {
  const TNearPattern& p = NearPatterns[distance];
  uint64_t first = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(&first, dst - distance, sizeof first);
  first = (first & p.Mask) * p.Spread;
  std::memcpy(dst, &first, sizeof first);
#else
  for (unsigned i = 0; i < 8; ++i) first |= static_cast<uint64_t>(dst[i - distance]) << (8 * i);
  first = (first & p.Mask) * p.Spread;
  for (unsigned i = 0; i < 8; ++i) dst[i] = static_cast<uint8_t>(first >> (8 * i));
#endif
  for (uint32_t i = 8; i < n; i += 8) CopyBlock<8>(dst + i, dst + i - p.Period);
}

// CopyMatchLinear for a distance below 16, out of line: such matches are the fewer.
UZ_NOINLINE inline void CopyMatchLinearShort(uint8_t* dst, uint32_t distance, uint32_t n) {
  CopyNearPattern(dst, distance, n);
}

// Copies a match of n bytes (n >= 1) from distance bytes behind dst (distance >= 1, all of them in
// the buffer) with the result of a byte-by-byte copy in increasing order. The first 16-byte step
// serves every match of up to 16 bytes, the most frequent, alone.
UZ_ALWAYS_INLINE void CopyMatchLinear(uint8_t* dst, uint32_t distance, uint32_t n) {
  if (UZ_UNLIKELY(distance < 16)) {
    CopyMatchLinearShort(dst, distance, n);
    return;
  }
  // Each 16-byte step reads bytes at least 16 behind its destination, final already.
  const uint8_t* src = dst - distance;
  CopyBlock<16>(dst, src);
  if (UZ_LIKELY(n <= 16)) return;
  for (uint32_t i = 16; i < n; i += 16) CopyBlock<16>(dst + i, src + i);
}

// Size is the window's size, a power of two within Slide.
template <uint32_t Size>
struct TSlidingWindow {
  static_assert((Size & (Size - 1)) == 0 && Size <= SlideSize, "a power of two within Slide");

  uint8_t* Bytes;         // the window, Size bytes
  uint32_t Pos = 0;       // write position, 0..Size - 1 between steps
  bool FirstPass = true;  // no window flushed yet: the bytes from Pos on read as zeros

  // Writes the window once it is full. False when the write failed.
  [[nodiscard]] UZ_ALWAYS_INLINE bool FlushIfFull() {
    if (UZ_LIKELY(Pos != Size)) return true;
    if (!FlushWindow(Size)) return false;
    Pos = 0;
    FirstPass = false;
    return true;
  }

  [[nodiscard]] UZ_ALWAYS_INLINE bool Put(uint8_t byte) {
    Bytes[Pos++] = byte;
    return FlushIfFull();
  }

  // Copies a match of length bytes from source (wrapped to the window) to the write position, in
  // chunks that stop at the window's end on either side. False when a window write failed.
  [[nodiscard]] UZ_ALWAYS_INLINE bool Copy(uint32_t source, uint32_t length) {
    source &= Size - 1;
    if (UZ_LIKELY(source < Pos && Pos + length + 16 <= Size)) {
      // The common case: one chunk, behind the write position, ending well before the window's end.
      CopyMatchWide(Bytes + Pos, Bytes + source, length);
      Pos += length;
      return true;
    }
    return CopyInChunks(source, length);
  }

  // Copy's other cases, out of line.
  [[nodiscard]] UZ_NOINLINE bool CopyInChunks(uint32_t source, uint32_t length) {
    while (length != 0) {
      source &= Size - 1;
      uint32_t chunk = Size - (source > Pos ? source : Pos);
      if (chunk > length) chunk = length;
      length -= chunk;
      uint8_t* to = Bytes + Pos;
      const uint8_t* from = Bytes + source;
      // A source before the destination repeats the pattern behind it where they overlap; one after
      // it (bytes of the previous window) reads ahead of the writes; at the destination itself (a
      // distance of the whole window) every byte is copied onto itself.
      if (FirstPass && Pos <= source)
        // Nothing of this entry lies there yet.
        std::memset(to, 0, chunk);
      else if (source < Pos)
        CopyForward(to, from, chunk);
      else
        CopyAhead(to, from, chunk);
      Pos += chunk;
      source += chunk;
      if (!FlushIfFull()) return false;
    }
    return true;
  }
};
