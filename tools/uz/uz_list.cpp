// uz list ARCHIVE: one line per central-directory entry, in directory order, tab-separated:
//
//   method  uncompressed  compressed  crc32  YYYY-MM-DD HH:MM:SS  flags  local-header-offset  name
//
// (method and sizes in decimal, the CRC-32 as 8 lowercase hex digits, the DOS date and time field
// by field as stored, even when they name no calendar time, the flags as 4 lowercase hex digits,
// the name with "\" separators as the catalogue returns it, control characters escaped). Sizes and
// offsets that a central record defers to a Zip64 extra field are shown as that field gives them.
//
// Exit codes: 0 listed completely; 1 the archive cannot be opened or read, is no archive, is a
// Zip64 archive, its directory is damaged (after the entries that could be listed), or the listing
// cannot be written; 64 usage.
#include <cinttypes>
#include <cstdio>

#include "tools/uz/uz_archive.h"
#include "tools/uz/uz_commands.h"

namespace {

// False when the line could not be written.
bool PrintEntry(const TUzEntry& e) {
  const uint32_t date = e.DateTime >> 16, time = e.DateTime & 0xFFFFu;
  return std::printf("%u\t%" PRIu64 "\t%" PRIu64 "\t%08" PRIx32 "\t%04" PRIu32 "-%02" PRIu32 "-%02" PRIu32
                     " %02" PRIu32 ":%02" PRIu32 ":%02" PRIu32 "\t%04x\t%" PRIu64 "\t%s\n",
                     static_cast<unsigned>(e.Method), e.UnpackedSize, e.PackedSize, e.Crc, (date >> 9) + 1980,
                     (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2,
                     static_cast<unsigned>(e.Flags), e.HeaderOffset, Printable(e.Name).c_str()) >= 0;
}

}  // namespace

int UzList(int argc, char** argv) {
  if (argc != 1) return UzUsage("uz list ARCHIVE");
  TUzArchive archive;
  if (!ReadArchive(argv[0], &archive)) return UzExitFailure;
  bool written = true;
  for (const TUzEntry& entry : archive.Entries) written = PrintEntry(entry) && written;
  if (!UzFlushOutput() || !written) return UzExitFailure;
  return JudgeCompleteness(archive);
}
