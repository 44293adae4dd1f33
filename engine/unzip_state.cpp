// TUnzipState and the primitives that are not inline: the CRC-32, message pumping, progress
// reports, the input refill, the window flush and the stored copy.
#include "engine/unzip_state.h"

#include <cstring>

#include "engine/crc32.h"
#include "engine/engine_errors.h"
#include "engine/unzip_result.h"

void ResetUnzipState() {
  std::memset(&UnzipState, 0, sizeof UnzipState);
  UnzipState.ArchiveFile = InvalidPlatFile;
  UnzipState.OutputFile = InvalidPlatFile;
  UnzipState.LiteralLookupBits = 9;
  UnzipState.DistanceLookupBits = 6;
}

// The record starts as zeros (the program file carries none of its 2 KiB) and gets its few other
// initial values as the program starts.
TUnzipState UnzipState;

namespace {

// Out of line, or the compiler folds the start-up work back into initialised data.
UZ_NOINLINE bool PrepareUnzipState() {
  ResetUnzipState();
  return true;
}

[[maybe_unused]] const bool UnzipStateReady = PrepareUnzipState();

}  // namespace

void UpdateCrc(const uint8_t* bytes, int32_t count) {
  if (count <= 0) return;
  UnzipState.Crc = Crc32Update(UnzipState.Crc, bytes, static_cast<size_t>(count));
}

void PumpMessages() {
  UnzipState.LastActivityTick = PlatTickCount();
  PlatPumpMessages(UnzipState.ProgressWindow);
}

void ReportProgress() {
  TUnzipState& s = UnzipState;
  if (s.CompressedSize == 0) return;
  // 64-bit arithmetic gives exactly the truncated quotient that 32-bit and floating-point
  // arithmetic give in their ranges, without overflow.
  int64_t p = static_cast<int64_t>(s.CompressedRead) * 100 / s.CompressedSize;
  if (p > 100 || p < 0) p = 100;
  uint16_t percent = static_cast<uint16_t>(p);
  if (static_cast<int16_t>(percent) == s.LastPercent) return;
  s.LastPercent = static_cast<int16_t>(percent);
  if (s.ProgressWindow != 0) {
    uint16_t word = percent;
    PlatSendProgress(s.ProgressWindow, s.ProgressId, &word);
    s.AbortRequested = (word == 0xFFFF);
  } else if (s.ProgressId != 0) {
    s.AbortRequested = PlatKeyDown(s.ProgressId);
  }
}

void FillInBuf() {
  TUnzipState& s = UnzipState;
  if (!s.ReadPastData && static_cast<int64_t>(s.CompressedSize) + 2 < static_cast<int64_t>(s.CompressedRead)) {
    s.InBufLast = InBufSize - 1;
    s.InputExhausted = true;
    s.InBufStale = s.InBufStale == InBufFresh ? InBufRepeated : InBufLost;
  } else {
    PumpMessages();
    ReportProgress();
    uint32_t got = 0;
    uint32_t status = PlatRead(s.ArchiveFile, s.InBuf, InBufSize, &got);
    if (status != PlatOk || got == 0) {
      got = InBufSize;
      s.InputExhausted = true;
      s.InBufStale = InBufLost;
    }
    // Wraps like the 32-bit field it is rather than overflowing.
    s.CompressedRead = static_cast<int32_t>(static_cast<uint32_t>(s.CompressedRead) + got);
    s.InBufLast = static_cast<int32_t>(got) - 1;
  }
  s.InBufPos = 0;
}

void RaiseDecoderOutOfMemory(const void* address) {
  if (UnzipState.AbandonEntry) UnzipState.AbandonEntry();
  RaiseOutOfMemory(address);
}

bool FlushWindow(uint32_t n) { return FlushBytes(UnzipState.Slide, n); }

bool FlushBytes(const uint8_t* bytes, uint32_t n) {
  TUnzipState& s = UnzipState;
  if (s.OutputBounded) {
    if (UZ_UNLIKELY(n > s.OutputRoom)) {
      s.OutputOverrun = true;
      return false;
    }
    s.OutputRoom -= n;
  }
  uint32_t status = PlatWrite(s.OutputFile, bytes, n);
  UpdateCrc(bytes, static_cast<int32_t>(n));
  return status == PlatOk;
}

int32_t CopyStored() {
  TUnzipState& s = UnzipState;
  while (s.CompressedRead < s.CompressedSize && !s.AbortRequested) {
    uint32_t chunk = static_cast<uint32_t>(s.CompressedSize - s.CompressedRead);
    if (chunk > SlideSize) chunk = SlideSize;
    uint32_t got = 0;
    if (PlatRead(s.ArchiveFile, s.Slide, chunk, &got) != PlatOk || got < chunk) return UZ_READ_ERROR;
    if (!FlushWindow(chunk)) return UZ_WRITE_ERROR;
    s.CompressedRead += static_cast<int32_t>(chunk);
    PumpMessages();
    ReportProgress();
  }
  return s.AbortRequested ? UZ_USER_ABORT : UZ_OK;
}
