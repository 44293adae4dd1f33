// Method 1 (shrunk): Lempel-Ziv-Welch codes of 9 to 13 bits, least significant bit first. Codes
// 0..255 are their byte, 256 is the escape and 257..8192 are dictionary codes (a 13-bit code can
// name at most 8191, so 8192 is assigned but never read). The compressor widens the codes with the
// escape 256,1 and thins the dictionary with 256,2 (partial clear): instead of starting afresh, the
// codes that are no other code's prefix become free again and are reused lowest first.
//
// The dictionary and the string stack live in the 32768-byte window Slide, cleared at the start:
//   bytes     0..766    unused (once the output area)
//   bytes   767..16638  PrefixTable: 7936 signed 16-bit entries for codes 257..8192; a code in use
//                       holds its prefix code (0..8191), a free code -(the next free code)
//   bytes 16639..24574  SuffixTable: the last byte of each code's string
//   bytes 24575..32767  CharStack: 8193 bytes; one string's bytes pushed from index 8192 down
//
// Decoded bytes collect in an output buffer of the window's size beside Slide and are flushed
// 32768 bytes a time, and what is left at the end.
//
// The free codes form one list in ascending order through PrefixTable, headed by FreeHead (above
// 8192 when the table is full), so every code from 257 to FreeHead - 1 is in use. After a partial
// clear codes in use and free codes may alternate above FreeHead until the freed ones are reassigned.
//
// Damaged data can link a string to a free code, into a cycle, or (through a partial clear that
// meets such a link) into the free list. A string is therefore walked only through codes in use and
// only as far as CharStack reaches (an acyclic chain needs at most 7937 of its 8193 bytes), and a
// partial clear touches only the entries it examines; anything else ends decoding with
// UZ_ARCHIVE_ERROR, so no table is ever read or written outside its bytes.
#include "decoders/unshrink.h"

#include <cstring>

#include "engine/unzip_result.h"
#include "engine/unzip_state.h"

namespace {

constexpr int32_t UnusedAreaSize = 767;
constexpr int32_t OutputSize = SlideSize;
constexpr int32_t EscapeCode = 256;
constexpr int32_t FirstDictCode = 257;
constexpr int32_t LastDictCode = 8192;
constexpr int32_t DictCodeCount = LastDictCode - FirstDictCode + 1;
constexpr uint32_t PrefixTableOffset = UnusedAreaSize;
constexpr uint32_t SuffixTableOffset = PrefixTableOffset + 2 * DictCodeCount;
constexpr uint32_t CharStackOffset = SuffixTableOffset + DictCodeCount;
constexpr int32_t CharStackTop = 8192;
constexpr int32_t MaxCodeSize = 13;
constexpr int32_t LeafMark = 0x8000;     // bit 15 of a PrefixTable entry during a partial clear
constexpr int32_t PrefixBits = 0x7FFF;
static_assert(SuffixTableOffset == 16639 && CharStackOffset == 24575);
static_assert(CharStackOffset + CharStackTop + 1 == SlideSize, "the four areas fill Slide exactly");

// Working state of one call, shared by Unshrink and its helpers.
struct TShrinkState {
  uint8_t* Out;         // output buffer, ShrinkOutput
  uint8_t* Prefix;      // PrefixTable, Slide[767..16638], entry of code c at 2 * (c - 257)
  uint8_t* Suffix;      // SuffixTable, Slide[16639..24574], entry of code c at c - 257
  uint8_t* CharStack;   // Slide[24575..32767], index 0..8192
  int16_t FreeHead;     // lowest free code; above 8192 when the table is full
  int32_t OutCount;     // bytes in the output buffer, 0..32767 between calls of UnshrinkPutByte
};

TShrinkState Shrink;
// The engine runs one extraction at a time, so one buffer serves every entry.
uint8_t ShrinkOutput[OutputSize];

// PrefixTable entries are kept in the host's byte order at their (odd) offsets; nothing outside this
// file reads them. The table is passed in so that the decoding loop can keep it in a register.
UZ_ALWAYS_INLINE int16_t PrefixOf(const uint8_t* prefixTable, int32_t code) {
  int16_t entry;
  std::memcpy(&entry, prefixTable + 2 * (code - FirstDictCode), sizeof entry);
  return entry;
}

UZ_ALWAYS_INLINE void SetPrefixOf(uint8_t* prefixTable, int32_t code, int32_t entry) {
  int16_t value = static_cast<int16_t>(entry);
  std::memcpy(prefixTable + 2 * (code - FirstDictCode), &value, sizeof value);
}

// Writes the output buffer's OutCount bytes. True when all were written.
[[nodiscard]] bool UnshrinkFlush() { return FlushBytes(Shrink.Out, static_cast<uint32_t>(Shrink.OutCount)); }

// Appends one byte to the output buffer and flushes it when full (OutCount is 0 afterwards
// whatever the outcome). False when that flush failed.
[[nodiscard]] UZ_ALWAYS_INLINE bool UnshrinkPutByte(uint8_t b) {
  Shrink.Out[Shrink.OutCount++] = b;
  if (Shrink.OutCount < OutputSize) return true;
  bool written = UnshrinkFlush();
  Shrink.OutCount = 0;
  return written;
}

// UnshrinkPutByte for each of count bytes in order, a piece at a time; false at the first failed
// flush.
[[nodiscard]] bool UnshrinkPutBytes(const uint8_t* bytes, int32_t count) {
  while (count > 0) {
    int32_t room = OutputSize - Shrink.OutCount;
    int32_t piece = count < room ? count : room;
    std::memcpy(Shrink.Out + Shrink.OutCount, bytes, static_cast<size_t>(piece));
    Shrink.OutCount += piece;
    bytes += piece;
    count -= piece;
    if (Shrink.OutCount == OutputSize) {
      bool written = UnshrinkFlush();
      Shrink.OutCount = 0;
      if (!written) return false;
    }
  }
  return true;
}

// Frees the leaves among the codes 257..FreeHead - 1 and puts them, ascending, at the front of the
// free list; with no leaf there the list stays as it was. Codes at and above FreeHead are not
// examined and do not count as children.
void PartialClear() {
  const int32_t top = Shrink.FreeHead - 1;
  uint8_t* const prefixTable = Shrink.Prefix;
  // Every examined code is in use (below FreeHead), so its entry is its prefix, 0..8191: mark all
  // as leaf candidates, then unmark each one that an examined code names as its prefix.
  for (int32_t code = FirstDictCode; code <= top; ++code)
    SetPrefixOf(prefixTable, code, static_cast<uint16_t>(PrefixOf(prefixTable, code)) | LeafMark);
  for (int32_t code = FirstDictCode; code <= top; ++code) {
    int32_t prefix = static_cast<uint16_t>(PrefixOf(prefixTable, code)) & PrefixBits;
    // A prefix above top is either in use (its entry has no mark to clear) or, in damaged data, a
    // free code whose list link must stay intact.
    if (prefix > EscapeCode && prefix <= top)
      SetPrefixOf(prefixTable, prefix, static_cast<uint16_t>(PrefixOf(prefixTable, prefix)) & PrefixBits);
  }
  int32_t firstFreed = 0, lastFreed = 0;
  for (int32_t code = FirstDictCode; code <= top; ++code) {
    if ((static_cast<uint16_t>(PrefixOf(prefixTable, code)) & LeafMark) == 0) continue;  // has a child
    if (lastFreed == 0)
      firstFreed = code;
    else
      SetPrefixOf(prefixTable, lastFreed, -code);
    lastFreed = code;
  }
  if (lastFreed == 0) return;
  SetPrefixOf(prefixTable, lastFreed, -static_cast<int32_t>(Shrink.FreeHead));
  Shrink.FreeHead = static_cast<int16_t>(firstFreed);
}

// Length of the string of each dictionary code, noted when the code is assigned (its prefix's
// length plus one, at most 65535). A partial clear can free a code whose children above FreeHead
// stay in use, and damaged data can link codes into cycles, so a length may no longer match the
// chain: it is only a hint that lets the string go straight into the output buffer, and the walk
// checks it.
uint16_t StringLength[LastDictCode + 1];

// Writes the string of the code in use `code` straight into the output buffer, last byte first,
// when its noted length fits the buffer's room and the chain ends exactly there. False, with
// nothing counted as written, when the careful walk over CharStack must do it (a free code, a
// string that does not fit, a chain that differs from its length, a free code inside the chain).
UZ_ALWAYS_INLINE bool WriteStringDirectly(int32_t code, uint8_t* firstByte) {
  const uint8_t* const prefixTable = Shrink.Prefix;
  const uint8_t* const suffixTable = Shrink.Suffix - FirstDictCode;
  if (PrefixOf(prefixTable, code) < 0) return false;
  const int32_t length = StringLength[code];
  const int32_t outCount = Shrink.OutCount;
  if (length < 2 || length > OutputSize - outCount) return false;
  uint8_t* p = Shrink.Out + outCount + length - 1;
  uint8_t* const second = p - length + 2;
  // Every code but the last of the chain must be a dictionary code in use (a free code's entry
  // is negative, and so out of range as an unsigned number); the last one a byte (or the escape,
  // which a damaged first code can make a prefix).
  while (p > second) {
    const int32_t prefix = PrefixOf(prefixTable, code);
    *p-- = suffixTable[code];
    if (static_cast<uint32_t>(prefix - FirstDictCode) >= static_cast<uint32_t>(DictCodeCount)) return false;
    code = prefix;
  }
  const int32_t last = PrefixOf(prefixTable, code);
  if (static_cast<uint32_t>(last) > static_cast<uint32_t>(EscapeCode)) return false;
  p[0] = suffixTable[code];
  p[-1] = static_cast<uint8_t>(last);
  *firstByte = static_cast<uint8_t>(last);
  Shrink.OutCount = outCount + length;
  return true;
}

// Compressed bits left after the first 9-bit code. Counted in 64 bits, so that entries of 2^28
// bytes and more keep their true budget. An entry of unknown size keeps the budget that 32-bit
// arithmetic gives it (negative: only the first code is decoded, and the CRC check reports it).
[[nodiscard]] int64_t BitBudget(int32_t compressedSize) {
  if (compressedSize == UnknownSize)
    return static_cast<int32_t>(static_cast<uint32_t>(compressedSize) * 8u - 9u);
  return static_cast<int64_t>(compressedSize) * 8 - 9;
}

}  // namespace

int32_t Unshrink() {
  TUnzipState& s = UnzipState;
  if (s.CompressedSize == 0x7FFFFFFF) return UZ_NOT_SUPPORTED;
  MarkInBufEmpty();
  s.BitBuf = 0;
  s.BitCount = 0;
  s.WindowPos = 0;

  std::memset(s.Slide, 0, SlideSize);
  Shrink.Out = ShrinkOutput;
  Shrink.Prefix = s.Slide + PrefixTableOffset;
  Shrink.Suffix = s.Slide + SuffixTableOffset;
  Shrink.CharStack = s.Slide + CharStackOffset;
  uint8_t* const prefixTable = Shrink.Prefix;
  uint8_t* const suffixTable = Shrink.Suffix - FirstDictCode;  // indexed by code
  for (int32_t code = FirstDictCode; code <= LastDictCode; ++code) SetPrefixOf(prefixTable, code, -(code + 1));
  Shrink.FreeHead = FirstDictCode;
  Shrink.OutCount = 0;
  uint32_t codeSize = 9;
  uint32_t codeMask = LowBits(codeSize);
  uint8_t* const charStack = Shrink.CharStack;

  // The first code is a byte, whatever its value (a first code of 0x141 writes 0x41).
  TLocalBitReader bits;
  bits.Load();
  int32_t previousCode = static_cast<int32_t>(bits.Take(9));
  uint8_t lastFirstByte = static_cast<uint8_t>(previousCode);
  if (!UnshrinkPutByte(lastFirstByte)) {
    bits.Store();
    return UZ_WRITE_ERROR;
  }
  int64_t budget = BitBudget(s.CompressedSize);

  // The budget ends a sound entry within its data, so the input runs out first only when the
  // archive ends early or the size is damaged: decoding stops there rather than going on over
  // recycled input for up to 2^34 bits. The CRC check judges what was written.
  auto decode = [&]() -> int32_t {
    while (!s.AbortRequested && !s.InputExhausted && static_cast<int64_t>(codeSize) <= budget) {
      int32_t code = static_cast<int32_t>(bits.TakeMasked(codeSize, codeMask));
      budget -= codeSize;

      if (code == EscapeCode) {
        const uint32_t subCode = bits.TakeMasked(codeSize, codeMask);
        budget -= codeSize;
        if (subCode == 1) {
          if (++codeSize > MaxCodeSize) return UZ_ARCHIVE_ERROR;
          codeMask = LowBits(codeSize);
        } else if (subCode == 2) {
          PartialClear();
        } else {
          return UZ_ARCHIVE_ERROR;
        }
        continue;
      }

      const int32_t incomingCode = code;
      if (code < EscapeCode) {
        lastFirstByte = static_cast<uint8_t>(code);
        if (!UnshrinkPutByte(lastFirstByte)) return UZ_WRITE_ERROR;
      } else if (!WriteStringDirectly(code, &lastFirstByte)) {
        int32_t stackIndex = CharStackTop;
        // A free code is the one being defined by this very step: the previous string followed
        // by its own first byte.
        if (PrefixOf(prefixTable, code) < 0) {
          charStack[stackIndex--] = lastFirstByte;
          code = previousCode;
        }
        // Codes in use hold prefixes 0..8191, so the walk stays inside the tables; it stops at a
        // free code (the string is undefined) and before CharStack would overflow (a cycle).
        while (code > EscapeCode) {
          int32_t prefix = PrefixOf(prefixTable, code);
          if (prefix < 0 || stackIndex < 0) return UZ_ARCHIVE_ERROR;
          charStack[stackIndex--] = suffixTable[code];
          code = prefix;
        }
        lastFirstByte = static_cast<uint8_t>(code);
        if (!UnshrinkPutByte(lastFirstByte)) return UZ_WRITE_ERROR;
        if (!UnshrinkPutBytes(charStack + stackIndex + 1, CharStackTop - stackIndex)) return UZ_WRITE_ERROR;
      }
      if (Shrink.OutCount == OutputSize) {
        bool written = UnshrinkFlush();
        Shrink.OutCount = 0;
        if (!written) return UZ_WRITE_ERROR;
      }

      if (Shrink.FreeHead <= LastDictCode) {
        int32_t slot = Shrink.FreeHead;
        Shrink.FreeHead = static_cast<int16_t>(-PrefixOf(prefixTable, slot));
        SetPrefixOf(prefixTable, slot, previousCode);
        suffixTable[slot] = lastFirstByte;
        const uint32_t prefixLength = previousCode > EscapeCode ? StringLength[previousCode] : 1u;
        StringLength[slot] = static_cast<uint16_t>(prefixLength < 0xFFFFu ? prefixLength + 1 : 0xFFFFu);
      }
      previousCode = incomingCode;
    }
    return UZ_OK;
  };
  const int32_t result = decode();
  bits.Store();
  if (result != UZ_OK) return result;
  if (s.AbortRequested) return UZ_USER_ABORT;
  return UnshrinkFlush() ? UZ_OK : UZ_WRITE_ERROR;
}
