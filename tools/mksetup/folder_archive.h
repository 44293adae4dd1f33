// A folder as a ZIP archive for the launcher: every file below it, named by its path relative to
// the folder with "/" separators, in byte order of those names (the same folder always gives the
// same archive), each with its modification time as a DOS date and time, deflated by zlib at its
// best level or stored where deflate makes it no smaller. A folder with nothing in it is kept as
// an entry of its own ("name/"). No Zip64: at most 65535 entries of less than 4 GiB each.
//
// Layout written, per entry: local header (signature 50 4B 03 04, version needed 20 for deflate or
// 10 for stored, flags 0, method, time, date, CRC-32, sizes, name length, no extra field), name,
// data; then the central records (version made by 20, DOS host; external attributes 0) and the end
// record, with no comment.
#pragma once

#include <cstdint>
#include <string>

#include "packer/pe_image.h"

// Archives the folder (a path as the seam takes it) into *zip. Progress goes to standard error when
// it is a terminal. False with a reason in *error (a file that cannot be read, too many or too
// large files, a path too long).
[[nodiscard]] bool ArchiveFolder(const std::string& folder, TBytes* zip, uint32_t* entries, std::string* error);

// Reads a whole file through the seam into *data; *size is its size. A file larger than limit is
// not read: 0 comes back with *size above the limit and *data empty. Otherwise 0 or the status of
// the operation that failed (30 for a file that shrank while it was read).
[[nodiscard]] uint32_t ReadWholeFile(const std::string& path, uint64_t limit, TBytes* data, uint64_t* size);
