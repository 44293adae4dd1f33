// The little-endian fields of ZIP records and of PE images (the executable headers in front of an
// archive, the stub that mksetup packs), read from and written into bytes in memory whatever the
// alignment and the host's byte order. The caller has checked that the bytes lie inside its
// buffer.
#pragma once

#include <cstdint>

[[nodiscard]] inline uint32_t Get16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
[[nodiscard]] inline uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }
[[nodiscard]] inline uint64_t Get64(const uint8_t* p) {
  return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}
inline void Put16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline void Put32(uint8_t* p, uint32_t value) {
  Put16(p, value & 0xFFFF);
  Put16(p + 2, value >> 16);
}
