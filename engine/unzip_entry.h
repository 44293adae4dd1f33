// Extraction of one ZIP entry, from its local header to a verified output file.
#pragma once

#include <cstdint>

// Extracts the entry whose local header is at headerOffset in archivePath into outputPath (an
// absolute path; a trailing "\" or attributes bit 0x10 makes it a folder entry, for which only the
// folders are made). attributes are applied to the finished file. progressWindow receives
// WM_COMMAND progress messages with command id progressId; without a window, progressId is the
// virtual key polled for abort.
// Returns a UZ_* code. Raises EInOutError when the output of a failed entry cannot be erased, and
// EOutOfMemory when the window cannot be allocated.
[[nodiscard]] int32_t UnzipEntry(const char* archivePath, const char* outputPath, uint16_t attributes,
                                 int32_t headerOffset, uint16_t progressWindow, int16_t progressId);
