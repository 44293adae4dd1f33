// A 32-bit PE image as mksetup reads and rewrites it: the headers, the section table and the
// resource tree, taken from the file's bytes alone (no system loader), so that the same code runs
// on Linux and on Win32.
//
// Layout read: the DOS header's e_lfanew (offset 0x3C) leads to "PE\0\0", the 20-byte file header
// (machine, section count, optional header size) and the optional header (magic 0x10B for PE32),
// whose data directories (8 bytes each: address, size) follow its 96 fixed bytes; the section table
// (40 bytes per section) follows the optional header. Directory 2 is the resource tree (an RVA),
// directory 4 the certificate table (a file offset, not an RVA).
//
// The resource tree has three levels (type, name, language). A directory is 16 bytes (counts of
// named and of numbered entries at 12 and 14) followed by 8-byte entries (name or id; offset of a
// subdirectory with the high bit set, or of a 16-byte data entry: RVA, size, code page). Names are
// a 16-bit length and that many UTF-16 units; offsets count from the tree's start.
//
// Every field is hostile: each offset and length is checked against the file before it is used,
// and a tree may not nest deeper than its three levels or point back into itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

struct TPeSection {
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t RawSize;
  uint32_t RawOffset;
  uint32_t Characteristics;
};

struct TPeImage {
  uint32_t FileHeaderOffset = 0;      // the 20-byte file header, right after "PE\0\0"
  uint32_t OptionalHeaderOffset = 0;
  uint32_t SectionTableOffset = 0;
  uint16_t Subsystem = 0;
  uint32_t FileAlignment = 0;
  uint32_t SectionAlignment = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t DirectoryCount = 0;
  std::vector<TPeSection> Sections;
  // Where the image's bytes end in the file: the end of the last section's raw data, or of the
  // headers. Anything after it (a certificate table, appended data) is no part of the image.
  uint32_t ImageEnd = 0;
};

// A resource's type or name: a string (Named) or a 16-bit id.
struct TResourceKey {
  bool Named = false;
  uint16_t Id = 0;
  std::u16string Name;
  bool operator==(const TResourceKey& other) const {
    return Named == other.Named && (Named ? Name == other.Name : Id == other.Id);
  }
  static TResourceKey OfId(uint16_t id) { return TResourceKey{false, id, {}}; }
  static TResourceKey OfName(const char* ascii);
};

struct TResource {
  TResourceKey Type;
  TResourceKey Name;
  uint16_t Language = 0;
  uint32_t CodePage = 0;
  TBytes Data;
  // When set, the resource's bytes are these instead of Data (a large payload is not copied).
  const TBytes* External = nullptr;
  const TBytes& Bytes() const { return External ? *External : Data; }
};

// Resource types of Win32 that mksetup handles.
constexpr uint16_t RtIcon = 3;
constexpr uint16_t RtGroupIcon = 14;
constexpr uint16_t RtVersion = 16;
constexpr uint16_t RtManifest = 24;
constexpr uint16_t LanguageNeutral = 0;

// Reads the headers and the section table. False with a reason in *error when the bytes are no
// 32-bit x86 PE image or a header or section lies outside them.
[[nodiscard]] bool ReadPeImage(const TBytes& file, TPeImage* image, std::string* error);

// The file offset of count bytes at rva, when they lie wholly inside one section's raw data.
[[nodiscard]] bool RvaToOffset(const TPeImage& image, uint32_t rva, uint32_t count, uint32_t* offset);

// Every resource of the image, in the order of the tree. False with a reason when the tree is
// damaged.
[[nodiscard]] bool ReadResources(const TBytes& file, const TPeImage& image, std::vector<TResource>* resources,
                                 std::string* error);

// Appends the tree of the resources to *out as it would stand at sectionRva: directories sorted as
// the loader searches them (named entries first, by name, then numbered ones, by id). Returns the
// tree's size.
uint64_t WriteResourceTree(const std::vector<TResource>& resources, uint32_t sectionRva, TBytes* out);

// The image with its resources replaced: the certificate table and anything else after the image
// dropped and the security directory cleared, the tree written into a new last section ".rsrc"
// (the old resource bytes stay where they are, unreferenced), the section count, the sizes of the
// image and of its initialised data, the resource directory and the checksum set. False with a
// reason when the headers have no room for one more section or the image would pass 4 GiB.
[[nodiscard]] bool ReplaceResources(const TBytes& file, const TPeImage& image, const std::vector<TResource>& resources,
                                    TBytes* out, std::string* error);

// The PE checksum of the file, its own field (at optional header + 64) counted as zero.
[[nodiscard]] uint32_t PeChecksum(const TBytes& file, uint32_t checksumOffset);
