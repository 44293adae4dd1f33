// The central directory reader: lists the entries of a ZIP archive in the manner of a find-first /
// find-next file search. ZipFindFirst searches backwards from the end of the file for the end of
// central directory record ("PK", 5, 6), reads the directory into one heap block and returns the
// first entry; ZipFindNext returns each following one; ZipFindClose releases the block.
//
// The directory is read from the offset the end record gives up to and including the end record's
// 4 signature bytes, which end the walk. When that span (L bytes) is below 64000 it is read whole
// and the file closed at once. A larger one is walked through a 64000-byte window (paged mode,
// DirBufferSize exactly 64000): the archive file stays open, kept in the same block behind the
// window, and each top-up moves the unread tail to the window's start and reads exactly the bytes
// consumed, so the file is read sequentially and every directory byte once.
//
// Directory bytes are untrusted: every record is checked to lie wholly inside the bytes that were
// actually read before any of it is used. A damaged record and the end of the directory look the
// same to the caller (result 1).
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint16_t PagedDirBufferSize = 64000;
constexpr int ZipNameMax = 259;

struct TZipEntry {
  // The directory bytes (or, paged, the window followed by the open archive file and the read
  // position); null while no scan is open.
  uint8_t* DirBuffer;
  // Directory bytes the block holds; exactly 64000 marks paged mode. Below 64000 it is the count
  // actually read, so a file that delivered fewer bytes than its end record promised is walked
  // only as far as it goes.
  uint16_t DirBufferSize;
  uint16_t DirPos;          // offset in the block of the next central record
  uint32_t FileDateTime;    // DOS time in the low 16 bits, DOS date in the high 16 bits, as stored
  uint32_t UnpackedSize;
  uint32_t PackedSize;
  uint32_t HeaderOffset;    // position of the entry's local header, counted from the file's start
  uint32_t FileCrc;
  char FileName[ZipNameMax + 1];  // "/" turned into "\", cut at a NUL or at 259 characters
  uint16_t PackMethod;
  uint16_t FileAttr;        // low byte of the external attributes when the host is 0 (DOS), else 0
  uint16_t PackFlags;       // general-purpose bit flags
  // Offset in DirBuffer of the central record just returned, valid until the next call on the
  // scan; lets a caller look at the fields the entry does not carry (the extra field).
  uint16_t RecordPos;
};

// Results: 0 entry returned; 1 no entry (empty directory, or the first record damaged or not
// fitting); -1 the file cannot be opened or sized, is empty, a seek or read fails, or it holds no
// end record; -2 the end record starts fewer than 46 bytes into the file. Every non-zero result
// leaves the scan closed (DirBuffer null, file closed). The caller zero-fills entry first.
// Raises EOutOfMemory (engine/engine_errors.h) when a block cannot be allocated, after closing the
// file and releasing what it held.
[[nodiscard]] int ZipFindFirst(const char* archivePath, TZipEntry* entry);
// 0 next entry returned; 1 no more entries: the end record was reached, or the next record is
// damaged, does not fit or cannot be read (scan closed); -2 no scan open.
[[nodiscard]] int ZipFindNext(TZipEntry* entry);
// Releases what the scan holds; safe at any time, repeatedly, and on a zero-filled record.
void ZipFindClose(TZipEntry* entry);
// 0 an entry was read into entry, 1 none (end reached, or the directory is unusable from DirPos).
// Reads the file only in paged mode, to top the window up.
[[nodiscard]] int ReadCentralRecord(TZipEntry* entry);

// The central record that the last successful ZipFindFirst or ZipFindNext returned, as it stands
// in the directory block: *length bytes (46 + name + extra field + comment) from the returned
// pointer. Valid until the next call on the scan.
[[nodiscard]] const uint8_t* CurrentCentralRecord(const TZipEntry& entry, uint32_t* length);

// Walks the whole central directory of archivePath: visit is called once for each entry, in
// directory order, while the scan is open; the scan is closed on every path out, also when visit
// raises. Returns the count of entries visited; *stop receives the non-zero result that ended the
// walk (ZipFindFirst's -1, -2 or 1, or ZipFindNext's 1).
using TEntryVisitor = void (*)(const TZipEntry& entry, void* context);
uint32_t WalkCentralDirectory(const char* archivePath, TEntryVisitor visit, void* context, int* stop);

// The end of central directory record as ZipFindFirst finds it: the signature nearest to the end
// of the file among the positions at least 22 bytes before its end.
struct TZipEndRecord {
  uint64_t Position;         // file position of the signature
  uint16_t DiskNumber;
  uint16_t DirectoryDisk;
  uint16_t EntriesOnDisk;
  uint16_t TotalEntries;
  uint32_t DirectorySize;
  uint32_t DirectoryOffset;  // where the directory is read from, used as a file position
  uint16_t CommentLength;
};

// Searches the open file of fileSize bytes backwards, in 4096-byte blocks that overlap by 22, down
// to its start if need be. 0 found; 1 no end record in the file; -1 a seek or read failed or came
// back short. Raises EOutOfMemory when the search block cannot be allocated.
[[nodiscard]] int FindEndRecord(TPlatFile file, uint64_t fileSize, TZipEndRecord* record);
