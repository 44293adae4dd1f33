// TUnzipState and the primitives that are not inline: the CRC-32, message pumping, progress
// reports, the input refill, the window flush and the stored copy.
#include "engine/unzip_state.h"

#include <array>
#include <cstring>

#include "engine/unzip_result.h"

TUnzipState UnzipState = [] {
  TUnzipState s{};
  s.ArchiveFile = InvalidPlatFile;
  s.OutputFile = InvalidPlatFile;
  s.LiteralLookupBits = 9;
  s.DistanceLookupBits = 6;
  return s;
}();

void ResetUnzipState() {
  std::memset(&UnzipState, 0, sizeof UnzipState);
  UnzipState.ArchiveFile = InvalidPlatFile;
  UnzipState.OutputFile = InvalidPlatFile;
  UnzipState.LiteralLookupBits = 9;
  UnzipState.DistanceLookupBits = 6;
}

namespace {

// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320). CrcTables[0] is the byte-wise table;
// CrcTables[k][b] is the CRC register after byte b followed by k zero bytes, which lets the update
// take sixteen bytes a step with one lookup per byte and the same result as the byte-wise rule. Only
// the first four lookups of a step depend on the register, so the step's other twelve overlap with
// them: about twice the speed of eight bytes a step.
constexpr uint32_t CrcPolynomial = 0xEDB88320u;
constexpr size_t CrcStep = 16;
using TCrcTables = std::array<std::array<uint32_t, 256>, CrcStep>;

constexpr TCrcTables MakeCrcTables() {
  TCrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ CrcPolynomial : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < CrcStep; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}

constexpr TCrcTables CrcTables = MakeCrcTables();
static_assert(CrcTables[0][1] == 0x77073096u && CrcTables[0][255] == 0x2D02EF8Du);

}  // namespace

void UpdateCrc(const uint8_t* bytes, int32_t count) {
  if (count <= 0) return;
  uint32_t c = UnzipState.Crc;
  size_t n = static_cast<size_t>(count);
  while (n >= CrcStep) {
    uint32_t lo = c ^ (static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                       static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    c = CrcTables[15][lo & 0xFFu] ^ CrcTables[14][(lo >> 8) & 0xFFu] ^ CrcTables[13][(lo >> 16) & 0xFFu] ^
        CrcTables[12][lo >> 24] ^ CrcTables[11][bytes[4]] ^ CrcTables[10][bytes[5]] ^ CrcTables[9][bytes[6]] ^
        CrcTables[8][bytes[7]] ^ CrcTables[7][bytes[8]] ^ CrcTables[6][bytes[9]] ^ CrcTables[5][bytes[10]] ^
        CrcTables[4][bytes[11]] ^ CrcTables[3][bytes[12]] ^ CrcTables[2][bytes[13]] ^ CrcTables[1][bytes[14]] ^
        CrcTables[0][bytes[15]];
    bytes += CrcStep;
    n -= CrcStep;
  }
  while (n--) c = CrcTables[0][(c ^ *bytes++) & 0xFFu] ^ (c >> 8);
  UnzipState.Crc = c;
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
  if (static_cast<int64_t>(s.CompressedSize) + 2 < static_cast<int64_t>(s.CompressedRead)) {
    s.InBufLast = InBufSize - 1;
    s.InputExhausted = true;
  } else {
    PumpMessages();
    ReportProgress();
    uint32_t got = 0;
    uint32_t status = PlatRead(s.ArchiveFile, s.InBuf, InBufSize, &got);
    if (status != PlatOk || got == 0) {
      got = InBufSize;
      s.InputExhausted = true;
    }
    // Wraps like the 32-bit field it is rather than overflowing.
    s.CompressedRead = static_cast<int32_t>(static_cast<uint32_t>(s.CompressedRead) + got);
    s.InBufLast = static_cast<int32_t>(got) - 1;
  }
  s.InBufPos = 0;
}

bool FlushWindow(uint32_t n) {
  TUnzipState& s = UnzipState;
  uint32_t status = PlatWrite(s.OutputFile, s.Slide, n);
  UpdateCrc(s.Slide, static_cast<int32_t>(n));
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

const char* UnzipResultName(int32_t result) {
  switch (result) {
    case UZ_OK: return "OK";
    case UZ_CRC_ERROR: return "UZ_CRC_ERROR";
    case UZ_WRITE_ERROR: return "UZ_WRITE_ERROR";
    case UZ_READ_ERROR: return "UZ_READ_ERROR";
    case UZ_ARCHIVE_ERROR: return "UZ_ARCHIVE_ERROR";
    case UZ_USER_ABORT: return "UZ_USER_ABORT";
    case UZ_NOT_SUPPORTED: return "UZ_NOT_SUPPORTED";
    case UZ_ENCRYPTED: return "UZ_ENCRYPTED";
    case UZ_BUSY: return "UZ_BUSY";
    default: return "UZ_UNKNOWN";
  }
}
