// Runs one decoder over given compressed bytes the way the driver does (archive file opened at the
// data, output file created, Slide allocated and zero-filled, InBuf empty, Crc initialised), without
// a ZIP container around it. Shared by the decoder tests and the decoder fuzz targets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TDecodeInput {
  std::vector<uint8_t> Data;        // the entry's compressed data
  std::vector<uint8_t> Trailer;     // bytes that follow the data in the archive file
  int64_t CompressedSize = -1;      // -1: Data.size()
  int32_t UncompressedSize = 0;
  uint16_t Flags = 0;               // EntryFlags
};

struct TDecodeRun {
  int32_t Result = 0;
  std::vector<uint8_t> Output;      // what reached the output file
  uint32_t Crc = 0;                 // the complemented CRC register after decoding
  int LeakedBlocks = 0;             // heap blocks the decoder left allocated
  int LeakedFiles = 0;
};

// decoder is called with UnzipState prepared; seam faults armed before the call stay armed (the
// harness's own file operations run before the decoder and are not counted against them when
// armAfterSetup is used).
[[nodiscard]] TDecodeRun RunDecoder(const std::function<int32_t()>& decoder, const TDecodeInput& input,
                                    const std::function<void()>& armAfterSetup = {});
