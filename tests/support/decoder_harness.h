// Runs one decoder over given compressed bytes the way the driver does (archive file opened at the
// data, output file created, Slide allocated and zero-filled, InBuf empty, Crc initialised), without
// a ZIP container around it. Shared by the decoder tests and the decoder fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

struct TDecodeInput {
  std::vector<uint8_t> Data;        // the entry's compressed data
  std::vector<uint8_t> Trailer;     // bytes that follow the data in the archive file
  int64_t CompressedSize = -1;      // -1: Data.size()
  int32_t UncompressedSize = 0;
  uint16_t Flags = 0;               // EntryFlags
};

// What a decoder leaves for the driver besides its output, read right after it returned: the bit
// reader's registers (a data descriptor is read through them), how much of the entry it read, and
// the reads it made. Two paths of one decoder must leave the same.
struct TReaderState {
  uint32_t BitBuf = 0;
  uint32_t BitCount = 0;
  int32_t InBufPos = 0;
  int32_t CompressedRead = 0;
  size_t Reads = 0;                 // PlatRead calls from the decoder's start
  bool operator==(const TReaderState&) const = default;
};
void PrintTo(const TReaderState& state, std::ostream* out);

struct TDecodeRun {
  int32_t Result = 0;
  std::vector<uint8_t> Output;      // what reached the output file
  uint32_t Crc = 0;                 // the complemented CRC register after decoding
  int LeakedBlocks = 0;             // heap blocks the decoder left allocated
  int LeakedFiles = 0;
  TReaderState Reader;
};

// The same result, output, CRC and reader state: what two paths of one decoder must agree on.
[[nodiscard]] bool SameDecode(const TDecodeRun& a, const TDecodeRun& b);

// decoder is called with UnzipState prepared; seam faults armed before the call stay armed (the
// harness's own file operations run before the decoder and are not counted against them when
// armAfterSetup is used).
[[nodiscard]] TDecodeRun RunDecoder(const std::function<int32_t()>& decoder, const TDecodeInput& input,
                                    const std::function<void()>& armAfterSetup = {});

// RunDecoder with the decoder's fast path switched on or off by setFastPath (a decoder's
// Set...FastPath), and switched on again afterwards.
[[nodiscard]] TDecodeRun RunDecoderPath(void (*setFastPath)(bool), bool fast, const std::function<int32_t()>& decoder,
                                        const TDecodeInput& input, const std::function<void()>& armAfterSetup = {});
