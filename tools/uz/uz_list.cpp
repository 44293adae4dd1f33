// uz list ARCHIVE: one line per central-directory entry, in directory order, tab-separated:
//
//   method  uncompressed  compressed  crc32  YYYY-MM-DD HH:MM:SS  flags  local-header-offset  name
//
// (method and sizes in decimal, the CRC-32 as 8 lowercase hex digits, the DOS date and time field
// by field as stored, even when they name no calendar time, the flags as 4 lowercase hex digits,
// the name with "\" separators as the catalogue returns it).
//
// The catalogue answers 1 both at the end record and at a damaged record, so the walk is judged
// complete by the end record itself: the count of entries walked must be the end record's total
// (modulo 65536, as the 16-bit field holds it; 0xFFFF stands for "see the Zip64 record" and then
// accepts any count of at least 65535). Anything else is reported as a damaged directory, after
// the entries that could be listed. An archive whose end record stands at the very start (nothing
// but an end record) lists nothing and succeeds when its total is 0.
//
// Exit codes: 0 listed completely; 1 cannot open, cannot read, no end record, damaged directory;
// 64 usage. Every failure is one line on standard error naming the file and the reason.
#include <cinttypes>
#include <cstdio>

#include "catalogue/zip_catalogue.h"
#include "engine/engine_errors.h"
#include "platform/platform.h"
#include "tools/uz/uz_commands.h"

namespace {

int Fail(const char* path, const char* reason) {
  std::fprintf(stderr, "uz list: %s: %s\n", path, reason);
  return 1;
}

int FailStatus(const char* path, const char* what, uint32_t status) {
  std::fprintf(stderr, "uz list: %s: %s (error %" PRIu32 ")\n", path, what, status);
  return 1;
}

// False when the line could not be written.
bool PrintEntry(const TZipEntry& e) {
  const uint32_t date = e.FileDateTime >> 16, time = e.FileDateTime & 0xFFFFu;
  return std::printf("%u\t%" PRIu32 "\t%" PRIu32 "\t%08" PRIx32 "\t%04" PRIu32 "-%02" PRIu32 "-%02" PRIu32 " %02" PRIu32
              ":%02" PRIu32 ":%02" PRIu32 "\t%04x\t%" PRIu32 "\t%s\n",
              static_cast<unsigned>(e.PackMethod), e.UnpackedSize, e.PackedSize, e.FileCrc, (date >> 9) + 1980,
              (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2,
              static_cast<unsigned>(e.PackFlags), e.HeaderOffset, e.FileName) >= 0;
}

bool WalkedEverything(uint64_t walked, uint16_t total) {
  if (total == 0xFFFF && walked >= 0xFFFF) return true;
  return (walked & 0xFFFF) == total;
}

// Finds the end record the walk will use, so that the reasons for a failure can be told apart.
// 0 found, else the exit code after the message.
int ReadEndRecord(const char* path, TZipEndRecord* end) {
  TPlatFile file = InvalidPlatFile;
  const uint32_t opened = PlatOpenRead(path, &file);
  if (opened != PlatOk) return FailStatus(path, "cannot open", opened);
  uint64_t size = 0;
  const uint32_t sized = PlatFileSize(file, &size);
  int found = -1;
  try {
    if (sized == PlatOk) found = FindEndRecord(file, size, end);
  } catch (const EOutOfMemory&) {
    (void)PlatClose(file);
    throw;
  }
  (void)PlatClose(file);
  if (sized != PlatOk) return FailStatus(path, "cannot read", sized);
  if (found == 1) return Fail(path, "no end record");
  if (found != 0) return Fail(path, "cannot read");
  return 0;
}

int List(const char* path) {
  TZipEndRecord end{};
  if (int failed = ReadEndRecord(path, &end)) return failed;

  TZipEntry entry{};
  int r = ZipFindFirst(path, &entry);
  if (r == -1) return Fail(path, "cannot read");
  if (r == -2) return end.TotalEntries == 0 ? 0 : Fail(path, "damaged directory (end record at the file's start)");
  uint64_t walked = 0;
  bool written = true;
  while (r == 0) {
    written = PrintEntry(entry) && written;
    ++walked;
    r = ZipFindNext(&entry);
  }
  ZipFindClose(&entry);
  if (std::fflush(stdout) != 0 || !written) return Fail(path, "cannot write the listing");
  if (!WalkedEverything(walked, end.TotalEntries)) {
    std::fprintf(stderr, "uz list: %s: damaged directory (%" PRIu64 " of %u entries listed)\n", path, walked,
                 static_cast<unsigned>(end.TotalEntries));
    return 1;
  }
  return 0;
}

}  // namespace

int UzList(int argc, char** argv) {
  if (argc != 1) {
    std::fputs("usage: uz list ARCHIVE\n", stderr);
    return UzExitUsage;
  }
  try {
    return List(argv[0]);
  } catch (const EOutOfMemory&) {
    return Fail(argv[0], "out of memory");
  }
}
