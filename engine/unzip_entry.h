// Extraction of one ZIP entry, from its local header to a verified output file.
#pragma once

#include <cstdint>

// An entry's sizes as its central directory record gives them, for the entries whose local header
// has none.
struct TCentralSizes {
  uint32_t CompressedSize;
  uint32_t UncompressedSize;
};
// A size the caller does not know; also the Zip64 placeholder of a central record.
constexpr uint32_t CentralSizeUnknown = 0xFFFFFFFFu;

// Extracts the entry whose local header is at headerOffset in archivePath into outputPath: an
// absolute path with a drive letter, at most 259 characters. A trailing "\" or attributes bit 0x10
// makes it a folder entry, for which only the folders are made (UZ_OK whether or not they could
// be). Missing folders on the way to a file are made as well; the walk leaves the process's current
// directory on the deepest folder it entered. On success the output carries the entry's DOS time
// (local time, two-second steps; left alone when the header's value is no calendar time) and
// attributes; on every failure after it was created it is erased again.
// An entry with flag bit 3 and a local compressed size of 0 has no sizes in its local header. A
// caller that has read the central directory hands its sizes over in central: a stored entry's data
// is then central->CompressedSize bytes long, and no entry may write more than
// central->UncompressedSize bytes. Without them (central null, or a size of CentralSizeUnknown), a
// stored entry ends where the first data descriptor that matches the bytes before it (their CRC-32
// and count) begins, found by a scan that may read to the end of the file; without one,
// UZ_CRC_ERROR. The central sizes are not read for an entry whose local header gives sizes.
// An entry whose local header gives both sizes as 0 and no flag bit 3 is an empty file, whatever its
// method: no data is read, and the header's CRC-32 must be 0. So is one without local sizes whose
// central sizes are both 0, its CRC-32 taken from the descriptor at the data's start. Every other entry may write at most
// the uncompressed size of its local header (taken as unsigned), or where the header gives none,
// central->UncompressedSize; decoding stops at the first window that would go past it.
// progressWindow receives WM_COMMAND progress messages with command id progressId and a pointer to
// the percentage (0 at the start, 100 at the end), which it may overwrite with 0xFFFF to abort;
// without a window, progressId is the virtual key polled for abort.
//
// Results:
//   UZ_BUSY           another extraction holds the engine (its last pump at most 30 s ago, or
//                     still executing: a call from a handler inside its pump), nothing touched
//                     but AbortRequested, and not even that when the running call's stamp is stale
//   UZ_READ_ERROR     the archive cannot be opened; or the stored data cannot be read; or the
//                     data descriptor that flag bit 3 promises is not in the file after the data
//   UZ_ARCHIVE_ERROR  the header or the data cannot be reached, the header is short or has a
//                     wrong signature; or the compressed data is malformed, or yields more than
//                     the uncompressed size the entry declares (see below)
//   UZ_NOT_SUPPORTED  the method is not one of 0 to 6 and 8 (also when encrypted)
//   UZ_ENCRYPTED      the entry is encrypted
//   UZ_WRITE_ERROR    outputPath is empty or too long, or the output cannot be created (also after
//                     making the folders) or written
//   UZ_CRC_ERROR      the data's CRC-32 differs from the header's or the data descriptor's
//   UZ_USER_ABORT     the window or the key asked to stop
// Raises EInOutError (the system error code) when the output of a failed entry cannot be erased,
// and EOutOfMemory when the window cannot be allocated. Both leave Busy set (later calls are
// refused until the last pump stamp is more than 30 s old) and the first leaves Slide allocated;
// the next call that takes over releases it.
[[nodiscard]] int32_t UnzipEntry(const char* archivePath, const char* outputPath, uint16_t attributes,
                                 int32_t headerOffset, uint16_t progressWindow, int16_t progressId,
                                 const TCentralSizes* central = nullptr);
