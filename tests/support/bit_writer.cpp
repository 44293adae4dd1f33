/*
 * Collects bits into a byte vector; Used_ is the next free bit of the last byte, and 0 makes the
 * next bit open a new byte.
 */
#include "tests/support/bit_writer.h"

void TBitWriter::Put(uint32_t value, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    if (Used_ == 0) Bytes_.push_back(0);
    if ((value >> i) & 1u) Bytes_.back() = static_cast<uint8_t>(Bytes_.back() | (1u << Used_));
    Used_ = (Used_ + 1) & 7u;
  }
}

void TBitWriter::PutCode(uint32_t code, unsigned length) {
  for (unsigned i = length; i-- > 0;) Put((code >> i) & 1u, 1);
}

void TBitWriter::Align() { Used_ = 0; }

TBytes TBitWriter::Bytes() const { return Bytes_; }
