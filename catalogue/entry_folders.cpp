#include "catalogue/entry_folders.h"

#include "platform/platform.h"

namespace {

bool IsFolderSeparator(char c) { return c == '\\' || c == ':'; }

}  // namespace

bool FolderExists(const char* path) {
  const uint32_t attributes = PlatGetAttributes(path);
  return attributes != PlatInvalidAttributes && (attributes & PlatAttrDirectory) != 0;
}

// Every ancestor is a prefix of the path, so the one buffer serves the whole walk: each level cuts
// the text at its own end with a NUL and puts the character back afterwards.
void ForceFolderIn(char* path, size_t length) {
  if (length == 0) return;
  const size_t shortened = length - 1;
  if (shortened < 3) return;
  const char kept = path[shortened];
  path[shortened] = '\0';
  if (!FolderExists(path)) {
    size_t parent = shortened;
    while (parent > 0 && !IsFolderSeparator(path[parent - 1])) --parent;
    if (parent != shortened) {
      ForceFolderIn(path, parent);
      (void)PlatMakeFolder(path);
    } else if (path[shortened - 1] == '\\') {
      // Two separators in a row name no folder of their own: the system passes over the empty
      // component, so the folders before it are the ones to make.
      ForceFolderIn(path, shortened);
    }
    // A shortened path that ends with ":" names a drive, which is never created.
  }
  path[shortened] = kept;
}
