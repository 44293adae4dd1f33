// Test-only writers of shrunk (method 1) data: a code writer for hand-made streams and a complete
// compressor whose dictionary follows the decoder's rules code for code (the free-code list, the
// lowest-first reuse after a partial clear, clears that examine only the codes below the lowest free
// code), so that large streams with widenings, full tables and partial clears can be made at will.
#pragma once

#include <cstdint>

#include "tests/support/bit_writer.h"
#include "tests/support/test_support.h"

// Codes least significant bit first at the current code size (9 at the start).
class TShrinkCodeWriter {
 public:
  void Code(uint32_t code) { Bits_.Put(code, Size_); }
  // The escape 256 and a sub-code, both at the current size; sub-code 1 widens the codes after it.
  void Escape(uint32_t subCode);
  void Widen() { Escape(1); }
  void PartialClear() { Escape(2); }
  [[nodiscard]] unsigned Size() const { return Size_; }
  [[nodiscard]] size_t BitLength() const { return Bits_.BitLength(); }
  [[nodiscard]] TBytes Bytes() const { return Bits_.Bytes(); }

 private:
  TBitWriter Bits_;
  unsigned Size_ = 9;
};

struct TShrinkOptions {
  bool ClearWhenFull = true;   // a partial clear once every code is assigned
  uint32_t ClearEvery = 0;     // also a partial clear after this many codes since the last (0: never)
};

// What a compressed stream contains, so that tests can make sure a path was taken.
struct TShrinkStats {
  uint32_t Codes = 0;            // codes other than escapes
  uint32_t PartialClears = 0;
  uint32_t CodesFreed = 0;       // by all partial clears together
  uint32_t EmptyClears = 0;      // partial clears that freed nothing
  uint32_t ClearsWithCodesAbove = 0;  // partial clears with codes in use above the examined ones
  uint32_t CodesWhileFull = 0;   // codes written while no code was free
  uint32_t FreeCodeUses = 0;     // codes written while still free in the decoder (defined by that step)
  unsigned FinalCodeSize = 9;
};

// Compresses data (at least one byte). A partial clear is written only where it cannot free a code
// of the string that the next dictionary entry extends, and the codes whose prefix it frees are never
// written again, so that every stream decodes to data.
[[nodiscard]] TBytes ShrinkBytes(const TBytes& data, const TShrinkOptions& options = {},
                                 TShrinkStats* stats = nullptr);
