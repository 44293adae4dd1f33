// Folder extraction: the catalogue lists the archive, folder entries are made here, file entries
// go to the engine one by one, and the results are counted, not acted on.
#include "launcher/folder_extraction.h"

#include <cstring>

#include "catalogue/archive_recognition.h"
#include "catalogue/entry_names.h"
#include "catalogue/zip_catalogue.h"
#include "engine/unzip_entry.h"
#include "engine/unzip_result.h"

namespace {

bool IsFolderSeparator(char c) { return c == '\\' || c == ':'; }


// ForceFolder on the first length characters of path, which the caller may modify and which it
// gives back unchanged. Every ancestor is a prefix of the path, so one copy serves the whole walk:
// each level cuts the text at its own end with a NUL and puts the character back afterwards.
void ForcePrefix(char* path, size_t length) {
  if (length == 0) return;
  const size_t shortened = length - 1;
  if (shortened < 3) return;
  const char kept = path[shortened];
  path[shortened] = '\0';
  if (!FolderExists(path)) {
    size_t parent = shortened;
    while (parent > 0 && !IsFolderSeparator(path[parent - 1])) --parent;
    if (parent != shortened) {
      ForcePrefix(path, parent);
      (void)PlatMakeFolder(path);
    } else if (path[shortened - 1] == '\\') {
      // Two separators in a row name no folder of their own: the system passes over the empty
      // component, so the folders before it are the ones to make.
      ForcePrefix(path, shortened);
    }
    // A shortened path that ends with ":" names a drive, which is never created.
  }
  path[shortened] = kept;
}

void AppendEntry(const TZipEntry& entry, void* list) {
  static_cast<TEntryList*>(list)->Append(entry.FileName, entry.HeaderOffset,
                                         TCentralSizes{entry.PackedSize, entry.UnpackedSize});
}

}  // namespace

bool FolderExists(const char* path) {
  const uint32_t attributes = PlatGetAttributes(path);
  return attributes != PlatInvalidAttributes && (attributes & PlatAttrDirectory) != 0;
}

void ForceFolder(const char* path) {
  const size_t length = std::strlen(path);
  if (length < 4) return;  // after the last character is dropped, fewer than 3 would be left
  TText copy(path, length);
  ForcePrefix(copy.data(), length);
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
