// Fuzz target for the central directory reader and archive recognition: the input bytes become an
// archive file, which is walked from ZipFindFirst through ZipFindNext to the end and then asked
// IsZipArchive. Every walk must end with the scan closed, nothing open and nothing allocated, hand
// out only NUL-terminated names of at most 259 characters without "/" and records that lie in the
// directory block, and end within the number of records the file could hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/archive_recognition.h"
#include "catalogue/zip_catalogue.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"

namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "catalogue_walk: %s\n", what);
  std::abort();
}

std::string& Folder() {
  static std::string folder;
  return folder;
}

void RemoveFolder() { (void)PlatRemoveTree(Folder().c_str()); }

const std::string& ArchivePath() {
  static const std::string path = [] {
    char buffer[1024];
    Require(PlatMakeScratchFolder(buffer, sizeof buffer), "no scratch folder");
    Folder() = buffer;
    std::atexit(RemoveFolder);
    return Folder() + "walk.zip";
  }();
  return path;
}

void WriteArchive(const uint8_t* data, size_t size) {
  TPlatFile file = InvalidPlatFile;
  Require(PlatCreate(ArchivePath().c_str(), &file) == PlatOk, "cannot create the archive file");
  Require(PlatWrite(file, data, static_cast<uint32_t>(size)) == PlatOk, "cannot write the archive file");
  (void)PlatClose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  WriteArchive(data, size);
  const int blocks = SeamLiveBlocks();
  Require(SeamOpenFiles() == 0, "a file open before the walk");

  TZipEntry entry;
  std::memset(&entry, 0, sizeof entry);
  int r = ZipFindFirst(ArchivePath().c_str(), &entry);
  Require(r >= -2 && r <= 1, "ZipFindFirst result out of range");
  size_t entries = 0;
  while (r == 0) {
    Require(entry.DirBuffer != nullptr, "entry returned with the scan closed");
    const void* nul = std::memchr(entry.FileName, 0, sizeof entry.FileName);
    Require(nul != nullptr, "name without NUL");
    Require(std::strchr(entry.FileName, '/') == nullptr, "name with /");
    // The record handed out for its extra field lies wholly in the directory bytes.
    uint32_t length = 0;
    const uint8_t* record = CurrentCentralRecord(entry, &length);
    Require(record >= entry.DirBuffer && record + length <= entry.DirBuffer + entry.DirBufferSize,
            "current record outside the directory block");
    // Each record takes at least 46 bytes of the file.
    Require(++entries <= size / 46, "more entries than the file can hold");
    r = ZipFindNext(&entry);
    Require(r == 0 || r == 1, "ZipFindNext result out of range");
  }
  Require(entry.DirBuffer == nullptr, "scan left open after a non-zero result");
  Require(ZipFindNext(&entry) == -2, "ZipFindNext on a closed scan");
  ZipFindClose(&entry);
  Require(SeamOpenFiles() == 0, "archive file left open");
  Require(SeamLiveBlocks() == blocks, "block left allocated");

  (void)IsZipArchive(ArchivePath().c_str());
  Require(SeamOpenFiles() == 0, "IsZipArchive left the file open");
  Require(SeamLiveBlocks() == blocks, "IsZipArchive left a block allocated");
  return 0;
}
