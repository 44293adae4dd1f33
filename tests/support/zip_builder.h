// A test-only ZIP writer that puts exactly the given bytes, sizes and flags into the local headers,
// the central directory and the end record, so that tests can build well-formed and damaged
// archives alike. Offsets count from the start of the whole file, prefix included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

enum class TDescriptor { None, WithSignature, WithoutSignature };

struct TZipSpecEntry {
  std::string Name;
  uint16_t Method = 0;
  uint16_t Flags = 0;
  TBytes Data;                       // the entry's data as stored (already compressed)
  uint32_t Crc = 0;
  uint32_t UncompressedSize = 0;
  uint32_t DosDateTime = 0x5A8C6000; // 2025-04-12 12:00:00
  uint8_t VersionMadeBy = 20;
  uint8_t HostSystem = 0;
  uint32_t ExternalAttributes = 0;
  TBytes Extra;                      // central extra field
  TBytes LocalExtra;                 // local extra field
  std::string Comment;
  TDescriptor Descriptor = TDescriptor::None;
  bool ZeroLocalSizes = false;       // local header CRC and sizes 0 (as with a descriptor)
  bool ZeroLocalCrc = false;
  int64_t CompressedSizeOverride = -1;  // written instead of Data.size() in both headers
};

// A stored entry of the given bytes, CRC and sizes filled in.
[[nodiscard]] TZipSpecEntry StoredEntry(const std::string& name, const TBytes& bytes);
// A deflated entry whose data is a block of the reserved type: its decoder fails after the output
// has been created, so the engine erases it.
[[nodiscard]] TZipSpecEntry BrokenDeflatedEntry(const std::string& name);

class TZipBuilder {
 public:
  TBytes Prefix;                     // bytes before the first local header
  std::vector<TZipSpecEntry> Entries;
  std::string ArchiveComment;
  // Written into the end record instead of the real values when set.
  int64_t DirectoryOffsetOverride = -1;

  [[nodiscard]] TBytes Build() const;
  // Offsets of the local headers in the last Build().
  mutable std::vector<uint32_t> LocalOffsets;
  mutable uint32_t DirectoryOffset = 0;
  mutable uint32_t DirectorySize = 0;
};
