// Extraction of a whole ZIP archive below a destination folder, and the folder routine it uses
// (built on catalogue/entry_folders.h, which uz shares). The archive is listed through the
// catalogue first (name and local-header offset of every central-directory entry, in directory
// order); then each folder entry becomes a folder and each file entry goes to the engine. Names
// that could lead outside the destination, name a stream or name a Win32 device are passed over
// silently. What the caller learns is how many of the other entries could not be made, and
// whether one watched name (the inner installer) was extracted.
//
// Folder paths end with "\"; names are appended to them by plain concatenation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalogue/entry_folders.h"
#include "engine/unzip_entry.h"
#include "launcher/launcher_memory.h"

// Creates the folder that path (ending with "\") names, with every missing parent, parents first.
// The last character is dropped first, whatever it is; a drive ("C:") is never created, two
// separators in a row count as one, and a folder that cannot be made is simply missing afterwards.
void ForceFolder(const char* path);

// The entries of one archive as (name, local-header offset, sizes) in directory order; duplicates
// are kept. The sizes are the central directory's, which the engine needs for entries whose local
// header has none. Its blocks come from the seam's heap and are released by Release or at the end of its
// life, so also when an error passes through the code that holds it.
class TEntryList {
 public:
  TEntryList() = default;
  TEntryList(const TEntryList&) = delete;
  TEntryList& operator=(const TEntryList&) = delete;
  ~TEntryList() { Release(); }

  // Raises EOutOfMemory when the heap refuses.
  void Append(const char* name, uint32_t headerOffset,
              TCentralSizes sizes = {CentralSizeUnknown, CentralSizeUnknown});
  [[nodiscard]] size_t Count() const { return Items_.Size(); }
  [[nodiscard]] const char* Name(size_t index) const { return Names_.Data() + Items_[index].NameAt; }
  [[nodiscard]] uint32_t HeaderOffset(size_t index) const { return Items_[index].HeaderOffset; }
  [[nodiscard]] const TCentralSizes& Sizes(size_t index) const { return Items_[index].Sizes; }
  // Frees every block; safe to call again.
  void Release();

 private:
  struct TItem {
    size_t NameAt;           // offset of the NUL-terminated name in Names_
    uint32_t HeaderOffset;
    TCentralSizes Sizes;
  };
  TSeamArray<TItem> Items_;
  TSeamArray<char> Names_;
};

// Appends one item for each entry of the archive's central directory. A file that is not an archive
// leaves the list unchanged; a walk that stops early (damaged directory, read failure) leaves the
// entries found so far. The scan is closed on every path. Raises EOutOfMemory when the list cannot
// grow.
void ListArchiveEntries(const char* archivePath, TEntryList& list);

// What one extraction below a folder came to.
struct TFolderExtraction {
  // Entries that the name rule let through but that were not made: file entries for which the
  // engine did not return UZ_OK, and folder entries whose folder is missing afterwards.
  uint32_t FailedEntries;
  // The last entry whose name equals the watched name (ASCII case ignored, as Win32 file names)
  // was extracted with UZ_OK, so the file of that name in the destination is this run's.
  bool WatchedExtracted;
};

// Creates the destination folder and extracts every entry of the archive below it; watchedName
// may be null. A file that is not an archive, or a directory that cannot be read, gives no entries
// and so no failures. Raises what the engine raises (an I/O error when the output of a failed entry
// cannot be erased, out of memory), and out of memory of its own; the entries after that one are
// then not extracted.
TFolderExtraction ExtractArchiveToFolder(const char* archivePath, const char* destinationFolder,
                                         const char* watchedName = nullptr);
