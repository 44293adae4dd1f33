// Archive recognition. Reads at most 10 bytes at the start of the file and, for an "MZ" file,
// 10 more where its DOS image ends. DOS header fields used (unsigned 16-bit, little-endian):
//   2 bytes used on the last 512-byte page (0: the last page is full)
//   4 number of 512-byte pages, the last one included
// A plain archive begins with a local file header ("PK", 3, 4); a self-extractor has one at the
// image's end or one byte after it.
#include "catalogue/archive_recognition.h"

#include <cstring>

#include "platform/little_endian.h"

namespace {

constexpr size_t PathMax = 259;
constexpr uint32_t HeaderBytes = 10;
constexpr uint32_t DosPageSize = 512;
constexpr uint8_t LocalHeaderSignature[4] = {0x50, 0x4B, 0x03, 0x04};  // "PK" 3 4
static_assert(sizeof LocalHeaderSignature == 4);

bool HasLocalSignature(const uint8_t* p) { return std::memcmp(p, LocalHeaderSignature, 4) == 0; }

}  // namespace

bool IsZipArchive(const char* path) {
  if (!std::strchr(path, '.')) return false;
  const size_t length = std::strlen(path);
  if (length > PathMax) return false;
  char copy[PathMax + 1];
  std::memcpy(copy, path, length + 1);
  if (length > 0 && copy[length - 1] == '\\') copy[length - 1] = '\0';
  // A folder is turned away by entering it; the current directory is deliberately left there.
  if (TryChangeDir(copy) == PlatOk) return false;

  TPlatFile file = InvalidPlatFile;
  if (PlatOpenRead(copy, &file) != PlatOk) return false;
  uint8_t header[HeaderBytes] = {};
  uint32_t got = 0;
  bool result = false;
  if (PlatRead(file, header, HeaderBytes, &got) == PlatOk) {
    if (got == HeaderBytes && HasLocalSignature(header)) {
      result = true;
    } else if (got >= 3 && header[0] == 'M' && header[1] == 'Z') {
      // Without both page fields (6 bytes) there is no image end to look at.
      result = got >= 6 && ProbeSelfExtractor(header, file);
    }
  }
  (void)PlatClose(file);
  return result;
}

uint32_t TryChangeDir(const char* path) { return PlatChangeFolder(path); }

bool ProbeSelfExtractor(uint8_t header[10], TPlatFile file) {
  const int64_t pages = Get16(header + 4);
  const int64_t lastPageBytes = Get16(header + 2);
  // A page count of 0 puts the image's end at or before the file's start.
  const int64_t imageEnd = lastPageBytes != 0 ? (pages - 1) * DosPageSize + lastPageBytes : pages * DosPageSize;
  if (PlatSeek(file, imageEnd) != PlatOk) return false;
  uint32_t got = 0;
  if (PlatRead(file, header, HeaderBytes, &got) != PlatOk) return false;
  if (got < 4 || imageEnd <= 0) return false;
  if (HasLocalSignature(header)) return true;
  // One byte later only when that byte was read too; the buffer beyond got still holds the MZ
  // header.
  return got >= 5 && HasLocalSignature(header + 1);
}
