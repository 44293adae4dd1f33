// Assembles bit streams least significant bit first, as the ZIP decoders read them.
#pragma once

#include <cstdint>

#include "tests/support/test_support.h"

class TBitWriter {
 public:
  // Appends the low `bits` bits of value, first bit first (bits 0..32).
  void Put(uint32_t value, unsigned bits);
  // Appends a prefix code given as written in the code tables (most significant bit first).
  void PutCode(uint32_t code, unsigned length);
  void PutByte(uint8_t byte) { Put(byte, 8); }
  // Pads with zero bits to the next byte boundary.
  void Align();
  // The stream so far, the last byte padded with zero bits.
  [[nodiscard]] TBytes Bytes() const;
  [[nodiscard]] size_t BitLength() const { return Bytes_.size() * 8 - (Used_ ? 8 - Used_ : 0); }

 private:
  TBytes Bytes_;
  unsigned Used_ = 0;  // bits used in the last byte, 0 = none pending
};
