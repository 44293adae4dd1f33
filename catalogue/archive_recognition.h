// Recognises a ZIP archive from at most two reads of 10 bytes: a plain archive begins with a local
// file header ("PK", 3, 4); a DOS self-extractor ("MZ") has one where its MZ image ends, as the
// page fields at offsets 2 and 4 of its header describe. Folders are turned away first by trying
// to make the path the current directory, which is left there when that succeeds.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// True when the file looks like a ZIP archive or a DOS self-extractor. False for a path without
// ".", a folder, a path longer than 259 characters, and every open, read or seek failure.
[[nodiscard]] bool IsZipArchive(const char* path);
// 0 when the path could be made the current directory, else the error code of the attempt.
[[nodiscard]] uint32_t TryChangeDir(const char* path);
// Whether a local header signature lies where the MZ image described by header ends.
[[nodiscard]] bool ProbeSelfExtractor(uint8_t header[10], TPlatFile file);
