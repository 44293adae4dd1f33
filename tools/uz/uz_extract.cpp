// uz test ARCHIVE and uz extract ARCHIVE DESTDIR: every entry of the central directory, in its
// order, through the extraction engine.
//
// stdout gets one line per entry: the result name (OK, UZ_CRC_ERROR, ..., SKIPPED for a name that
// could lead outside the destination or name a stream), a tab, and the entry's name as the
// catalogue gives it ("\" separators). stderr gets a progress indicator when it is a terminal and
// the archive holds much data, and a summary line. Exit code 0 when every entry is OK, 2 when any
// is not, 1 when the archive cannot be listed.
//
// The engine wants absolute Win32 paths with a drive letter. On POSIX a host path "/a/b" becomes
// "Z:\a\b\" (drive Z: is the host root in the seam), relative paths are taken from the current
// folder first. uz test extracts each file entry to one name in a private scratch folder, which it
// removes afterwards; it writes nothing else.
//
// The engine raises two failures instead of returning them: an output that cannot be erased after a
// decoder failure, and memory exhaustion. Both leave the engine claimed, so the run reports the
// entry and stops there.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/entry_names.h"
#include "catalogue/zip_catalogue.h"
#include "engine/engine_errors.h"
#include "engine/unzip_entry.h"
#include "engine/unzip_result.h"
#include "platform/platform.h"
#include "tools/uz/uz_commands.h"

namespace {

constexpr int UzExitOk = 0;
constexpr int UzExitUnlisted = 1;
constexpr int UzExitFailed = 2;
// Below this much entry data a run is over too quickly for a progress indicator.
constexpr uint64_t ProgressThreshold = 16u << 20;
constexpr uint16_t KeptAttributes = PlatAttrReadOnly | PlatAttrHidden | PlatAttrSystem | PlatAttrArchive;
constexpr size_t MaxPath = 259;

struct TListed {
  std::string Name;
  uint32_t HeaderOffset;
  uint32_t PackedSize;
  uint32_t UnpackedSize;
  uint16_t Attributes;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// An absolute Win32-style folder path for the engine, ending with "\"; "" when it cannot be made.
std::string AbsoluteFolder(const std::string& given) {
  std::string path = given;
  bool hasDrive = path.size() >= 2 && path[1] == ':';
  bool rooted = !path.empty() && IsSeparator(path[0]);
  std::string out;
#if defined(_WIN32)
  bool network = rooted && path.size() >= 2 && IsSeparator(path[1]);
  if (network) {
    out = "\\\\";
    path = path.substr(2);
  } else if (!hasDrive) {
    char current[1024];
    if (!PlatCurrentFolder(current, sizeof current)) return "";
    // "\x" is on the current drive; "x" below the current folder.
    path = (rooted ? std::string(current, 2) : std::string(current)) + path;
  }
#else
  if (!hasDrive) {
    char current[1024];
    if (!rooted && !PlatCurrentFolder(current, sizeof current)) return "";
    // Host paths live below the host root, which the seam names Z:.
    path = "Z:/" + (rooted ? std::string() : std::string(current)) + path;
  }
#endif
  // One "\" between components; empty and "." components dropped.
  std::string component;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (!component.empty() && component != ".") out += component + "\\";
      component.clear();
    } else {
      component += path[i];
    }
  }
  return out;
}

// The entries of the archive in directory order; false when the archive cannot be listed.
bool ListEntries(const char* archive, std::vector<TListed>* entries) {
  TZipEntry entry;
  std::memset(&entry, 0, sizeof entry);
  int r = ZipFindFirst(archive, &entry);
  if (r < 0) return false;
  while (r == 0) {
    entries->push_back({entry.FileName, entry.HeaderOffset, entry.PackedSize, entry.UnpackedSize, entry.FileAttr});
    r = ZipFindNext(&entry);
  }
  ZipFindClose(&entry);
  return true;
}

bool IsFolderEntry(const TListed& e) {
  return (!e.Name.empty() && e.Name.back() == '\\') || (e.Attributes & PlatAttrDirectory) || e.Name.empty();
}

// Makes the folder and every missing parent below the drive root; true when it exists afterwards.
bool MakeFolders(std::string folder) {
  if (folder.size() > MaxPath) return false;
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  for (size_t i = 3; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '\\') (void)PlatMakeFolder(folder.substr(0, i).c_str());
  }
  uint32_t attributes = PlatGetAttributes(folder.c_str());
  return attributes != PlatInvalidAttributes && (attributes & PlatAttrDirectory);
}

// A percentage of the entry data done, kept on one line of stderr and cleared before each line
// that goes to stdout (both usually reach the same terminal).
class TProgress {
 public:
  TProgress(uint64_t total, bool terminal) : Total_(total), Shown_(terminal && total >= ProgressThreshold) {}
  void Advance(uint64_t bytes) {
    Done_ += bytes;
    if (!Shown_) return;
    unsigned percent = static_cast<unsigned>(Done_ * 100 / Total_);
    if (percent == Percent_ && Visible_) return;
    Percent_ = percent;
    Visible_ = true;
    std::fprintf(stderr, "\ruz: %3u%%", percent);
    std::fflush(stderr);
  }
  bool Shown() const { return Shown_; }
  void Clear() {
    if (!Visible_) return;
    std::fputs("\r        \r", stderr);
    Visible_ = false;
  }

 private:
  uint64_t Total_;
  uint64_t Done_ = 0;
  bool Shown_;
  bool Visible_ = false;
  unsigned Percent_ = 0;
};

struct TRun {
  const char* Command;     // "test" or "extract", for messages
  const char* Given;       // the archive as given, for messages
  std::string Archive;     // made absolute
  std::string Destination; // absolute folder, ending with "\"
  bool Testing;
};

int RunEntries(const TRun& run) {
  std::vector<TListed> entries;
  try {
    if (!ListEntries(run.Archive.c_str(), &entries)) {
      std::fprintf(stderr, "uz: %s: cannot list the archive\n", run.Given);
      return UzExitUnlisted;
    }
  } catch (const EOutOfMemory&) {
    std::fprintf(stderr, "uz: %s: out of memory while listing the archive\n", run.Given);
    return UzExitUnlisted;
  }
  uint64_t total = 0;
  for (const TListed& e : entries) total += e.PackedSize;
  TProgress progress(total, PlatIsTerminal(2));
  // A terminal sees each line as its entry ends; a pipe or file takes the lines in large writes,
  // flushed before anything goes to stderr so that the two streams keep their order.
  const bool lineByLine = PlatIsTerminal(1);

  size_t ok = 0, failed = 0, skipped = 0;
  bool stopped = false;
  for (const TListed& e : entries) {
    const char* result = nullptr;
    if (!IsSafeEntryName(e.Name.c_str())) {
      result = "SKIPPED";
      ++skipped;
    } else if (IsFolderEntry(e)) {
      bool made = run.Testing || MakeFolders(run.Destination + e.Name);
      result = made ? UnzipResultName(UZ_OK) : UnzipResultName(UZ_WRITE_ERROR);
      ++(made ? ok : failed);
    } else {
      // uz test puts every entry under one name and removes it again.
      std::string output = run.Destination + (run.Testing ? std::string("entry.tmp") : e.Name);
      uint16_t attributes = run.Testing ? 0 : static_cast<uint16_t>(e.Attributes & KeptAttributes);
      try {
        TCentralSizes sizes{e.PackedSize, e.UnpackedSize};
        int32_t r = UnzipEntry(run.Archive.c_str(), output.c_str(), attributes, static_cast<int32_t>(e.HeaderOffset),
                               0, 0, &sizes);
        result = UnzipResultName(r);
        ++(r == UZ_OK ? ok : failed);
        if (run.Testing && r == UZ_OK) (void)PlatErase(output.c_str());
      } catch (const EInOutError& error) {
        std::fflush(stdout);
        result = "IO_ERROR";
        ++failed;
        stopped = true;
        std::fprintf(stderr, "uz: %s: the damaged output %s could not be erased (error %u)\n", e.Name.c_str(),
                     output.c_str(), static_cast<unsigned>(error.Code));
      } catch (const EOutOfMemory&) {
        std::fflush(stdout);
        result = "OUT_OF_MEMORY";
        ++failed;
        stopped = true;
        std::fprintf(stderr, "uz: %s: out of memory\n", e.Name.c_str());
      }
    }
    progress.Clear();
    std::printf("%s\t%s\n", result, e.Name.c_str());
    if (lineByLine || progress.Shown()) std::fflush(stdout);
    progress.Advance(e.PackedSize);
    if (stopped) break;
  }
  progress.Clear();
  std::fflush(stdout);
  size_t notTried = entries.size() - ok - failed - skipped;
  std::fprintf(stderr, "uz: %s %s: %zu entries, %zu OK, %zu failed, %zu skipped", run.Command, run.Given,
               entries.size(), ok, failed, skipped);
  if (stopped) std::fprintf(stderr, "; stopped, %zu not tried", notTried);
  std::fputs("\n", stderr);
  return ok == entries.size() ? UzExitOk : UzExitFailed;
}

// The archive path made absolute, since the engine's folder walk moves the current directory.
std::string AbsoluteArchive(const char* given) {
  std::string folder = AbsoluteFolder(given);
  if (!folder.empty()) folder.pop_back();
  return folder;
}

// Keeps the process's current directory across a run; the folder walk moves it.
class TCurrentFolderKeeper {
 public:
  TCurrentFolderKeeper() { Kept_ = PlatCurrentFolder(Folder_, sizeof Folder_); }
  ~TCurrentFolderKeeper() {
    if (Kept_) (void)PlatChangeFolder(Folder_);
  }
  TCurrentFolderKeeper(const TCurrentFolderKeeper&) = delete;
  TCurrentFolderKeeper& operator=(const TCurrentFolderKeeper&) = delete;

 private:
  char Folder_[1024];
  bool Kept_;
};

int Usage(const char* line) {
  std::fprintf(stderr, "usage: %s\n", line);
  return UzExitUsage;
}

}  // namespace

int UzTest(int argc, char** argv) {
  if (argc != 1) return Usage("uz test ARCHIVE");
  TRun run{"test", argv[0], AbsoluteArchive(argv[0]), "", true};
  char scratch[1024];
  if (run.Archive.empty() || !PlatMakeScratchFolder(scratch, sizeof scratch)) {
    std::fprintf(stderr, "uz: cannot make a scratch folder\n");
    return UzExitUnlisted;
  }
  run.Destination = AbsoluteFolder(scratch);
  int code;
  {
    TCurrentFolderKeeper keeper;
    code = RunEntries(run);
  }
  (void)PlatRemoveTree(scratch);
  return code;
}

int UzExtract(int argc, char** argv) {
  if (argc != 2) return Usage("uz extract ARCHIVE DESTDIR");
  TRun run{"extract", argv[0], AbsoluteArchive(argv[0]), AbsoluteFolder(argv[1]), false};
  if (run.Archive.empty() || run.Destination.empty()) {
    std::fprintf(stderr, "uz: cannot make the paths absolute\n");
    return UzExitUnlisted;
  }
  TCurrentFolderKeeper keeper;
  return RunEntries(run);
}
