// The output window of the decoders that copy their matches out of the bytes they wrote last:
// explode (all 32768 bytes of Slide) and unreduce (its first 16384). Bytes go in at Pos; a full
// window is handed to FlushWindow and writing starts again at its beginning. A match names its
// source as a window address that wraps at Size. Before the first flush the bytes at and after
// Pos were never written, and a match that reaches them reads zeros, as these formats define for
// a match that reaches back before the start of the output.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/unzip_state.h"
#include "platform/compiler.h"

// Size is the window's size, MaxDistance the farthest back a match of the format reaches.
template <uint32_t Size, uint32_t MaxDistance>
struct TSlidingWindow {
  static_assert((Size & (Size - 1)) == 0 && Size <= SlideSize, "a power of two within Slide");
  // The wide copy below writes up to seven bytes past a match; no match may reach them.
  static_assert(MaxDistance + 8 <= Size, "the bytes a wide copy overwrites are never read");

  uint8_t* Bytes;         // the window, Size bytes
  uint32_t Pos = 0;       // write position, 0..Size - 1 between steps
  bool FirstPass = true;  // no window flushed yet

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
    if (UZ_LIKELY(source < Pos && Pos + length + 8 <= Size)) {
      // The common case: one chunk, behind the write position, ending well before the window's
      // end. Copying eight bytes a step may write up to seven bytes past the match; those lie
      // ahead of the write position, where nothing is read before it is written again, and no
      // flush covers them.
      uint8_t* to = Bytes + Pos;
      const uint8_t* from = Bytes + source;
      const uint32_t distance = Pos - source;
      if (distance >= 8) {
        for (uint32_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
      } else if (distance == 1) {
        std::memset(to, *from, length);
      } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
      }
      Pos += length;
      return true;
    }
    while (length != 0) {
      source &= Size - 1;
      uint32_t chunk = Size - (source > Pos ? source : Pos);
      if (chunk > length) chunk = length;
      length -= chunk;
      uint8_t* to = Bytes + Pos;
      const uint8_t* from = Bytes + source;
      const int32_t ahead = static_cast<int32_t>(Pos) - static_cast<int32_t>(source);
      if (FirstPass && Pos <= source) {
        // Nothing of this entry lies there yet.
        std::memset(to, 0, chunk);
      } else if (ahead >= static_cast<int32_t>(chunk)) {
        std::memcpy(to, from, chunk);
      } else if (ahead < 0) {
        // The source lies ahead of the bytes being written, so an ascending copy reads only old
        // bytes.
        std::memmove(to, from, chunk);
      } else {
        // The source overlaps the bytes being written: each copied byte may be copied again.
        for (uint32_t i = 0; i < chunk; ++i) to[i] = from[i];
      }
      Pos += chunk;
      source += chunk;
      if (!FlushIfFull()) return false;
    }
    return true;
  }
};
