// The central directory reader: lists the entries of a ZIP archive in the manner of a find-first /
// find-next file search. ZipFindFirst searches backwards from the end of the file for the end of
// central directory record ("PK", 5, 6), reads the directory into one heap block and returns the
// first entry; ZipFindNext returns each following one; ZipFindClose releases the block.
//
// A directory (with the end record's 4 signature bytes) of fewer than 64000 bytes is read whole
// and the file closed at once. A larger one is walked through a 64000-byte window (paged mode,
// DirBufferSize exactly 64000), topped up by the amount consumed, with the file kept open in the
// same block behind the window.
#pragma once

#include <cstdint>

constexpr uint16_t PagedDirBufferSize = 64000;
constexpr int ZipNameMax = 259;

struct TZipEntry {
  uint8_t* DirBuffer;       // directory bytes or window (+ open file when paged); null = no scan
  uint16_t DirBufferSize;   // directory bytes held; 64000 marks paged mode
  uint16_t DirPos;          // offset in the block of the next central record
  uint32_t FileDateTime;    // DOS time in the low 16 bits, DOS date in the high 16 bits
  uint32_t UnpackedSize;
  uint32_t PackedSize;
  uint32_t HeaderOffset;    // position of the entry's local header in the archive file
  uint32_t FileCrc;
  char FileName[ZipNameMax + 1];  // "/" turned into "\", cut at a NUL or at 259 characters
  uint16_t PackMethod;
  uint16_t FileAttr;        // DOS attribute byte when the host is 0, else 0
  uint16_t PackFlags;
};

// Results: 0 entry returned; 1 no entry (empty, damaged or ill-fitting directory);
// -1 the file cannot be opened or sized, is empty, a seek or read fails, or has no end record;
// -2 the end record starts fewer than 46 bytes into the file. Every non-zero result leaves the
// scan closed. The caller zero-fills entry first.
[[nodiscard]] int ZipFindFirst(const char* archivePath, TZipEntry* entry);
// 0 next entry returned; 1 no more entries (scan closed); -2 no scan open.
[[nodiscard]] int ZipFindNext(TZipEntry* entry);
// Releases what the scan holds; safe at any time, repeatedly, and on a zero-filled record.
void ZipFindClose(TZipEntry* entry);
// 0 an entry was read, 1 none (end reached or directory unusable).
[[nodiscard]] int ReadCentralRecord(TZipEntry* entry);
