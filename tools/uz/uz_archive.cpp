// Opening, judging and listing an archive for the uz commands (see uz_archive.h).
//
// Zip64 extended information extra field (header id 0x0001), as it follows a central record: the
// uncompressed size, the compressed size and the local header's offset, 8 bytes each, present
// only for the fields whose 32-bit value in the record is 0xFFFFFFFF, in that order (then a disk
// number, not read). Extra fields are a sequence of (16-bit id, 16-bit length, data).
//
// Zip64 end of central directory locator: 20 bytes right before the end record, signature
// 50 4B 06 07.
#include "tools/uz/uz_archive.h"

#include <cinttypes>
#include <cstdio>

#include "engine/engine_errors.h"
#include "platform/little_endian.h"
#include "platform/platform.h"
#include "tools/uz/uz_commands.h"

namespace {

constexpr uint32_t Zip64Saturated = 0xFFFFFFFFu;
constexpr uint16_t Zip64ExtraId = 0x0001;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50u;
constexpr uint32_t Zip64LocatorSize = 20;
constexpr uint32_t CentralSignature = 0x02014B50u;
constexpr uint32_t LocalHeaderSignature = 0x04034B50u;
constexpr uint32_t CentralRecordFixed = 46;

// Takes the deferred fields of entry from the Zip64 field in the extra bytes; marks the entry
// when one was taken. A field that the extra data does not hold keeps its 32-bit value.
void ApplyZip64Extra(const uint8_t* extra, uint32_t length, TUzEntry* entry) {
  for (uint32_t at = 0; at + 4 <= length;) {
    const uint32_t id = Get16(extra + at), size = Get16(extra + at + 2);
    const uint8_t* data = extra + at + 4;
    const uint32_t available = length - at - 4 < size ? length - at - 4 : size;
    at += 4 + size;
    if (id != Zip64ExtraId) continue;
    uint32_t used = 0;
    for (uint64_t* field : {&entry->UnpackedSize, &entry->PackedSize, &entry->HeaderOffset}) {
      if (*field != Zip64Saturated || used + 8 > available) continue;
      *field = Get64(data + used);
      used += 8;
      entry->Zip64 = true;
    }
    return;
  }
}

void CollectEntry(const TZipEntry& found, void* context) {
  auto* archive = static_cast<TUzArchive*>(context);
  TUzEntry entry{found.FileName,     found.FileDateTime, found.FileCrc,     found.PackedSize, found.UnpackedSize,
                 found.HeaderOffset, found.PackMethod,   found.PackFlags,   found.FileAttr,   false};
  if (entry.PackedSize == Zip64Saturated || entry.UnpackedSize == Zip64Saturated ||
      entry.HeaderOffset == Zip64Saturated) {
    uint32_t length = 0;
    const uint8_t* record = CurrentCentralRecord(found, &length);
    const uint32_t nameLength = Get16(record + 28), extraLength = Get16(record + 30);
    ApplyZip64Extra(record + CentralRecordFixed + nameLength, extraLength, &entry);
  }
  archive->Entries.push_back(std::move(entry));
}

bool WalkedEverything(uint64_t walked, uint16_t total) {
  if (total == 0xFFFF && walked >= 0xFFFF) return true;
  return (walked & 0xFFFF) == total;
}

// Reads count bytes at offset of the open file; false when they are not all there.
bool ReadAt(TPlatFile file, uint64_t offset, uint8_t* bytes, uint32_t count) {
  uint32_t got = 0;
  return PlatSeek(file, static_cast<int64_t>(offset)) == PlatOk && PlatRead(file, bytes, count, &got) == PlatOk &&
         got == count;
}

// Whether a central record begins where the directory would begin if its offsets counted from
// the end record's position less the directory's size: then the offsets leave out a prefix.
uint64_t FindUncountedPrefix(TPlatFile file, const TZipEndRecord& end) {
  if (end.DirectorySize > end.Position) return 0;
  const uint64_t start = end.Position - end.DirectorySize;
  if (start <= end.DirectoryOffset) return 0;
  uint8_t signature[4];
  if (!ReadAt(file, start, signature, sizeof signature) || Get32(signature) != CentralSignature) return 0;
  return start - end.DirectoryOffset;
}

// The archive's end record and the checks that need the open file. False after a message.
bool OpenArchive(TUzArchive* archive) {
  TPlatFile file = InvalidPlatFile;
  const uint32_t opened = PlatOpenRead(archive->Path.c_str(), &file);
  if (opened != PlatOk) {
    const uint32_t attributes = PlatGetAttributes(archive->Path.c_str());
    const bool folder = attributes != PlatInvalidAttributes && (attributes & PlatAttrDirectory);
    Complain(archive->Given, folder ? "is a folder" : StatusInWords(opened));
    return false;
  }
  // Closes the file on every path, also when the search block cannot be allocated.
  struct TCloser {
    TPlatFile File;
    ~TCloser() { (void)PlatClose(File); }
  } closer{file};
  const uint32_t sized = PlatFileSize(file, &archive->FileSize);
  if (sized != PlatOk) {
    Complain(archive->Given, StatusInWords(sized));
    return false;
  }
  const int found = FindEndRecord(file, archive->FileSize, &archive->End);
  if (found == 1) {
    // A file that begins like an archive but has no end record was most likely cut short.
    uint8_t start[4];
    const bool begunAsArchive = ReadAt(file, 0, start, sizeof start) && Get32(start) == LocalHeaderSignature;
    Complain(archive->Given, begunAsArchive ? "not a ZIP archive (no end record: cut short?)" : "not a ZIP archive");
    return false;
  }
  if (found != 0) {
    Complain(archive->Given, "cannot be read");
    return false;
  }
  uint8_t locator[Zip64LocatorSize];
  if (archive->End.Position >= Zip64LocatorSize &&
      ReadAt(file, archive->End.Position - Zip64LocatorSize, locator, sizeof locator) &&
      Get32(locator) == Zip64LocatorSignature) {
    Complain(archive->Given, "Zip64 is not supported");
    return false;
  }
  archive->UncountedPrefix = FindUncountedPrefix(file, archive->End);
  return true;
}

#if defined(_WIN32)
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
#endif

}  // namespace

std::string AbsoluteFolderPath(const std::string& given) {
#if defined(_WIN32)
  std::string path = given;
  const bool hasDrive = path.size() >= 2 && path[1] == ':';
  const bool rooted = !path.empty() && IsSeparator(path[0]);
  std::string out;
  if (rooted && path.size() >= 2 && IsSeparator(path[1])) {
    out = "\\\\";  // a network path
    path = path.substr(2);
  } else if (!hasDrive) {
    char current[1024];
    if (!PlatCurrentFolder(current, sizeof current)) return "";
    // "\x" is on the current drive; "x" below the current folder.
    path = (rooted ? std::string(current, 2) : std::string(current)) + path;
  }
  // One "\" between components; empty and "." components dropped.
  std::string component;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (!component.empty() && component != ".") out += component + "\\";
      component.clear();
    } else {
      component += path[i];
    }
  }
  return out;
#else
  if (!given.empty() && given[0] == '/') return given + "/";
  char current[4096];
  if (!PlatCurrentFolder(current, sizeof current)) return "";
  return std::string(current) + given + "/";
#endif
}

std::string EngineArchivePath(const char* given) {
  std::string folder = AbsoluteFolderPath(given);
  if (folder.empty()) return "";
  folder.pop_back();
#if defined(_WIN32)
  return folder;
#else
  // The archive's folder becomes a drive of its own, so that a path of any length fits.
  const size_t cut = folder.rfind('/');
  PlatMapDrive('Y', folder.substr(0, cut).c_str());
  return "Y:\\" + folder.substr(cut + 1);
#endif
}

bool ReadArchive(const char* given, TUzArchive* archive) {
  archive->Given = given;
  archive->Path = EngineArchivePath(given);
  if (archive->Path.empty()) {
    Complain(given, "the current folder cannot be read");
    return false;
  }
  try {
    if (!OpenArchive(archive)) return false;
    int stop = 0;
    const uint32_t walked = WalkCentralDirectory(archive->Path.c_str(), CollectEntry, archive, &stop);
    if (stop == -1) {
      Complain(given, "cannot be read");
      return false;
    }
    archive->Complete = WalkedEverything(walked, archive->End.TotalEntries);
  } catch (const EOutOfMemory&) {
    Complain(given, "out of memory");
    return false;
  }
  return true;
}

int JudgeCompleteness(const TUzArchive& archive) {
  if (archive.Complete) return 0;
  std::string reason = "damaged directory (" + std::to_string(archive.Entries.size()) + " of " +
                       CountOf(archive.End.TotalEntries, "entry", "entries") + " listed)";
  if (archive.UncountedPrefix != 0)
    reason += ": its offsets do not count the " + CountOf(archive.UncountedPrefix, "byte", "bytes") +
              " before the archive";
  Complain(archive.Given, reason);
  return 1;
}

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F in UTF-8: C2 80 to C2 9F.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c >= 0x20 && c != 0x7F && !c1) {
      out += static_cast<char>(c);
      continue;
    }
    char escaped[16];
    if (c1) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X\\x%02X", c, static_cast<unsigned char>(text[++i]));
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    }
    out += escaped;
  }
  return out;
}

const char* UzProgramName = "uz";

void Complain(const std::string& subject, const std::string& reason) {
  std::fflush(stdout);  // the lines before it come first
  std::fprintf(stderr, "%s: %s: %s\n", UzProgramName, Printable(subject).c_str(), reason.c_str());
}

std::string StatusInWords(uint32_t status) {
  switch (status) {
    case ErrFileNotFound: case ErrPathNotFound: return "no such file";
    case ErrAccessDenied: case ErrSharingViolation: return "access denied";
    case ErrFilenameTooLong: return "name too long";
    case ErrDiskFull: return "disk full";
    case ErrDirectoryName: return "is not a folder";
    case ErrNotEnoughMemory: return "out of memory";
    case ErrTooManyOpenFiles: return "too many open files";
    default: return "error " + std::to_string(status);
  }
}

std::string CountOf(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

int UzUsage(const char* line) {
  std::fprintf(stderr, "usage: %s\n", line);
  return UzExitUsage;
}

bool UzFlushOutput() {
  static bool reported = false;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  if (!reported) Complain("standard output", "cannot be written");
  reported = true;
  return false;
}
