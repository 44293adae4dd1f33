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
// Decoded bytes collect in an output buffer beside Slide and are flushed 32768 bytes a time, and
// what is left at the end. A step writes its whole string first, into room past the 32768 bytes,
// and the buffer is flushed after the step; the last 98304 bytes flushed stay in front of the buffer
// as history.
//
// The string a step writes is, but for damaged data, the string of its code, so the bytes of a newly defined code (the
// previous string and the first byte of the current one) stand together in the output, at the
// previous string's position. StringStart keeps that position while it is sure to hold the code's
// string, and the string is then copied from there rather than walked through the tables: see
// StringStart for when it is sure.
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

#include <array>
#include <cstring>
#include <type_traits>

#include "decoders/fast_paths.h"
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

// Output kept before the buffer for copying strings (three windows: the strings of a full table
// are mostly found there, and moving it costs little beside the decoding), and room after its 32768
// bytes for the string of one step (at most 8194 bytes: CharStack and the first byte) and the 15
// bytes that a wide copy may write past a string.
constexpr int32_t HistorySize = 98304;
constexpr int32_t StepRoom = 8194 + 30;
constexpr int32_t OutputCapacity = OutputSize + StepRoom;
static_assert(CharStackTop + 2 <= StepRoom - 16);

// PrefixTable at the start of each call: every dictionary code free, linked to the next one.
constexpr std::array<int16_t, DictCodeCount> InitialPrefixTable = [] {
  std::array<int16_t, DictCodeCount> t{};
  for (int32_t i = 0; i < DictCodeCount; ++i) t[static_cast<size_t>(i)] = static_cast<int16_t>(-(FirstDictCode + i + 1));
  return t;
}();
static_assert(InitialPrefixTable[0] == -258 && InitialPrefixTable[DictCodeCount - 1] == -8193);

// Working state of one call, shared by Unshrink and its helpers.
struct TShrinkState {
  uint8_t* Out;         // output buffer, ShrinkOutput + HistorySize, OutputCapacity bytes
  uint8_t* Prefix;      // PrefixTable, Slide[767..16638], entry of code c at 2 * (c - 257)
  uint8_t* Suffix;      // SuffixTable, Slide[16639..24574], entry of code c at c - 257
  uint8_t* CharStack;   // Slide[24575..32767], index 0..8192
  int16_t FreeHead;     // lowest free code; above 8192 when the table is full
  int32_t OutCount;     // bytes in the output buffer, 0..32767 between steps
  int32_t OutBase;      // position of Out[0] in the output positions (see StringStart)
  int32_t ValidFrom;    // lowest position that StringStart may name (see there)
  int32_t NextBase = 1;  // OutBase for the next call: past every position handed out so far (and
                         // the zeros StringStart starts with)
};

TShrinkState Shrink;
// The engine runs one extraction at a time, so one buffer serves every entry: history, then Out.
uint8_t ShrinkOutput[HistorySize + OutputCapacity];

// Where the string of each dictionary code stands in the output: a position counted over the
// output of every call (so that positions of an earlier entry lie below this call's ValidFrom),
// and sure to hold the code's string when at or above ValidFrom. A code's position is set when it
// is defined, from a previous string that was the string of its code then; it lasts while no
// link of the code's chain can change, which only a partial clear does. A partial clear of a full
// table examines every code: the codes it keeps keep their chains, and the freed ones lose their
// positions. One that leaves codes unexamined (the table not full) may change chains through
// them, and so moves ValidFrom past every position. ValidFrom also moves up with the history, as
// older output leaves the buffer. A byte code (0..255) is its own string, whose position is noted
// wherever it was last written, so that bytes are copied from the output like strings.
int32_t StringStart[LastDictCode + 1];
constexpr int32_t NoPosition = -1;
// Positions count on over the calls until they pass this; then every noted position is dropped and
// they start again from 1 (after a flush, or at a call's start), so that they never overflow.
constexpr int32_t PositionLimit = 1 << 30;

// Drops every noted position and restarts the positions: Out[0] becomes position 1.
UZ_NOINLINE void RestartPositions() {
  for (int32_t& start : StringStart) start = NoPosition;
  Shrink.OutBase = 1;
}

// Copies strings from earlier output and reads bits a word at a time where the input block allows;
// with false every string is walked through the tables and the bits are read a byte at a time
// (tests compare the two ways).
bool FastPathEnabled = LegacyFastPathsBuilt;
// The bit reader: a word at a time where the block allows, or (without the fast paths) bytewise.
using TShrinkBitReader = std::conditional_t<LegacyFastPathsBuilt, TWordOrByteBitReader, TLocalBitReader>;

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

// Writes the first n bytes of the output buffer. True when all were written.
[[nodiscard]] bool UnshrinkFlush(uint32_t n) { return FlushBytes(Shrink.Out, n); }

// After a step that filled the buffer's first 32768 bytes (OutCount at least 32768): writes them,
// keeps them as history and moves the rest of the step's string to the buffer's start. False when
// the write failed.
[[nodiscard]] UZ_NOINLINE bool UnshrinkFlushFull() {
  if (!UnshrinkFlush(OutputSize)) return false;
  const int32_t over = Shrink.OutCount - OutputSize;
  std::memmove(ShrinkOutput, ShrinkOutput + OutputSize, static_cast<size_t>(HistorySize + over));
  Shrink.OutCount = over;
  Shrink.OutBase += OutputSize;
  if (Shrink.ValidFrom < Shrink.OutBase - HistorySize) Shrink.ValidFrom = Shrink.OutBase - HistorySize;
  return true;
}

// Copies n bytes (at least 1) from an earlier part of the output to dst (src + n <= dst) in
// 16-byte steps, which may write up to 15 bytes past dst + n, into the buffer's room, and read as
// far past src + n: only bytes at and after dst, which are written again before they count.
UZ_ALWAYS_INLINE void CopyString(uint8_t* dst, const uint8_t* src, int32_t n) {
  int32_t i = 0;
  do {
    uint8_t chunk[16];
    std::memcpy(chunk, src + i, 16);
    std::memcpy(dst + i, chunk, 16);
    i += 16;
  } while (i < n);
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
    StringStart[code] = NoPosition;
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

// Length of the string of each code, noted when a dictionary code is assigned (the length of the
// previous string plus one, at most 65535) and when a code is written; exact while the code's
// StringStart is valid. A partial clear can free a code whose children above FreeHead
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
  if (length < 2 || length > StepRoom - 16) return false;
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

// The string of a dictionary code whose place in the output is not sure, written at OutCount
// (see StringStart): a free code as the previous string and its first byte, copied when that
// string's place is sure; else straight from the tables (WriteStringDirectly), or by the careful
// walk over CharStack. Sets *firstByte to the string's first byte and *ownString to false when the
// string is another code's (a free code that this step does not define). UZ_ARCHIVE_ERROR when the
// walk meets a free code or a cycle.
UZ_NOINLINE int32_t WriteUnsureString(int32_t code, int32_t previousCode, int32_t previousStart,
                                      int32_t previousLength, uint8_t* firstByte, bool* ownString) {
  const uint8_t* const prefixTable = Shrink.Prefix;
  const uint8_t* const suffixTable = Shrink.Suffix - FirstDictCode;
  uint8_t* const charStack = Shrink.CharStack;
  uint8_t* const out = Shrink.Out;
  if (PrefixOf(prefixTable, code) < 0) {
    // A free code is the one being defined by this very step: the previous string followed by its
    // own first byte.
    *ownString = code == Shrink.FreeHead;
    if (LegacyFastPathsBuilt && previousStart >= Shrink.ValidFrom) {
      CopyString(out + Shrink.OutCount, out + (previousStart - Shrink.OutBase), previousLength);
      out[Shrink.OutCount + previousLength] = *firstByte;
      Shrink.OutCount += previousLength + 1;
      return UZ_OK;
    }
  } else if (WriteStringDirectly(code, firstByte)) {
    return UZ_OK;
  }
  int32_t stackIndex = CharStackTop;
  if (PrefixOf(prefixTable, code) < 0) {
    charStack[stackIndex--] = *firstByte;
    code = previousCode;
  }
  // Codes in use hold prefixes 0..8191, so the walk stays inside the tables; it stops at a free
  // code (the string is undefined) and before CharStack would overflow (a cycle).
  while (code > EscapeCode) {
    int32_t prefix = PrefixOf(prefixTable, code);
    if (prefix < 0 || stackIndex < 0) return UZ_ARCHIVE_ERROR;
    charStack[stackIndex--] = suffixTable[code];
    code = prefix;
  }
  *firstByte = static_cast<uint8_t>(code);
  out[Shrink.OutCount++] = *firstByte;
  const int32_t count = CharStackTop - stackIndex;
  std::memcpy(out + Shrink.OutCount, charStack + stackIndex + 1, static_cast<size_t>(count));
  Shrink.OutCount += count;
  return UZ_OK;
}

}  // namespace

void SetUnshrinkFastPath(bool enabled) { FastPathEnabled = enabled; }

int32_t Unshrink() {
  TUnzipState& s = UnzipState;
  if (s.CompressedSize == 0x7FFFFFFF) return UZ_NOT_SUPPORTED;
  MarkInBufEmpty();
  s.BitBuf = 0;
  s.BitCount = 0;
  s.WindowPos = 0;

  // Nothing reads a byte of Slide that this call has not written (every PrefixTable entry is set
  // below, a suffix or CharStack byte only after its code is assigned or pushed), so the fast build
  // leaves the window as the driver handed it over.
  if (!LegacyFastPathsBuilt) std::memset(s.Slide, 0, SlideSize);
  Shrink.Out = ShrinkOutput + HistorySize;
  Shrink.Prefix = s.Slide + PrefixTableOffset;
  Shrink.Suffix = s.Slide + SuffixTableOffset;
  Shrink.CharStack = s.Slide + CharStackOffset;
  uint8_t* const prefixTable = Shrink.Prefix;
  uint8_t* const suffixTable = Shrink.Suffix - FirstDictCode;  // indexed by code
  if (LegacyFastPathsBuilt)
    std::memcpy(prefixTable, InitialPrefixTable.data(), sizeof InitialPrefixTable);
  else
    for (int32_t code = FirstDictCode; code <= LastDictCode; ++code) SetPrefixOf(prefixTable, code, -(code + 1));
  Shrink.FreeHead = FirstDictCode;
  Shrink.OutCount = 0;
  // Every position of earlier calls lies below this call's first one.
  Shrink.OutBase = Shrink.NextBase;
  if (Shrink.OutBase > PositionLimit) RestartPositions();
  Shrink.ValidFrom = FastPathEnabled ? Shrink.OutBase : INT32_MAX;
  uint32_t codeSize = 9;
  uint32_t codeMask = LowBits(codeSize);
  uint8_t* const out = Shrink.Out;

  // The first code is a byte, whatever its value (a first code of 0x141 writes 0x41). Only a byte
  // or the escape is its own string as a prefix; a dictionary code there has no string yet.
  TShrinkBitReader bits;
  [](auto& reader) {
    if constexpr (LegacyFastPathsBuilt)
      reader.Load(FastPathEnabled);
    else
      reader.Load();
  }(bits);
  int32_t previousCode = static_cast<int32_t>(bits.Take(9));
  uint8_t lastFirstByte = static_cast<uint8_t>(previousCode);
  out[Shrink.OutCount++] = lastFirstByte;
  // Position and length of the previous step's string, its code's string; NoPosition once a
  // partial clear may have changed that code's chain, or when it was another code's.
  int32_t previousStart = previousCode <= EscapeCode ? Shrink.OutBase : NoPosition;
  int32_t previousLength = 1;
  int64_t budget = BitBudget(s.CompressedSize);

  // The buffer's registers in locals while the loop runs (stores through out would otherwise make
  // the compiler load them again), put back in Shrink around the calls that use them.
  int32_t outCount = Shrink.OutCount;
  int32_t outBase = Shrink.OutBase;
  int32_t validFrom = Shrink.ValidFrom;
  auto store = [&] {
    Shrink.OutCount = outCount;
    Shrink.OutBase = outBase;
    Shrink.ValidFrom = validFrom;
  };
  auto load = [&] {
    outCount = Shrink.OutCount;
    outBase = Shrink.OutBase;
    validFrom = Shrink.ValidFrom;
  };

  // One step: a code and its string, or an escape. StepOn when decoding goes on.
  constexpr int32_t StepOn = -1;
  auto step = [&](auto& reader) UZ_LAMBDA_INLINE -> int32_t {
    const int32_t code = static_cast<int32_t>(reader.TakeMasked(codeSize, codeMask));
    budget -= codeSize;

    if (code == EscapeCode) {
      const uint32_t subCode = reader.TakeMasked(codeSize, codeMask);
      budget -= codeSize;
      if (subCode == 1) {
        if (++codeSize > MaxCodeSize) return UZ_ARCHIVE_ERROR;
        codeMask = LowBits(codeSize);
      } else if (subCode == 2) {
        const bool tableFull = Shrink.FreeHead > LastDictCode;
        PartialClear();
        // See StringStart; the previous string is that of its code while the code is kept.
        if (!tableFull) {
          if (FastPathEnabled) validFrom = outBase + outCount;
        } else if (previousCode > EscapeCode && PrefixOf(prefixTable, previousCode) < 0) {
          previousStart = NoPosition;
        }
      } else {
        return UZ_ARCHIVE_ERROR;
      }
      return StepOn;
    }

    const int32_t stepStart = outCount;
    // Where the step's string begins, while it is the code's own string; NoPosition otherwise.
    int32_t start = outBase + stepStart;
    // A byte is copied from its last place in the output like a dictionary code's string: bytes
    // and strings alternate without a pattern in binary data, and one way for both costs less than
    // the branches mispredicted between them.
    const int32_t known = StringStart[code];
    int32_t length;
    if (LegacyFastPathsBuilt && known >= validFrom) {
      length = StringLength[code];
      const uint8_t* from = out + (known - outBase);
      lastFirstByte = from[0];
      CopyString(out + stepStart, from, length);
      outCount = stepStart + length;
      // The string just written is the code's: the latest place to copy it from (of the length
      // noted already).
      StringStart[code] = start;
    } else {
      if (code < EscapeCode) {
        lastFirstByte = static_cast<uint8_t>(code);
        out[outCount++] = lastFirstByte;
      } else {
        bool ownString = true;
        store();
        const int32_t r =
            WriteUnsureString(code, previousCode, previousStart, previousLength, &lastFirstByte, &ownString);
        load();
        if (r != UZ_OK) return r;
        if (!ownString) start = NoPosition;
      }
      length = outCount - stepStart;
      if (start != NoPosition) {
        StringStart[code] = start;
        StringLength[code] = static_cast<uint16_t>(length);
      }
    }
    if (UZ_UNLIKELY(outCount >= OutputSize)) {
      store();
      const bool written = UnshrinkFlushFull();
      load();
      if (!written) return UZ_WRITE_ERROR;
      if (UZ_UNLIKELY(outBase > PositionLimit)) {
        store();
        RestartPositions();
        load();
        if (FastPathEnabled) validFrom = outBase + outCount;
        previousStart = NoPosition;
        start = NoPosition;
      }
    }

    if (Shrink.FreeHead <= LastDictCode) {
      const int32_t slot = Shrink.FreeHead;
      Shrink.FreeHead = static_cast<int16_t>(-PrefixOf(prefixTable, slot));
      SetPrefixOf(prefixTable, slot, previousCode);
      suffixTable[slot] = lastFirstByte;
      StringStart[slot] = previousStart;
      StringLength[slot] = static_cast<uint16_t>(previousLength < 0xFFFF ? previousLength + 1 : 0xFFFF);
    }
    previousCode = code;
    previousStart = start;
    previousLength = length;
    return StepOn;
  };

  // The budget ends a sound entry within its data, so the input runs out first only when the
  // archive ends early or the size is damaged: decoding stops there rather than going on over
  // recycled input for up to 2^34 bits. The CRC check judges what was written.
  auto decode = [&](auto& reader) -> int32_t {
    while (!s.AbortRequested && !s.InputExhausted && static_cast<int64_t>(codeSize) <= budget) {
      if constexpr (LegacyFastPathsBuilt) {
        // While the block holds a word at the reader's next byte, a step's codes (two at most, of
        // 13 bits) need no refill of the block: the steps run with the reader in registers, and
        // nothing that could set AbortRequested or InputExhausted runs between them.
        if (reinterpret_cast<uintptr_t>(reader.In) <= reader.WordLimit) {
          TWordBitReader wordBits;
          static_cast<TWordBitRegisters&>(wordBits) = reader;
          int32_t r = StepOn;
          do {
            r = step(wordBits);
          } while (r == StepOn && reinterpret_cast<uintptr_t>(wordBits.In) <= reader.WordLimit &&
                   static_cast<int64_t>(codeSize) <= budget);
          static_cast<TWordBitRegisters&>(reader) = wordBits;
          if (r != StepOn) return r;
          continue;
        }
      }
      const int32_t r = step(reader);
      if (r != StepOn) return r;
    }
    return UZ_OK;
  };
  const int32_t result = decode(bits);
  store();
  bits.Store();
  Shrink.NextBase = Shrink.OutBase + HistorySize + OutputCapacity;
  if (result != UZ_OK) return result;
  if (s.AbortRequested) return UZ_USER_ABORT;
  return UnshrinkFlush(static_cast<uint32_t>(Shrink.OutCount)) ? UZ_OK : UZ_WRITE_ERROR;
}
