// The archive as every uz command sees it: opened, judged and listed in one place, so that
// uz list, uz test and uz extract agree on what an archive holds and on when its directory is
// damaged.
//
// A listing is complete when the walk of the central directory visits as many entries as the end
// record's total (modulo 65536, as the 16-bit field holds it; 0xFFFF accepts any count of at least
// 65535). The catalogue answers the same at the end record and at a damaged record, so only the
// count tells them apart. An archive that is nothing but an end record holds no entries and is
// complete when its total is 0.
//
// Zip64 is not supported by the engine. An archive whose end record is preceded by a Zip64 end
// record locator is refused whole; an entry whose central record defers a size or its offset to a
// Zip64 extra field is listed with the values from that field and is marked, so that the commands
// can give it a verdict of its own instead of running the engine on sizes that are no sizes.
//
// Messages go to standard error as "uz: <subject>: <reason>", the reason in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/zip_catalogue.h"

struct TUzEntry {
  std::string Name;        // as the catalogue gives it: "\" separators, at most 259 characters
  uint32_t DateTime;       // DOS time in the low half, date in the high half
  uint32_t Crc;
  uint64_t PackedSize;     // from the Zip64 extra field where the record defers to it
  uint64_t UnpackedSize;
  uint64_t HeaderOffset;
  uint16_t Method;
  uint16_t Flags;
  uint16_t Attributes;     // DOS attributes, 0 for entries made on other hosts
  bool Zip64;              // a size or the offset stands in a Zip64 extra field
};

struct TUzArchive {
  std::string Given;       // the path as the user gave it, for messages
  std::string Path;        // the path that the catalogue and the engine open
  uint64_t FileSize = 0;
  TZipEndRecord End{};
  std::vector<TUzEntry> Entries;
  bool Complete = false;   // the walk visited the end record's total
  // When the walk fell short because the directory's offsets leave out bytes before the archive
  // (a prefix added after the archive was made): their count; otherwise 0.
  uint64_t UncountedPrefix = 0;
};

// Opens and lists the archive. False after a message naming the reason (the command exits 1).
[[nodiscard]] bool ReadArchive(const char* given, TUzArchive* archive);
// After the listed entries were handled: 0 when the listing was complete; otherwise 1 after the
// message "damaged directory (k of N entries listed)".
[[nodiscard]] int JudgeCompleteness(const TUzArchive& archive);

// The folder a path names, absolute and ending with a separator ("\" on Win32, "/" on POSIX); ""
// when the current folder cannot be read.
[[nodiscard]] std::string AbsoluteFolderPath(const std::string& given);
// The path a host path names for the catalogue and the engine: absolute, and within the 259
// characters of a Win32 path (on POSIX through a drive letter mapped onto its folder). "" when it
// cannot be made.
[[nodiscard]] std::string EngineArchivePath(const char* given);

// Text safe to print: control characters (C0, DEL, and C1 in UTF-8) as \xNN, so that a name cannot
// start a line of its own or reach the terminal as a control sequence.
[[nodiscard]] std::string Printable(const std::string& text);
// The program that speaks in messages ("uz" unless another tool sets its own name).
extern const char* UzProgramName;
// "uz: subject: reason" on standard error, the subject made printable.
void Complain(const std::string& subject, const std::string& reason);
// A seam status in words ("no such file", "access denied", ...).
[[nodiscard]] std::string StatusInWords(uint32_t status);
// "1 entry", "5 entries".
[[nodiscard]] std::string CountOf(uint64_t count, const char* one, const char* many);
