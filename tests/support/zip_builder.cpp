/*
 * Serialises a list of entry descriptions into a ZIP archive in memory. Build writes the prefix,
 * then each local header with its data and optional descriptor, then the central directory and the
 * end record. Offsets are noted as the output grows, because the directory and end record refer
 * back to them. Fields are written as given, with no check that they agree.
 */
#include "tests/support/zip_builder.h"

namespace {

// Little-endian, keeping only the low 16 bits: 0x1234 becomes 34 12, and a length of 65536 would
// be written as 0.
void Put16(TBytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(TBytes& out, uint32_t v) {
  Put16(out, v & 0xFFFFu);
  Put16(out, v >> 16);
}

void PutBytes(TBytes& out, const TBytes& b) { out.insert(out.end(), b.begin(), b.end()); }
void PutText(TBytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

TZipSpecEntry StoredEntry(const std::string& name, const TBytes& bytes) {
  TZipSpecEntry e;
  e.Name = name;
  e.Data = bytes;
  e.Crc = ReferenceCrc32(bytes);
  e.UncompressedSize = static_cast<uint32_t>(bytes.size());
  return e;
}

TZipSpecEntry BrokenDeflatedEntry(const std::string& name) {
  TZipSpecEntry e;
  e.Name = name;
  e.Method = 8;
  // The low three bits of 0x07 are all set: the final-block flag, then block type 3.
  e.Data = {0x07, 0x00, 0x00, 0x00};
  e.UncompressedSize = 100;
  return e;
}

// Although const, each call rewrites the mutable offsets and directory size, so they describe the
// latest archive only.
TBytes TZipBuilder::Build() const {
  TBytes out = Prefix;
  LocalOffsets.clear();
  for (const TZipSpecEntry& e : Entries) {
    LocalOffsets.push_back(static_cast<uint32_t>(out.size()));
    // The override changes only the size fields; Data is still written in full, so the next
    // entry's offset stays true.
    uint32_t csize = e.CompressedSizeOverride >= 0 ? static_cast<uint32_t>(e.CompressedSizeOverride)
                                                   : static_cast<uint32_t>(e.Data.size());
    Put32(out, 0x04034B50u);
    Put16(out, 20);
    Put16(out, e.Flags);
    Put16(out, e.Method);
    Put32(out, e.DosDateTime);
    Put32(out, (e.ZeroLocalSizes || e.ZeroLocalCrc) ? 0 : e.Crc);
    Put32(out, e.ZeroLocalSizes ? 0 : csize);
    Put32(out, e.ZeroLocalSizes ? 0 : e.UncompressedSize);
    Put16(out, static_cast<uint32_t>(e.Name.size()));
    Put16(out, static_cast<uint32_t>(e.LocalExtra.size()));
    PutText(out, e.Name);
    PutBytes(out, e.LocalExtra);
    PutBytes(out, e.Data);
    // The descriptor carries the real CRC and the size fields even when the local header has
    // zeros. It does not touch Flags, so a test that wants the matching flag bit sets it itself.
    if (e.Descriptor != TDescriptor::None) {
      if (e.Descriptor == TDescriptor::WithSignature) Put32(out, 0x08074B50u);
      Put32(out, e.Crc);
      Put32(out, csize);
      Put32(out, e.UncompressedSize);
    }
  }
  DirectoryOffset = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < Entries.size(); ++i) {
    const TZipSpecEntry& e = Entries[i];
    uint32_t csize = e.CompressedSizeOverride >= 0 ? static_cast<uint32_t>(e.CompressedSizeOverride)
                                                   : static_cast<uint32_t>(e.Data.size());
    Put32(out, 0x02014B50u);
    out.push_back(e.VersionMadeBy);
    out.push_back(e.HostSystem);
    Put16(out, 20);
    Put16(out, e.Flags);
    Put16(out, e.Method);
    Put32(out, e.DosDateTime);
    Put32(out, e.Crc);
    Put32(out, csize);
    Put32(out, e.UncompressedSize);
    Put16(out, static_cast<uint32_t>(e.Name.size()));
    Put16(out, static_cast<uint32_t>(e.Extra.size()));
    Put16(out, static_cast<uint32_t>(e.Comment.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, e.ExternalAttributes);
    // Relies on the first loop having pushed one offset per entry, in the same order.
    Put32(out, LocalOffsets[i]);
    PutText(out, e.Name);
    PutBytes(out, e.Extra);
    PutText(out, e.Comment);
  }
  // Measured before the end record is appended, so it covers the central headers alone.
  DirectorySize = static_cast<uint32_t>(out.size()) - DirectoryOffset;
  Put32(out, 0x06054B50u);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(Entries.size()));
  Put16(out, static_cast<uint32_t>(Entries.size()));
  Put32(out, DirectorySize);
  // The override goes only into the record; DirectoryOffset keeps the real position for the test
  // to compare with.
  Put32(out, DirectoryOffsetOverride >= 0 ? static_cast<uint32_t>(DirectoryOffsetOverride) : DirectoryOffset);
  Put16(out, static_cast<uint32_t>(ArchiveComment.size()));
  PutText(out, ArchiveComment);
  return out;
}
