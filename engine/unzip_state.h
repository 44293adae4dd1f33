// The engine's single process-wide state and the primitives every decoder reads and writes through.
//
// Input: the entry's compressed bytes arrive in blocks of 2048 bytes in InBuf. Reads always ask for
// 2048 bytes, whatever is left of the entry, so the last block usually runs into the bytes that
// follow the entry's data; once more than CompressedSize + 2 bytes have been read, or a read fails
// or meets the end of the file, InputExhausted is set and the old contents of InBuf are handed out
// again (2048 bytes a time), which InBufStale records. While the driver reads the data descriptor
// after the data (ReadPastData), refills read on from the file whatever CompressedSize says. Nothing in the readers reports an error: each decoder polls
// InputExhausted where its format says.
//
// Bits: BitBuf holds BitCount valid bits, least significant first (bit 0 is the next bit of the
// stream); the bits at positions BitCount and above are always 0. ReadByte and NeedBits draw from
// the same buffer, so a byte moved into BitBuf is no longer available to ReadByte.
//
// Output: decoded bytes collect in the 32768-byte window at the start of Slide; FlushWindow(n)
// writes its first n bytes to OutputFile and folds them into Crc. Inflate alone uses all of the
// block: it writes its windows one after another into the InflateWindows windows above the first,
// each with the one before directly below it (the first, the copy of the last), so that a match's
// source is always the write position less the distance, and flushes them through FlushBytes. When
// the entry declares its uncompressed size (OutputBounded), no flush takes the output past it: one
// that would writes nothing, sets OutputOverrun and fails like a failed write, so that every
// decoder stops there.
//
// Progress: before each block is read the thread's messages are pumped and the percentage of the
// compressed data read so far is reported, to ProgressWindow as WM_COMMAND with a pointer to the
// percentage (which the window may overwrite with 0xFFFF to abort) or, without a window, by polling
// the key ProgressId. The answer lands in AbortRequested.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"
#include "platform/compiler.h"
#include "platform/platform.h"

constexpr uint32_t InBufSize = 2048;
// Bytes after InBuf that a fast path's word loads near the block's end may read (and never use).
constexpr uint32_t InBufSlack = 16;
constexpr uint32_t SlideSize = 32768;
// Bytes above inflate's last window that its copies may write past the window's end (a match of
// 258 bytes and its last wide step).
constexpr uint32_t SlideSlack = 320;
// Inflate's windows above the first SlideSize bytes: two, so that it copies its last window down
// only every other flush, and the block stays small enough for the heap's ordinary blocks.
constexpr uint32_t InflateWindows = 2;
// The block Slide points at: the window of the other decoders (the first SlideSize bytes), which is
// also inflate's history, then inflate's windows and the slack.
constexpr uint32_t SlideBlockSize = (1 + InflateWindows) * SlideSize + SlideSlack;
constexpr int32_t UnknownSize = 0x7FFFFF9B;  // sizes of an entry whose local header gives none

struct TUnzipState {
  uint8_t InBuf[InBufSize + InBufSlack];  // last block read, InBufSize bytes at most (the driver also
                                          // reads the local header here), and InBufSlack
  int16_t InBufPos;             // index of the next byte to hand out
  int32_t InBufLast;            // index of the last valid byte; -1 marks the buffer empty
  uint16_t ProgressWindow;      // window for progress messages, 0 = none
  int16_t ProgressId;           // command id of progress messages, or the abort key; 0 = none
  uint16_t WindowPos;           // inflate's write position in its window, 0..32768 between symbols
  uint32_t BitBuf;              // bit accumulator, next bit in bit 0
  uint8_t BitCount;             // valid bits in BitBuf
  TPlatFile ArchiveFile;        // open for reading during one extraction
  TPlatFile OutputFile;         // open for writing during one extraction
  int32_t CompressedSize;       // from the local header, or UnknownSize
  int32_t CompressedRead;       // bytes read for this entry's data (2048 for a failed or empty read)
  int32_t UncompressedSize;     // from the local header, or UnknownSize
  int16_t LastPercent;          // percentage last reported
  uint32_t Crc;                 // running CRC-32 register (the driver initialises and complements it)
  uint16_t EntryFlags;          // general-purpose flags of the local header
  bool AbortRequested;          // the user asked to stop (set by ReportProgress)
  bool InputExhausted;          // the compressed data is used up or a read failed (set by FillInBuf)
  int8_t LiteralLookupBits;     // constant 9: root width asked for inflate's dynamic literal table
  int8_t DistanceLookupBits;    // constant 6: root width asked for inflate's dynamic distance table
  uint8_t* Slide;               // SlideBlockSize bytes, the output window first; present during one
                                // extraction only
  bool Busy;                    // the engine is claimed by an extraction (re-entrance guard); left
                                // true by a call that ended in a raised failure
  uint32_t LastActivityTick;    // tick count of the last PumpMessages; 0 = never stamped
  bool Running;                 // an UnzipEntry call is executing right now (its handlers may be
                                // running inside PumpMessages); false after every return or raise
  bool OutputBounded;           // the entry declared its uncompressed size; set by the driver
  uint32_t OutputRoom;          // while OutputBounded: bytes the entry may still write
  bool OutputOverrun;           // a flush was refused for going past the declared size
  bool ReadPastData;            // the driver reads the data descriptor: refills ignore CompressedSize
  uint8_t InBufStale;           // InBufFresh, InBufRepeated or InBufLost (below); the driver sets
                                // InBufFresh before decoding
  void (*AbandonEntry)();       // set by the driver while a decoder runs: gives the entry up
                                // before a failure is raised inside the decoder; null otherwise
};

// What InBufStale says of the bytes handed out since decoding began.
constexpr uint8_t InBufFresh = 0;     // all were read from the file
constexpr uint8_t InBufRepeated = 1;  // all but the current block, an old one handed out again
                                      // without a read because the data was used up
constexpr uint8_t InBufLost = 2;      // some came from a failed or empty read, or from a second
                                      // repeated block: they are not the file's

extern TUnzipState UnzipState;

// Puts the record back into its initial state (tests). Does not release Slide or close files.
void ResetUnzipState();

// Folds count bytes into UnzipState.Crc; a count of 0 or less changes nothing.
void UpdateCrc(const uint8_t* bytes, int32_t count);
// Stamps LastActivityTick, then empties the thread's message queue.
void PumpMessages();
// Reports the percentage of the compressed data read when it changed, and updates AbortRequested.
void ReportProgress();
// Refills InBuf (see the file comment). Called only by ReadByte and the byte-at-a-time bit readers.
UZ_NOINLINE void FillInBuf();

// Marks InBuf empty: the next byte read fetches a new block from ArchiveFile's position.
UZ_ALWAYS_INLINE void MarkInBufEmpty() {
  UnzipState.InBufPos = 0;
  UnzipState.InBufLast = -1;
}

// The next byte of the compressed data.
UZ_ALWAYS_INLINE uint8_t ReadByte() {
  TUnzipState& s = UnzipState;
  if (UZ_UNLIKELY(s.InBufPos > s.InBufLast)) FillInBuf();
  return s.InBuf[s.InBufPos++];
}

// The engine state's own bit registers, BitBuf and BitCount, read a byte at a time from InBuf.
struct TStateBitRegisters {
  using TCount = uint8_t;
  static inline uint32_t& Buf = UnzipState.BitBuf;
  static inline uint8_t& Count = UnzipState.BitCount;
  static inline int16_t& Pos = UnzipState.InBufPos;
  static inline int32_t& Last = UnzipState.InBufLast;

  static UZ_ALWAYS_INLINE const uint8_t* InBytes() { return UnzipState.InBuf; }
  static UZ_ALWAYS_INLINE void RefillInBuf() { FillInBuf(); }
  UZ_ALWAYS_INLINE void Fill(uint32_t n) { FillBytewise(*this, n); }
};
using TStateBitReader = TBitReader<TStateBitRegisters>;

// Makes BitCount at least n (n from 0 to 25).
UZ_ALWAYS_INLINE void NeedBits(unsigned n) { TStateBitReader().Need(n); }
// Drops the n lowest bits of BitBuf (n at most BitCount).
UZ_ALWAYS_INLINE void DumpBits(unsigned n) { TStateBitReader().Dump(n); }
// The low n bits of BitBuf, n from 0 to 16.
UZ_ALWAYS_INLINE uint32_t PeekBits(unsigned n) { return TStateBitReader().Peek(n); }
// The next n bits of the stream (n from 0 to 16), consumed: NeedBits, PeekBits and DumpBits as one.
UZ_ALWAYS_INLINE uint32_t TakeBits(unsigned n) { return TStateBitReader().Take(n); }

// Raised by a decoder whose own memory the heap refuses. The running extraction is given up first,
// as for every failure the engine raises (AbandonEntry: both files closed, the output erased, Busy
// left set), because a program's raise hook may end the process where it is called.
[[noreturn]] void RaiseDecoderOutOfMemory(const void* address);

// Copies of the state's bit registers, held in locals while a decoder's loop runs: there, stores
// through byte pointers (into Slide or an output buffer) would otherwise make the compiler load
// BitBuf, BitCount and InBufPos again after each of them. They are read exactly as the state's
// own, refilling through FillInBuf at the same moments; Load takes them from UnzipState, Store
// puts them back, and between the two nothing else may use the state's bit reader.
struct TLocalBitRegisters {
  using TCount = uint32_t;
  uint32_t Buf;
  uint32_t Count;
  int32_t Pos;
  int32_t Last;

  static UZ_ALWAYS_INLINE const uint8_t* InBytes() { return UnzipState.InBuf; }
  UZ_ALWAYS_INLINE void RefillInBuf() {
    UnzipState.InBufPos = static_cast<int16_t>(Pos);
    UnzipState.InBufLast = Last;
    FillInBuf();
    Pos = UnzipState.InBufPos;
    Last = UnzipState.InBufLast;
  }
  UZ_ALWAYS_INLINE void Fill(uint32_t n) { FillBytewise(*this, n); }
  UZ_ALWAYS_INLINE void Load() {
    const TUnzipState& s = UnzipState;
    Buf = s.BitBuf;
    Count = s.BitCount;
    Pos = s.InBufPos;
    Last = s.InBufLast;
  }
  UZ_ALWAYS_INLINE void Store() const {
    TUnzipState& s = UnzipState;
    s.BitBuf = Buf;
    s.BitCount = static_cast<uint8_t>(Count);
    s.InBufPos = static_cast<int16_t>(Pos);
    s.InBufLast = Last;
  }
};
using TLocalBitReader = TBitReader<TLocalBitRegisters>;

// A word-at-a-time reader over the current input block, for fast paths (see bit_reader.h): taken
// from the state's registers, and put back as the byte reader would leave them after a
// NeedBits(n) at the same bit position.
template <class TWord>
UZ_ALWAYS_INLINE void LoadWordBits(TWordBitReaderOf<TWord>& r) {
  const TUnzipState& s = UnzipState;
  r.Buf = s.BitBuf;
  r.Count = s.BitCount;
  r.In = s.InBuf + s.InBufPos;
  r.Floor = r.In;
}
template <class TWord>
UZ_ALWAYS_INLINE void StoreWordBits(TWordBitReaderOf<TWord>& r, uint32_t n) {
  TUnzipState& s = UnzipState;
  r.Rewind(s.InBuf, n);
  s.BitBuf = static_cast<uint32_t>(r.Buf);
  s.BitCount = static_cast<uint8_t>(r.Count);
  s.InBufPos = static_cast<int16_t>(r.In - s.InBuf);
}

// A reader over copies of the state's registers that loads a word at a time while the input block
// holds 16 more bytes, and a byte at a time, exactly as the state's reader, nearer its end; the
// refills through FillInBuf come at the state reader's moments. It serves decoders that take every
// bit they ask for (each Need followed by a Dump of the same bits, as Take does): at every point the
// byte reader would then hold just the bytes up to the current bit, or those it held at the start,
// and that is what the reader hands back before it reads bytewise and in Store. Load takes the
// registers from UnzipState (wordAtATime false: it reads a byte at a time only, for tests that
// compare), Store puts them back, and between the two nothing else may use the state's reader.
struct TWordOrByteBitRegisters : TWordBitRegisters {
  uintptr_t WordLimit;  // address of the last byte at which a word may be loaded; 0 for none

  UZ_ALWAYS_INLINE void Fill(uint32_t n) {
    if (UZ_LIKELY(Count >= n)) return;
    if (UZ_LIKELY(reinterpret_cast<uintptr_t>(In) <= WordLimit))
      Refill();
    else
      FillNearEnd(n);
  }
  UZ_NOINLINE void FillNearEnd(uint32_t n) {
    TUnzipState& s = UnzipState;
    Rewind(s.InBuf, 0);
    int32_t pos = static_cast<int32_t>(In - s.InBuf);
    while (Count < n) {
      if (UZ_UNLIKELY(pos > s.InBufLast)) {
        s.InBufPos = static_cast<int16_t>(pos);
        FillInBuf();
        pos = s.InBufPos;
        if (WordLimit != 0) SetWordLimit();
      }
      Buf |= static_cast<uint64_t>(s.InBuf[pos++]) << Count;
      Count += 8;
    }
    In = s.InBuf + pos;
    Floor = In;
  }
  UZ_ALWAYS_INLINE void SetWordLimit() {
    WordLimit = reinterpret_cast<uintptr_t>(UnzipState.InBuf) + static_cast<uintptr_t>(UnzipState.InBufLast + 1) -
                2 * WordBytes;
  }
  UZ_ALWAYS_INLINE void Load(bool wordAtATime = true) {
    const TUnzipState& s = UnzipState;
    Buf = s.BitBuf;
    Count = s.BitCount;
    In = s.InBuf + s.InBufPos;
    Floor = In;
    WordLimit = 0;
    if (wordAtATime) SetWordLimit();
  }
  UZ_ALWAYS_INLINE void Store() {
    TUnzipState& s = UnzipState;
    Rewind(s.InBuf, 0);
    s.BitBuf = static_cast<uint32_t>(Buf);
    s.BitCount = static_cast<uint8_t>(Count);
    s.InBufPos = static_cast<int16_t>(In - s.InBuf);
  }
};
using TWordOrByteBitReader = TBitReader<TWordOrByteBitRegisters>;

// Writes the first n bytes of Slide (n up to 32768) to OutputFile and folds them into Crc, whether
// or not the write succeeds. True when all n bytes were written. With OutputBounded, n bytes more
// than OutputRoom are neither written nor folded in: false, with OutputOverrun set.
[[nodiscard]] bool FlushWindow(uint32_t n);
// The same for n bytes (up to 32768) of a decoder's own output buffer.
[[nodiscard]] bool FlushBytes(const uint8_t* bytes, uint32_t n);

// Decodes a stored entry: copies CompressedSize bytes from ArchiveFile through Slide into the output.
// UZ_READ_ERROR on a failed or short read, UZ_WRITE_ERROR on a failed flush, UZ_USER_ABORT when an
// abort was requested (checked before each chunk and after the last), else UZ_OK.
[[nodiscard]] int32_t CopyStored();
