// Fuzz target: UnzipEntry on arbitrary archive bytes.
//
// The input is written to a file, and UnzipEntry runs on its local header at offset 0 and at each
// offset that the input's own central directory names (through the catalogue, at most 16, each with
// the sizes the directory gives, as folder extraction and uz hand them over), into a
// scratch folder, alternately into a folder that does not exist yet and as a folder entry. After
// every call: no file left open, no heap block left allocated, the engine released, and no output
// left behind after a failure. The two raised failures must not happen here (the seam injects no
// fault); if one does, it is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/zip_catalogue.h"
#include "engine/engine_errors.h"
#include "engine/unzip_entry.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"

namespace {

constexpr size_t MaxEntries = 16;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "unzip_entry fuzz: %s\n", what);
  std::abort();
}

// The target's own scratch folder, made once per process. On POSIX it is drive F:, so that the
// engine sees Win32 paths as the launcher hands them over; on Win32 it is named by its own path.
const char* ScratchHost() {
  static std::string host = [] {
    char buffer[1024];
    Require(PlatMakeScratchFolder(buffer, sizeof buffer), "no scratch folder");
#if !defined(_WIN32)
    PlatMapDrive('F', buffer);
#endif
    return std::string(buffer);
  }();
  return host.c_str();
}

std::string ScratchPath(const char* below) {
#if defined(_WIN32)
  return ScratchHost() + std::string(below);
#else
  return "F:\\" + std::string(below);
#endif
}

bool WriteInput(const char* path, const uint8_t* data, size_t size) {
  TPlatFile file;
  if (PlatCreate(path, &file) != PlatOk) return false;
  bool ok = size == 0 || PlatWrite(file, data, static_cast<uint32_t>(size)) == PlatOk;
  return PlatClose(file) == PlatOk && ok;
}

// One local header to extract, with the central directory's sizes where the catalogue gave them.
struct TTarget {
  int32_t Offset;
  bool HasSizes;
  TCentralSizes Sizes;
};

// Offset 0 without sizes, then every entry the catalogue lists, with its sizes.
std::vector<TTarget> Targets(const char* archive) {
  std::vector<TTarget> targets{{0, false, {}}};
  TZipEntry entry{};
  int r = ZipFindFirst(archive, &entry);
  while (r == 0 && targets.size() <= MaxEntries) {
    targets.push_back({static_cast<int32_t>(entry.HeaderOffset), true, {entry.PackedSize, entry.UnpackedSize}});
    r = ZipFindNext(&entry);
  }
  ZipFindClose(&entry);
  return targets;
}

// The current folder at the first input: the folder walk moves it, and libFuzzer names corpus
// files relative to it.
const char* StartFolder() {
  static std::string start = [] {
    char buffer[4096];
    Require(PlatCurrentFolder(buffer, sizeof buffer), "no current folder");
    return std::string(buffer);
  }();
  return start.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* start = StartFolder();
  const char* host = ScratchHost();
  const std::string archivePath = ScratchPath("in.zip");
  const char* archive = archivePath.c_str();
  Require(WriteInput(archive, data, size), "cannot write the input");
  int files = SeamOpenFiles(), blocks = SeamLiveBlocks();
  std::vector<TTarget> targets = Targets(archive);
  Require(SeamOpenFiles() == files && SeamLiveBlocks() == blocks, "the catalogue leaked");

  for (size_t i = 0; i < targets.size(); ++i) {
    bool folderEntry = i % 3 == 2;
    const std::string outputPath =
        ScratchPath(folderEntry ? "out\\folder" : (i % 3 == 1 ? "out\\new\\entry.bin" : "out.bin"));
    const char* output = outputPath.c_str();
    int32_t result = UZ_BUSY;
    try {
      const TTarget& t = targets[i];
      result = UnzipEntry(archive, output, folderEntry ? PlatAttrDirectory : 0, t.Offset, 0, 0,
                          t.HasSizes ? &t.Sizes : nullptr);
    } catch (const EInOutError&) {
      Require(false, "EInOutError raised");
    } catch (const EOutOfMemory&) {
      Require(false, "EOutOfMemory raised");
    }
    Require(result >= UZ_BUSY && result <= UZ_ENCRYPTED, "result out of range");
    Require(result != UZ_BUSY, "engine busy");
    Require(!UnzipState.Busy && !UnzipState.Running && UnzipState.Slide == nullptr, "engine not released");
    Require(SeamOpenFiles() == files, "a file was left open");
    Require(SeamLiveBlocks() == blocks, "a heap block was left allocated");
    if (!folderEntry) {
      bool present = PlatGetAttributes(output) != PlatInvalidAttributes;
      Require(present == (result == UZ_OK), result == UZ_OK ? "OK without output" : "output left after a failure");
      if (present) Require(PlatErase(output) == PlatOk, "cannot erase the output");
    }
  }
  // Start each input from an empty folder again.
  (void)PlatChangeFolder(host);
  (void)PlatRemoveTree(ScratchPath("out").c_str());
  (void)PlatChangeFolder(start);
  return 0;
}
