// Reading a PE image's headers and resource tree, and writing a new tree into a new last section
// (see pe_image.h for the layouts).
#include "packer/pe_image.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/little_endian.h"

namespace {

// Parses a 32-bit PE image and appends a rebuilt resource section to a copy of it. ReadPeImage
// comes first: it checks the headers and fills the TPeImage whose offsets, alignments and section
// list the other functions rely on. ReadResources flattens the three-level resource tree into a
// list, and ReplaceResources turns a list back into a tree through WriteResourceTree, adds its
// section header and renews the checksum. The TPeImage must come from the same file bytes that are
// passed with it, since its offsets index them directly.
constexpr uint16_t MachineI386 = 0x014C;
constexpr uint16_t Pe32Magic = 0x010B;
constexpr uint32_t FileHeaderSize = 20;
constexpr uint32_t OptionalFixedSize = 96;     // PE32 optional header before its directories
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t DirectoryEntrySize = 8;
// Index into the data directories, whose entries are an address and a size of 4 bytes each: the
// resource entry lies 96 + 8 * 2 = 112 bytes into the optional header.
constexpr uint32_t ResourceDirectory = 2;
constexpr uint32_t SecurityDirectory = 4;
constexpr uint32_t ResourceDirSize = 16;
constexpr uint32_t ResourceEntrySize = 8;
constexpr uint32_t ResourceDataSize = 16;
// In the first field of a resource entry this bit marks the offset of a name instead of an id; in
// the second, a subdirectory instead of a data entry.
constexpr uint32_t HighBit = 0x80000000u;
// A launcher carries a handful of resources; this bounds the walk of a hostile tree.
constexpr uint32_t MaxResourceVisits = 4096;
// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ
constexpr uint32_t ResourceSectionCharacteristics = 0x40000040u;

// Optional header fields (offsets from its start).
constexpr uint32_t OptSizeOfInitializedData = 8;
constexpr uint32_t OptSectionAlignment = 32;
constexpr uint32_t OptFileAlignment = 36;
constexpr uint32_t OptSizeOfImage = 56;
constexpr uint32_t OptSizeOfHeaders = 60;
constexpr uint32_t OptCheckSum = 64;
constexpr uint32_t OptSubsystem = 68;
constexpr uint32_t OptDirectoryCount = 92;

// The leading :: reaches the pointer versions outside this namespace; unqualified, the lookup
// would stop at the overloads here. Nothing is checked in these helpers, so the caller must have
// shown that the bytes exist.
uint32_t Get16(const TBytes& b, uint32_t at) { return ::Get16(&b[at]); }
uint32_t Get32(const TBytes& b, uint32_t at) { return ::Get32(&b[at]); }
void Put16(TBytes& b, uint32_t at, uint32_t v) { ::Put16(&b[at], v); }
void Put32(TBytes& b, uint32_t at, uint32_t v) { ::Put32(&b[at], v); }
void Put16(uint8_t* b, uint32_t at, uint32_t v) { ::Put16(b + at, v); }
void Put32(uint8_t* b, uint32_t at, uint32_t v) { ::Put32(b + at, v); }

// Whether count bytes at offset lie inside the file, without overflow.
bool Within(const TBytes& b, uint64_t offset, uint64_t count) { return offset <= b.size() && count <= b.size() - offset; }

// A power of two shares no bit with its predecessor: 0x200 & 0x1FF is 0, while 0x300 & 0x2FF is
// 0x200. Zero is excluded separately because it would pass the bit test and later divide by zero
// in AlignUp.
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The division drops the remainder: 0x1234 at alignment 0x200 gives 0x1433 / 0x200 = 10, hence
// 0x1400. The 64-bit result lets callers compare it with the 32-bit limit before narrowing.
uint64_t AlignUp(uint64_t v, uint32_t alignment) { return (v + alignment - 1) / alignment * alignment; }

// The loader finds named entries by a binary search over names compared unit by unit.
bool KeyLess(const TResourceKey& a, const TResourceKey& b) {
  // Named keys sort before numbered ones, the order in which a directory header counts its
  // entries.
  if (a.Named != b.Named) return a.Named;
  return a.Named ? a.Name < b.Name : a.Id < b.Id;
}

// Walks the tree depth first and appends one TResource for each data entry. After a failure Out
// still holds the resources read before it, so a caller must look at the result first.
struct TTreeReader {
  const TBytes& File;
  const TPeImage& Image;
  uint32_t Base;       // file offset of the tree
  // Tree offsets are tested as "offset > Limit, or Limit - offset too small", in that order, so
  // that the unsigned subtraction cannot wrap.
  uint32_t Limit;      // bytes of the section from the tree's start
  std::vector<TResource>* Out;
  std::string* Error;
  // Entries visited so far: directories may share subdirectories, so the walk is bounded by its
  // visits, not by the tree's size.
  uint32_t Visits = 0;

  // Returning false lets a check report and leave in one expression.
  bool Fail(const char* reason) {
    *Error = reason;
    return false;
  }

  // An entry's first field is either a 16-bit id or, with the high bit set, the offset of a
  // counted UTF-16 name without a terminator.
  bool ReadKey(uint32_t nameField, TResourceKey* key) {
    if (!(nameField & HighBit)) {
      *key = TResourceKey::OfId(static_cast<uint16_t>(nameField));
      return nameField <= 0xFFFF || Fail("a resource id does not fit 16 bits");
    }
    const uint32_t at = nameField & ~HighBit;
    if (at > Limit || Limit - at < 2) return Fail("a resource name lies outside the resource section");
    const uint32_t length = Get16(File, Base + at);
    // The length counts 16-bit units, not bytes: a name of 3 units takes 2 + 2 * 3 = 8 bytes with
    // its count.
    if (Limit - at - 2 < 2 * length) return Fail("a resource name lies outside the resource section");
    key->Named = true;
    key->Name.clear();
    for (uint32_t i = 0; i < length; ++i) key->Name.push_back(static_cast<char16_t>(Get16(File, Base + at + 2 + 2 * i)));
    return true;
  }

  // Reads the directory at offset, which stands at level (0 type, 1 name, 2 language).
  bool ReadDirectory(uint32_t offset, int level, TResource* partial) {
    if (offset > Limit || Limit - offset < ResourceDirSize) return Fail("a resource directory lies outside the resource section");
    // The named and the numbered entries are counted separately but stand in one array, so the sum
    // covers both.
    const uint32_t count = Get16(File, Base + offset + 12) + Get16(File, Base + offset + 14);
    // Dividing the room left gives the number of entries that fit: with a Limit of 1008 and the
    // directory at 0, (1008 - 16) / 8 = 124.
    if ((Limit - offset - ResourceDirSize) / ResourceEntrySize < count)
      return Fail("a resource directory lies outside the resource section");
    for (uint32_t i = 0; i < count; ++i) {
      // The count is shared by the whole walk, not restarted for each directory; the 4097th entry
      // is refused.
      if (++Visits > MaxResourceVisits) return Fail("the resource tree has too many entries");
      const uint32_t entry = Base + offset + ResourceDirSize + ResourceEntrySize * i;
      const uint32_t nameField = Get32(File, entry), target = Get32(File, entry + 4);
      // Each entry starts from a fresh copy of what the levels above have filled in, so that one
      // entry's key does not leak into the next.
      TResource resource = *partial;
      if (level == 0 && !ReadKey(nameField, &resource.Type)) return false;
      if (level == 1 && !ReadKey(nameField, &resource.Name)) return false;
      if (level == 2) {
        // This also refuses a named language, since the high bit alone makes the field larger than
        // 0xFFFF.
        if (nameField > 0xFFFF) return Fail("a resource language is no 16-bit id");
        resource.Language = static_cast<uint16_t>(nameField);
      }
      // The levels are fixed: subdirectories above the language, data entries at it. A tree
      // that nests otherwise, or loops, is refused here.
      if ((target & HighBit) != 0) {
        if (level == 2) return Fail("the resource tree nests deeper than type, name and language");
        if (!ReadDirectory(target & ~HighBit, level + 1, &resource)) return false;
        continue;
      }
      if (level != 2) return Fail("the resource tree has data above the language level");
      if (target > Limit || Limit - target < ResourceDataSize) return Fail("a resource data entry lies outside the resource section");
      // The data entry itself is found by its offset from the tree's start, but the data it
      // describes is given as an address in the image and has to be translated.
      const uint32_t rva = Get32(File, Base + target), size = Get32(File, Base + target + 4);
      resource.CodePage = Get32(File, Base + target + 8);
      uint32_t at = 0;
      // An empty datum may carry any address: it is not looked up, and at stays 0 for an empty
      // range.
      if (size != 0 && !RvaToOffset(Image, rva, size, &at)) return Fail("a resource's data lies outside the image");
      // The range lies inside the file because RvaToOffset keeps it within a section's raw data,
      // which ReadPeImage has checked against the file's size.
      resource.Data.assign(File.begin() + at, File.begin() + at + size);
      Out->push_back(std::move(resource));
    }
    return true;
  }
};

}  // namespace

TResourceKey TResourceKey::OfName(const char* ascii) {
  TResourceKey key;
  key.Named = true;
  // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended: 0xE9
  // becomes 0x00E9, not 0xFFE9.
  for (; *ascii; ++ascii) key.Name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*ascii)));
  return key;
}

// Checks each header before reading the fields in it, so the order of the steps matters. On
// failure the image may be partly filled and only the error text is meaningful.
bool ReadPeImage(const TBytes& file, TPeImage* image, std::string* error) {
  *image = TPeImage{};
  // 0x40 bytes cover the DOS header up to and including the field at 0x3C, which holds the offset
  // of the PE signature.
  if (!Within(file, 0, 0x40) || file[0] != 'M' || file[1] != 'Z') {
    *error = "not a Windows program (no MZ header)";
    return false;
  }
  const uint32_t pe = Get32(file, 0x3C);
  if (!Within(file, pe, 4 + FileHeaderSize) || std::memcmp(&file[pe], "PE\0\0", 4) != 0) {
    *error = "not a Windows program (no PE header)";
    return false;
  }
  image->FileHeaderOffset = pe + 4;
  const uint32_t machine = Get16(file, pe + 4), sectionCount = Get16(file, pe + 6);
  const uint32_t optionalSize = Get16(file, pe + 20);
  if (machine != MachineI386) {
    *error = "not a 32-bit x86 program";
    return false;
  }
  image->OptionalHeaderOffset = pe + 4 + FileHeaderSize;
  const uint32_t opt = image->OptionalHeaderOffset;
  // The size test comes first: at least 96 bytes inside the file make all the fixed fields read
  // below available.
  if (optionalSize < OptionalFixedSize || !Within(file, opt, optionalSize) || Get16(file, opt) != Pe32Magic) {
    *error = "not a 32-bit PE image";
    return false;
  }
  image->Subsystem = static_cast<uint16_t>(Get16(file, opt + OptSubsystem));
  image->SectionAlignment = Get32(file, opt + OptSectionAlignment);
  image->FileAlignment = Get32(file, opt + OptFileAlignment);
  image->SizeOfHeaders = Get32(file, opt + OptSizeOfHeaders);
  image->DirectoryCount = Get32(file, opt + OptDirectoryCount);
  // An optional header of 224 bytes has room for (224 - 96) / 8 = 16 directories. At least five
  // are required, because ReplaceResources writes the resource and the security entries without
  // testing for them.
  if (image->DirectoryCount > (optionalSize - OptionalFixedSize) / DirectoryEntrySize ||
      image->DirectoryCount <= SecurityDirectory) {
    *error = "the PE header's data directories are damaged";
    return false;
  }
  if (!IsPowerOfTwo(image->FileAlignment) || !IsPowerOfTwo(image->SectionAlignment) ||
      image->FileAlignment > image->SectionAlignment || image->SizeOfHeaders > file.size()) {
    *error = "the PE header's alignments or sizes are damaged";
    return false;
  }
  // The section table starts after the optional header's stated size, not after its fixed part and
  // the directories counted above.
  image->SectionTableOffset = opt + optionalSize;
  if (!Within(file, image->SectionTableOffset, static_cast<uint64_t>(sectionCount) * SectionHeaderSize)) {
    *error = "the section table lies outside the file";
    return false;
  }
  // The end starts at the headers, so that an image whose sections have no raw data still keeps
  // them.
  uint64_t end = image->SizeOfHeaders;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint32_t at = image->SectionTableOffset + SectionHeaderSize * i;
    TPeSection s;
    std::memcpy(s.Name, &file[at], sizeof s.Name);
    s.VirtualSize = Get32(file, at + 8);
    s.VirtualAddress = Get32(file, at + 12);
    s.RawSize = Get32(file, at + 16);
    s.RawOffset = Get32(file, at + 20);
    s.Characteristics = Get32(file, at + 36);
    if (s.RawSize != 0 && !Within(file, s.RawOffset, s.RawSize)) {
      *error = "a section's data lies outside the file";
      return false;
    }
    // Sections need not stand in file order, so the furthest end is kept rather than the last. A
    // section without raw data has no say, whatever its offset field holds.
    if (s.RawSize != 0) end = std::max<uint64_t>(end, static_cast<uint64_t>(s.RawOffset) + s.RawSize);
    image->Sections.push_back(s);
  }
  image->ImageEnd = static_cast<uint32_t>(end);
  return true;
}

// Translates an address range into a file offset. With a section at address 0x3000 whose 0x400 raw
// bytes start at 0x1200, address 0x3010 becomes 0x1210. The whole range must lie in one section's
// raw data: what exists only in memory has no file offset. When nothing matches, offset is left
// untouched.
bool RvaToOffset(const TPeImage& image, uint32_t rva, uint32_t count, uint32_t* offset) {
  for (const TPeSection& s : image.Sections) {
    if (rva < s.VirtualAddress) continue;
    // Held in 64 bits so that adding count cannot wrap and let an oversized range pass.
    const uint64_t into = rva - s.VirtualAddress;
    if (into + count > s.RawSize || into + count > std::max(s.VirtualSize, s.RawSize)) continue;
    *offset = s.RawOffset + static_cast<uint32_t>(into);
    return true;
  }
  return false;
}

bool ReadResources(const TBytes& file, const TPeImage& image, std::vector<TResource>* resources, std::string* error) {
  resources->clear();
  const uint32_t dir = image.OptionalHeaderOffset + OptionalFixedSize + DirectoryEntrySize * ResourceDirectory;
  const uint32_t rva = Get32(file, dir);
  // A program without a resource directory is no error: the list stays empty.
  if (rva == 0) return true;
  uint32_t base = 0;
  if (!RvaToOffset(image, rva, ResourceDirSize, &base)) {
    *error = "the resource tree lies outside the image";
    return false;
  }
  // The tree and everything it names by offset lie in the rest of its section.
  uint32_t limit = 0;
  // The limit runs from the tree to the end of the section's raw data: for a base of 0x1210 in raw
  // data from 0x1200 to 0x1600 it is 0x3F0.
  for (const TPeSection& s : image.Sections)
    if (base >= s.RawOffset && base - s.RawOffset < s.RawSize) limit = s.RawOffset + s.RawSize - base;
  TTreeReader reader{file, image, base, limit, resources, error};
  TResource root;
  // Three levels deep at most, so the recursion is bounded; a loop is caught by the level check.
  return reader.ReadDirectory(0, 0, &root);
}

// Appends the tree to out and returns its exact size, with no padding after the last datum. A
// first pass adds up the sizes of the parts, a second fills them through one cursor for each part,
// so both must agree on every size. An empty list still gives a root directory of 16 bytes.
uint64_t WriteResourceTree(const std::vector<TResource>& resources, uint32_t sectionRva, TBytes* out) {
  // Group the resources by type, then name, each level sorted as the loader searches it.
  std::vector<const TResource*> sorted;
  for (const TResource& r : resources) sorted.push_back(&r);
  // Resources equal in type, name and language are not merged: each gets its own entry, and the
  // stable sort keeps them in the order given.
  std::stable_sort(sorted.begin(), sorted.end(), [](const TResource* a, const TResource* b) {
    if (!(a->Type == b->Type)) return KeyLess(a->Type, b->Type);
    if (!(a->Name == b->Name)) return KeyLess(a->Name, b->Name);
    return a->Language < b->Language;
  });
  struct TNameGroup {
    const TResourceKey* Name;
    std::vector<const TResource*> Languages;
  };
  struct TTypeGroup {
    const TResourceKey* Type;
    std::vector<TNameGroup> Names;
  };
  std::vector<TTypeGroup> types;
  // Sorting has made equal keys neighbours, so comparing with the last group is enough. The groups
  // point into resources, which must stay unchanged until the tree is written.
  for (const TResource* r : sorted) {
    if (types.empty() || !(*types.back().Type == r->Type)) types.push_back({&r->Type, {}});
    auto& names = types.back().Names;
    if (names.empty() || !(*names.back().Name == r->Name)) names.push_back({&r->Name, {}});
    names.back().Languages.push_back(r);
  }

  // Layout: every directory (root, types, names), then the name strings, then the data entries,
  // then the data, each datum 8-aligned.
  uint32_t dirBytes = ResourceDirSize + ResourceEntrySize * static_cast<uint32_t>(types.size());
  uint32_t stringBytes = 0;
  auto keyBytes = [](const TResourceKey& k) { return k.Named ? 2 + 2 * static_cast<uint32_t>(k.Name.size()) : 0u; };
  for (const auto& t : types) {
    dirBytes += ResourceDirSize + ResourceEntrySize * static_cast<uint32_t>(t.Names.size());
    stringBytes += keyBytes(*t.Type);
    for (const auto& n : t.Names) {
      dirBytes += ResourceDirSize + ResourceEntrySize * static_cast<uint32_t>(n.Languages.size());
      stringBytes += keyBytes(*n.Name);
    }
  }
  // One resource with type name "ZIP", a numbered name and one language has three directories of
  // 24 bytes, so its string starts at 72, its data entry at 80 and its data at 96.
  const uint32_t stringsAt = dirBytes;
  const uint32_t entriesAt = static_cast<uint32_t>(AlignUp(stringsAt + stringBytes, 8));
  const uint32_t dataAt = entriesAt + ResourceDataSize * static_cast<uint32_t>(sorted.size());
  uint64_t total = dataAt;
  for (const TResource* r : sorted) total = AlignUp(total, 8) + r->Bytes().size();
  const size_t base = out->size();
  out->resize(base + total, 0);
  // Taken only after the resize, which may move the buffer; out must not grow again while this
  // pointer is in use.
  uint8_t* const tree = out->data() + base;

  uint32_t nextDir = 0, nextString = stringsAt, nextEntry = entriesAt;
  uint64_t nextData = dataAt;
  auto writeKey = [&](const TResourceKey& k) -> uint32_t {
    if (!k.Named) return k.Id;
    const uint32_t at = nextString;
    Put16(tree + at, 0, static_cast<uint32_t>(k.Name.size()));
    for (size_t i = 0; i < k.Name.size(); ++i) Put16(tree + at, 2 + 2 * static_cast<uint32_t>(i), k.Name[i]);
    nextString += keyBytes(k);
    return at | HighBit;
  };
  // A directory header with its entry count; returns the offset of its first entry.
  auto beginDirectory = [&](uint32_t named, uint32_t numbered) {
    const uint32_t at = nextDir;
    Put16(tree + at, 12, named);
    Put16(tree + at, 14, numbered);
    // Room for all entries is set aside at once, so the directories below follow the complete
    // entry array.
    nextDir += ResourceDirSize + ResourceEntrySize * (named + numbered);
    return at + ResourceDirSize;
  };
  auto countNamed = [](const auto& items, auto key) {
    uint32_t named = 0;
    for (const auto& item : items) named += key(item).Named ? 1 : 0;
    return named;
  };

  const uint32_t typeNamed = countNamed(types, [](const TTypeGroup& t) -> const TResourceKey& { return *t.Type; });
  uint32_t typeEntry = beginDirectory(typeNamed, static_cast<uint32_t>(types.size()) - typeNamed);
  for (const auto& t : types) {
    Put32(tree + typeEntry, 0, writeKey(*t.Type));
    // The offset is stored before beginDirectory runs for the child, because that call moves
    // nextDir past it.
    Put32(tree + typeEntry, 4, nextDir | HighBit);
    typeEntry += ResourceEntrySize;
    const uint32_t nameNamed = countNamed(t.Names, [](const TNameGroup& n) -> const TResourceKey& { return *n.Name; });
    uint32_t nameEntry = beginDirectory(nameNamed, static_cast<uint32_t>(t.Names.size()) - nameNamed);
    for (const auto& n : t.Names) {
      Put32(tree + nameEntry, 0, writeKey(*n.Name));
      Put32(tree + nameEntry, 4, nextDir | HighBit);
      nameEntry += ResourceEntrySize;
      uint32_t languageEntry = beginDirectory(0, static_cast<uint32_t>(n.Languages.size()));
      for (const TResource* r : n.Languages) {
        const TBytes& bytes = r->Bytes();
        Put32(tree + languageEntry, 0, r->Language);
        // With the high bit clear the offset means a data entry, which ends the descent.
        Put32(tree + languageEntry, 4, nextEntry);
        languageEntry += ResourceEntrySize;
        nextData = AlignUp(nextData, 8);
        // Unlike the offsets in the tree, this is an address in the image: data at 96 in a section
        // at 0x5000 is entered as 0x5060.
        Put32(tree + nextEntry, 0, sectionRva + static_cast<uint32_t>(nextData));
        Put32(tree + nextEntry, 4, static_cast<uint32_t>(bytes.size()));
        Put32(tree + nextEntry, 8, r->CodePage);
        nextEntry += ResourceDataSize;
        std::copy(bytes.begin(), bytes.end(), tree + nextData);
        nextData += bytes.size();
      }
    }
  }
  return total;
}

// Adds the file up as little-endian 16-bit words with the carries folded in, then adds the file's
// length. The two words of the checksum field are left out, so the old value does not affect the
// result.
uint32_t PeChecksum(const TBytes& file, uint32_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    if (i == checksumOffset || i == checksumOffset + 2) continue;
    uint32_t word = file[i];
    // The last byte of a file of odd length counts as a word with a zero high byte.
    if (i + 1 < file.size()) word |= static_cast<uint32_t>(file[i + 1]) << 8;
    sum += word;
    // Folds the carry back in: 0xFFFF + 2 = 0x10001 becomes 1 + 1 = 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + file.size());
}

// Leaves the existing sections where they are and points the resource directory at a new section
// behind them; an old tree stays in the file unreferenced. The out buffer must not be file itself,
// since it is cleared before file is copied.
bool ReplaceResources(const TBytes& file, const TPeImage& image, const std::vector<TResource>& resources, TBytes* out,
                      std::string* error) {
  const uint32_t opt = image.OptionalHeaderOffset;
  const uint32_t newHeader = image.SectionTableOffset + SectionHeaderSize * static_cast<uint32_t>(image.Sections.size());
  uint32_t firstRaw = image.SizeOfHeaders;
  uint64_t virtualEnd = AlignUp(image.SizeOfHeaders, image.SectionAlignment);
  for (const TPeSection& s : image.Sections) {
    if (s.RawSize != 0) firstRaw = std::min(firstRaw, s.RawOffset);
    // Either size may be the larger: memory beyond the raw data, or raw data padded beyond the
    // memory size.
    virtualEnd = std::max<uint64_t>(virtualEnd, static_cast<uint64_t>(s.VirtualAddress) + std::max(s.VirtualSize, s.RawSize));
  }
  // The new header must end before the first raw data and within the stated headers. A table at
  // 0x178 with three sections would grow to 0x178 + 4 * 40 = 0x218, too much for headers of 0x200
  // bytes.
  if (newHeader + SectionHeaderSize > firstRaw || newHeader + SectionHeaderSize > image.SizeOfHeaders) {
    *error = "the program's headers have no room for another section";
    return false;
  }
  // If the last section ends at 0x4234 and the alignment is 0x1000, the new one starts at 0x5000.
  const uint64_t sectionRva = AlignUp(virtualEnd, image.SectionAlignment);
  const uint64_t rawAt = AlignUp(image.ImageEnd, image.FileAlignment);
  if (sectionRva > 0xFFFFFFFFu) {
    *error = "the program's image is too large";
    return false;
  }
  // The tree's size first, to refuse a program that would not fit before anything is copied.
  uint64_t treeSize = 0;
  {
    std::vector<TResource> shapes;
    for (const TResource& r : resources) {
      TResource shape = r;
      shape.Data.clear();
      shape.External = nullptr;
      shapes.push_back(std::move(shape));
    }
    TBytes directories;
    // Without their data the resources yield just the directories, names and data entries.
    treeSize = WriteResourceTree(shapes, 0, &directories);
    // Rounding up every datum, the last included, makes this an upper bound: data of 5 and 3 bytes
    // count as 16 here but take 11 when written.
    for (const TResource& r : resources) treeSize += AlignUp(r.Bytes().size(), 8);
  }
  // Holding both ends below 4 GiB lets the offsets, addresses and sizes be narrowed to 32 bits
  // further down.
  if (rawAt + AlignUp(treeSize, image.FileAlignment) > 0xFFFFFFFFu ||
      sectionRva + AlignUp(treeSize, image.SectionAlignment) > 0xFFFFFFFFu) {
    *error = "the program would be too large";
    return false;
  }

  // The image as it is, up to its end: a certificate table or appended bytes are not kept, and
  // the bytes up to the new section's alignment are zero.
  out->clear();
  out->reserve(rawAt + AlignUp(treeSize, image.FileAlignment));
  out->assign(file.begin(), file.begin() + image.ImageEnd);
  out->resize(rawAt, 0);
  const uint64_t written = WriteResourceTree(resources, static_cast<uint32_t>(sectionRva), out);
  const uint64_t rawSize = AlignUp(written, image.FileAlignment);
  const uint64_t imageSize = AlignUp(sectionRva + written, image.SectionAlignment);
  out->resize(rawAt + rawSize, 0);

  TBytes& o = *out;
  // The slot may hold leftover bytes; clearing it also zeroes the header fields that are not set
  // below.
  std::memset(&o[newHeader], 0, SectionHeaderSize);
  std::memcpy(&o[newHeader], ".rsrc\0\0\0", 8);
  // The memory size is the exact tree, while the raw size is rounded up to the file alignment.
  Put32(o, newHeader + 8, static_cast<uint32_t>(written));
  Put32(o, newHeader + 12, static_cast<uint32_t>(sectionRva));
  Put32(o, newHeader + 16, static_cast<uint32_t>(rawSize));
  Put32(o, newHeader + 20, static_cast<uint32_t>(rawAt));
  Put32(o, newHeader + 36, ResourceSectionCharacteristics);
  Put16(o, image.FileHeaderOffset + 2, static_cast<uint32_t>(image.Sections.size() + 1));
  Put32(o, opt + OptSizeOfInitializedData, Get32(o, opt + OptSizeOfInitializedData) + static_cast<uint32_t>(rawSize));
  Put32(o, opt + OptSizeOfImage, static_cast<uint32_t>(imageSize));
  const uint32_t dirs = opt + OptionalFixedSize;
  Put32(o, dirs + DirectoryEntrySize * ResourceDirectory, static_cast<uint32_t>(sectionRva));
  Put32(o, dirs + DirectoryEntrySize * ResourceDirectory + 4, static_cast<uint32_t>(written));
  // The security entry could otherwise point at bytes that were not copied or that now belong to
  // the new section.
  Put32(o, dirs + DirectoryEntrySize * SecurityDirectory, 0);
  Put32(o, dirs + DirectoryEntrySize * SecurityDirectory + 4, 0);
  // Must stay the last write, because the sum covers the headers and the tree as they finally
  // stand.
  Put32(o, opt + OptCheckSum, PeChecksum(o, opt + OptCheckSum));
  return true;
}
