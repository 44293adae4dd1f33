// Fuzz target for the extraction of a whole archive below a folder: the input bytes become an
// archive file, and ExtractArchiveToFolder lists it, makes its folders and hands its files to the
// engine, as the launcher does. The run happens in a scratch folder laid out as
//
//   <scratch>/walk.zip          the archive (drive D: is <scratch>)
//   <scratch>/box/dest/         the destination (drive C: is <scratch>/box)
//
// (on POSIX through drives mapped onto the scratch folder, so that the engine sees the Win32 paths
// the launcher hands it, C: confined in the confined_extraction build of this source, as uz
// extract's destination is; on Win32 by the scratch folder's own path)
// and must leave nothing in <scratch> or <scratch>/box beside these two and the destination, no
// file open and no heap block allocated. Output is bounded: after a budget of input blocks every
// further entry is stopped at its first block, so that a small input cannot write gigabytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/engine_errors.h"
#include "engine/unzip_state.h"
#include "launcher/folder_extraction.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"

namespace {

constexpr uint32_t PumpBudget = 64;  // input blocks of 2048 bytes per run

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "folder_extraction fuzz: %s\n", what);
  std::abort();
}

std::string& Scratch() {
  static std::string scratch;
  return scratch;
}

// A path below the scratch folder, and the destination.
#if defined(_WIN32)
std::string ScratchPath(const char* below) { return Scratch() + below; }
std::string Destination() { return Scratch() + "box\\dest\\"; }
#else
std::string ScratchPath(const char* below) { return std::string("D:\\") + below; }
std::string Destination() { return "C:\\dest\\"; }
#endif

void RemoveScratch() { (void)PlatRemoveTree(Scratch().c_str()); }

void SetUp() {
  if (!Scratch().empty()) return;
  char buffer[1024];
  Require(PlatMakeScratchFolder(buffer, sizeof buffer), "no scratch folder");
  Scratch() = buffer;
  std::atexit(RemoveScratch);
#if !defined(_WIN32)
  PlatMapDrive('D', buffer);
#if !defined(UZ_FUZZ_CONFINED_DESTINATION)
  PlatMapDrive('C', (Scratch() + "box").c_str());
#endif
#endif
  Require(PlatMakeFolder(ScratchPath("box").c_str()) == PlatOk, "cannot make the box");
#if !defined(_WIN32) && defined(UZ_FUZZ_CONFINED_DESTINATION)
  // Confined as uz extract's destination is; the folder must exist to be mapped so.
  Require(PlatMapConfinedDrive('C', (Scratch() + "box").c_str()) == PlatOk, "cannot confine the box");
#endif
}

uint32_t Pumps = 0;

void CountPump(void*) {
  if (++Pumps > PumpBudget) UnzipState.AbortRequested = true;
}

// The names directly in a folder.
std::string Listing(const std::string& folder) {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names += e.path().filename().string() + "/";
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  SetUp();
  TPlatFile file = InvalidPlatFile;
  const std::string archive = ScratchPath("walk.zip");
  Require(PlatCreate(archive.c_str(), &file) == PlatOk, "cannot create the archive file");
  Require(PlatWrite(file, data, static_cast<uint32_t>(size)) == PlatOk, "cannot write the archive file");
  (void)PlatClose(file);
  const int blocks = SeamLiveBlocks();

  Pumps = 0;
  PlatSetPumpHook(CountPump, nullptr);
  try {
    ExtractArchiveToFolder(archive.c_str(), Destination().c_str());
  } catch (const EInOutError&) {
    Require(false, "an output could not be erased");
  } catch (const EOutOfMemory&) {
    Require(false, "out of memory");
  }
  PlatSetPumpHook(nullptr, nullptr);

  Require(SeamOpenFiles() == 0, "a file left open");
  Require(SeamLiveBlocks() == blocks, "a block left allocated");
  Require(!UnzipState.Busy, "the engine left claimed");
  Require(Listing(Scratch()) == "walk.zip/box/" || Listing(Scratch()) == "box/walk.zip/",
          "something made beside the archive");
  Require(Listing(Scratch() + "box") == "dest/", "something made beside the destination");
  (void)PlatChangeFolder(ScratchPath("").c_str());
  Require(PlatRemoveTree((Scratch() + "box/dest").c_str()) == PlatOk, "the destination cannot be removed");
  return 0;
}
