// Folder extraction: the catalogue lists the archive, folder entries are made here, file entries
// go to the engine one by one, and the results are counted, not acted on.
#include "launcher/folder_extraction.h"

#include <cstring>

#include "catalogue/archive_recognition.h"
#include "catalogue/entry_folders.h"
#include "catalogue/entry_names.h"
#include "catalogue/zip_catalogue.h"
#include "engine/unzip_entry.h"
#include "engine/unzip_result.h"

namespace {

void AppendEntry(const TZipEntry& entry, void* list) {
  static_cast<TEntryList*>(list)->Append(entry.FileName, entry.HeaderOffset,
                                         TCentralSizes{entry.PackedSize, entry.UnpackedSize});
}

}  // namespace

void ForceFolder(const char* path) {
  const size_t length = std::strlen(path);
  if (length < 4) return;  // after the last character is dropped, fewer than 3 would be left
  TText copy(path, length);
  ForceFolderIn(copy.data(), length);
}

void TEntryList::Append(const char* name, uint32_t headerOffset, TCentralSizes sizes) {
  const size_t nameAt = Names_.Size();
  const size_t length = std::strlen(name);
  // The item array grows first, so that a refusal at either step leaves the list as it was.
  if (Items_.Size() == Items_.Capacity()) Items_.Reserve(Items_.Size() == 0 ? 16 : 2 * Items_.Size());
  Names_.Append(name, length + 1);
  Items_.Push(TItem{nameAt, headerOffset, sizes});
}

void TEntryList::Release() {
  Items_.Release();
  Names_.Release();
}

void ListArchiveEntries(const char* archivePath, TEntryList& list) {
  if (!IsZipArchive(archivePath)) return;
  int stop = 0;
  (void)WalkCentralDirectory(archivePath, AppendEntry, &list, &stop);
}

TFolderExtraction ExtractArchiveToFolder(const char* archivePath, const char* destinationFolder,
                                         const char* watchedName) {
  TFolderExtraction outcome{0, false};
  TEntryList list;
  ForceFolder(destinationFolder);
  ListArchiveEntries(archivePath, list);
  const size_t count = list.Count();
  if (count == 0) return outcome;
  const size_t destinationLength = std::strlen(destinationFolder);
  TText fullPath;
  for (size_t index = 0; index < count; ++index) {
    const char* name = list.Name(index);
    // Setup.exe runs on Win32, so its rules hold wherever this runs.
    if (!IsSafeEntryName(name, TNameRules::Win32)) continue;
    fullPath.Assign(destinationFolder, destinationLength);
    fullPath.Append(name);
    if (!fullPath.empty() && fullPath.back() == '\\') {
      ForceFolder(fullPath.c_str());
      if (!FolderExists(fullPath.c_str())) ++outcome.FailedEntries;
      continue;
    }
    // The engine takes the offset as a signed 32-bit value.
    const int32_t result =
        UnzipEntry(archivePath, fullPath.c_str(), 0, static_cast<int32_t>(list.HeaderOffset(index)), 0, 0,
                   &list.Sizes(index));
    if (result != UZ_OK) ++outcome.FailedEntries;
    // A later entry of the same name replaces the file, or erases it when it fails.
    if (watchedName && IsSameFileName(name, watchedName)) outcome.WatchedExtracted = result == UZ_OK;
  }
  return outcome;
}
