// Making the folders of an extraction: the destination and each folder entry, with every missing
// parent. Shared by the launcher's folder extraction and uz, which each judge the outcome in their
// own way.
//
// Paths are Win32 paths with "\" separators; a drive ("C:") is never created.
#pragma once

#include <cstddef>

// True when the path names an existing folder.
[[nodiscard]] bool FolderExists(const char* path);

// Creates the folder that the first length - 1 characters of path name (the last character, the
// folder path's trailing "\", is dropped whatever it is), with every missing parent, parents first.
// Two separators in a row count as one, and a folder that cannot be made is simply missing
// afterwards. The caller's buffer is cut and mended in place: it holds the same text on return.
void ForceFolderIn(char* path, size_t length);
