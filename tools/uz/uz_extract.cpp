// uz test ARCHIVE and uz extract [-n] ARCHIVE DESTDIR: every entry of the central directory, in
// its order, through the extraction engine.
//
// stdout gets one line per entry: the result name (OK, UZ_CRC_ERROR, ..., SKIPPED), a tab, and the
// entry's name as the catalogue gives it ("\" separators, control characters escaped). stderr gets
// the reasons in words, a progress line when it is a terminal, and a summary line.
//
// Which entry is what (this rule is uz's own): a folder is an entry whose name ends with "\", or
// one with the directory attribute and no data (both sizes 0); anything else is a file, also when
// it has the directory attribute. A name that could lead outside the destination, name a stream or
// (on Win32) a device is SKIPPED. Before anything is written, every file entry's local header is
// read to find the span of archive bytes it takes (its local header and its compressed data): an
// entry whose span overlaps the span of an earlier entry in directory order is refused with
// UZ_ARCHIVE_ERROR, so that many records pointing at the same data (a zip bomb) cannot make more
// output than the data holds. A span that runs past the end of the file claims nothing; its entry
// fails in the engine anyway.
// Entries that defer their sizes to a Zip64 extra field, in the central or the local header, get
// UZ_NOT_SUPPORTED without the engine.
//
// uz test decodes every file entry into a sink (a drive of the seam that discards what is written
// to it), so it writes nothing anywhere. uz extract writes below DESTDIR and replaces files that
// exist (read-only ones too); with -n it keeps them and reports SKIPPED. On POSIX the destination
// becomes a confined drive of the seam: entry paths are short whatever the destination's length,
// and nothing is written through a symbolic link below it. An interrupt removes the file being
// written.
//
// Exit code 0 when every entry is OK (or kept by -n), 2 when any failed or was skipped for its
// name, 1 when the archive cannot be used, its directory is damaged (after the entries it lists
// were handled) or standard output cannot be written, 130 after an interrupt (Win32; POSIX ends
// by the signal).
//
// The engine raises two failures instead of returning them: an output that cannot be erased after a
// decoder failure, and memory exhaustion. Both leave the engine claimed, so the run reports the
// entry and stops there.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "catalogue/entry_folders.h"
#include "catalogue/entry_names.h"
#include "engine/engine_errors.h"
#include "engine/unzip_entry.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "platform/little_endian.h"
#include "platform/platform.h"
#include "tools/uz/uz_archive.h"
#include "tools/uz/uz_commands.h"
#include "tools/uz/uz_progress.h"

namespace {

constexpr int UzExitInterrupted = 130;
constexpr uint16_t KeptAttributes = PlatAttrReadOnly | PlatAttrHidden | PlatAttrSystem | PlatAttrArchive;
constexpr size_t MaxPath = 259;
constexpr uint32_t LocalHeaderSignature = 0x04034B50u;
constexpr uint32_t LocalHeaderSize = 30;
constexpr uint32_t Zip64Saturated = 0xFFFFFFFFu;
constexpr uint16_t Zip64ExtraId = 0x0001;
// Not a letter, so that no real drive is ever taken for the sink.
constexpr char SinkDrive = '?';
#if !defined(_WIN32)
constexpr char DestinationDrive = 'X';
#endif

// What the run does with an entry, decided before anything is written.
enum class TPlan : uint8_t { Extract, Folder, UnsafeName, Zip64, Overlap };

bool IsFolderEntry(const TUzEntry& e) {
  if (e.Name.empty() || e.Name.back() == '\\') return true;
  return (e.Attributes & PlatAttrDirectory) && e.PackedSize == 0 && e.UnpackedSize == 0;
}

// Whether the local extra field holds a Zip64 field.
bool HasZip64Extra(const uint8_t* extra, uint32_t length) {
  for (uint32_t at = 0; at + 4 <= length; at += 4 + Get16(extra + at + 2))
    if (Get16(extra + at) == Zip64ExtraId) return true;
  return false;
}

// Reads an archive's bytes for the local headers through one window, so that the headers of an
// archive of many small entries, taken in the order of their offsets, cost a read per window and
// not one per entry.
class THeaderReader {
 public:
  explicit THeaderReader(const std::string& path) { Opened_ = PlatOpenRead(path.c_str(), &File_) == PlatOk; }
  ~THeaderReader() {
    if (Opened_) (void)PlatClose(File_);
  }
  THeaderReader(const THeaderReader&) = delete;
  THeaderReader& operator=(const THeaderReader&) = delete;

  // The count bytes at offset (count at most the window), or nullptr when the file has not them.
  const uint8_t* At(uint64_t offset, uint32_t count) {
    if (offset < Base_ || offset + count > Base_ + Held_) {
      Base_ = offset;
      Held_ = 0;
      if (!Opened_ || PlatSeek(File_, static_cast<int64_t>(offset)) != PlatOk ||
          PlatRead(File_, Window_.data(), static_cast<uint32_t>(Window_.size()), &Held_) != PlatOk)
        Held_ = 0;
    }
    return offset + count <= Base_ + Held_ ? Window_.data() + (offset - Base_) : nullptr;
  }

 private:
  static constexpr uint32_t WindowSize = 1u << 17;  // a local header with its name and extra field
  std::vector<uint8_t> Window_ = std::vector<uint8_t>(WindowSize);
  TPlatFile File_ = InvalidPlatFile;
  bool Opened_ = false;
  uint64_t Base_ = 0;
  uint32_t Held_ = 0;
};

// Where an entry's bytes lie: from its local header to the end of its compressed data.
struct TSpan {
  uint64_t Start = 0, End = 0;
  bool Known = false;     // the local header could be read; otherwise the engine reports it
  bool InFile = false;    // the data ends within the file
};

// Reads the entries' local headers and plans each entry (see the file comment).
std::vector<TPlan> PlanEntries(const TUzArchive& archive, TNameRules rules) {
  const std::vector<TUzEntry>& entries = archive.Entries;
  std::vector<TPlan> plans(entries.size(), TPlan::Extract);
  std::vector<size_t> byOffset;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TUzEntry& e = entries[i];
    if (!IsSafeEntryName(e.Name.c_str(), rules))
      plans[i] = TPlan::UnsafeName;
    else if (IsFolderEntry(e))
      plans[i] = TPlan::Folder;
    else if (e.Zip64)
      plans[i] = TPlan::Zip64;
    else
      byOffset.push_back(i);
  }
  std::stable_sort(byOffset.begin(), byOffset.end(),
                   [&](size_t a, size_t b) { return entries[a].HeaderOffset < entries[b].HeaderOffset; });
  std::vector<TSpan> spans(entries.size());
  THeaderReader reader(archive.Path);
  for (size_t i : byOffset) {
    const TUzEntry& e = entries[i];
    const uint8_t* header = reader.At(e.HeaderOffset, LocalHeaderSize);
    if (!header || Get32(header) != LocalHeaderSignature) continue;
    const uint32_t nameLength = Get16(header + 26), extraLength = Get16(header + 28);
    const uint32_t localPacked = Get32(header + 18);
    if (localPacked == Zip64Saturated || Get32(header + 22) == Zip64Saturated) {
      const uint8_t* extra = reader.At(e.HeaderOffset + LocalHeaderSize + nameLength, extraLength);
      if (extra && HasZip64Extra(extra, extraLength)) {
        plans[i] = TPlan::Zip64;
        continue;
      }
    }
    TSpan& span = spans[i];
    span.Known = true;
    span.Start = e.HeaderOffset;
    const uint64_t packed = localPacked != 0 ? localPacked : e.PackedSize;
    span.End = span.Start + LocalHeaderSize + nameLength + extraLength + packed;
    span.InFile = span.End <= archive.FileSize;
    if (!span.InFile) span.End = archive.FileSize > span.Start ? archive.FileSize : span.Start + 1;
  }
  // In directory order: a span may not overlap one taken before it. While the spans come in the
  // order of their starts (as in almost every archive), the span taken last is the only one that a
  // span can overlap; once one starts before it, the spans taken are looked up in a map.
  std::vector<std::pair<uint64_t, uint64_t>> taken;  // start, end of the spans taken, in order
  std::map<uint64_t, uint64_t> claimed;  // start -> end of the spans taken, none overlapping
  bool inOrder = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TSpan& span = spans[i];
    if (plans[i] != TPlan::Extract || !span.Known) continue;
    if (inOrder && !taken.empty() && span.Start < taken.back().first) {
      inOrder = false;
      claimed.insert(taken.begin(), taken.end());
    }
    bool overlaps = false;
    if (inOrder) {
      overlaps = !taken.empty() && taken.back().second > span.Start;
    } else {
      auto next = claimed.lower_bound(span.Start);
      const bool overlapsNext = next != claimed.end() && next->first < span.End;
      const bool overlapsPrevious = next != claimed.begin() && std::prev(next)->second > span.Start;
      overlaps = overlapsNext || overlapsPrevious;
    }
    if (overlaps)
      plans[i] = TPlan::Overlap;
    else if (span.InFile && inOrder)
      taken.emplace_back(span.Start, span.End);
    else if (span.InFile)
      claimed.emplace(span.Start, span.End);
  }
  return plans;
}

// Makes the folder and every missing parent below the drive root, as the launcher does; true when
// it exists afterwards.
bool MakeFolders(std::string folder) {
  if (folder.size() > MaxPath) return false;
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  ForceFolderIn(folder.data(), folder.size());
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  return FolderExists(folder.c_str());
}

struct TRun {
  const char* Command;      // "test" or "extract", for messages
  TUzArchive Archive;
  std::string Destination;  // engine path of the destination folder, ending with "\"
  bool Testing = false;
  bool KeepExisting = false;
  TNameRules Rules = HostNameRules;
  // Only the entries that failed are reported, each by one line on standard error, with no
  // summary (a payload check).
  bool ProblemsOnly = false;
};

// What a failed entry's result means, for one line of words.
std::string ResultInWords(const char* result) {
  static constexpr const char* Words[][2] = {
      {"UZ_CRC_ERROR", "damaged (its CRC-32 does not match)"},
      {"UZ_WRITE_ERROR", "cannot be written"},
      {"UZ_READ_ERROR", "its data cannot be read"},
      {"UZ_ARCHIVE_ERROR", "damaged"},
      {"UZ_NOT_SUPPORTED", "its compression method is not supported"},
      {"UZ_ENCRYPTED", "encrypted, which is not supported"},
  };
  for (const auto& w : Words)
    if (std::strcmp(result, w[0]) == 0) return w[1];
  return std::string("failed (") + result + ")";
}

struct TTally {
  size_t Ok = 0, Failed = 0, Skipped = 0, Refused = 0;  // Refused: skipped for an unsafe name
};

// Stops the engine at its next pump once an interrupt was requested (Win32), and moves the
// progress line.
void OnPump(void* progress) {
  if (PlatInterrupted()) UnzipState.AbortRequested = true;
  static_cast<TUzProgress*>(progress)->Tick();
}

// Takes the read-only attribute off a file at path; false when there is none to take off.
bool MakeWritable(const std::string& path) {
  const uint32_t existing = PlatGetAttributes(path.c_str());
  return existing != PlatInvalidAttributes && !(existing & PlatAttrDirectory) && (existing & PlatAttrReadOnly) &&
         PlatSetAttributes(path.c_str(), PlatAttrNormal) == PlatOk;
}

// Runs one file entry through the engine; the result's name, or nullptr after a raised failure
// (reported here), which ends the run.
const char* ExtractFile(const TRun& run, const TUzEntry& e) {
  // uz test puts every entry under one name on the sink drive.
  const std::string output = run.Destination + (run.Testing ? std::string("entry") : e.Name);
  if (output.size() > MaxPath) {
    Complain(e.Name, "name too long");
    return UnzipResultName(UZ_WRITE_ERROR);
  }
  if (run.KeepExisting) {
    const uint32_t existing = PlatGetAttributes(output.c_str());
    if (existing != PlatInvalidAttributes && !(existing & PlatAttrDirectory)) return "SKIPPED";
  }
  const uint16_t attributes = run.Testing ? 0 : static_cast<uint16_t>(e.Attributes & KeptAttributes);
  // Not a Zip64 entry, so the sizes fit their 32-bit fields.
  const TCentralSizes sizes{static_cast<uint32_t>(e.PackedSize), static_cast<uint32_t>(e.UnpackedSize)};
  try {
    const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(e.HeaderOffset));
    int32_t r = UnzipEntry(run.Archive.Path.c_str(), output.c_str(), attributes, offset, 0, 0, &sizes);
    // A read-only file in the way is replaced like any other: asked about only when it refused.
    if (r == UZ_WRITE_ERROR && !run.Testing && MakeWritable(output))
      r = UnzipEntry(run.Archive.Path.c_str(), output.c_str(), attributes, offset, 0, 0, &sizes);
    PlatOutputSettled();
    return UnzipResultName(r);
  } catch (const EInOutError& error) {
    Complain(e.Name, "the damaged output could not be erased (" + StatusInWords(error.Code) + ")");
  } catch (const EOutOfMemory&) {
    Complain(e.Name, "out of memory");
  }
  return nullptr;
}

int RunEntries(TRun& run) {
  const std::vector<TUzEntry>& entries = run.Archive.Entries;
  const std::vector<TPlan> plans = PlanEntries(run.Archive, run.Rules);
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i)
    if (plans[i] == TPlan::Extract) total += entries[i].UnpackedSize;
  const bool shown = PlatIsTerminal(2);
  TUzProgress progress(total, shown);
  PlatSetPumpHook(OnPump, &progress);
  // A terminal sees each line as its entry ends; a pipe or file takes the lines in large writes
  // (Complain flushes them before anything goes to stderr, so the two streams keep their order).
  const bool lineByLine = shown || PlatIsTerminal(1);

  TTally tally;
  bool stopped = false, interrupted = false, outputLost = false;
  size_t handled = 0;
  for (size_t i = 0; i < entries.size() && !stopped; ++i, ++handled) {
    const TUzEntry& e = entries[i];
    const char* result = UnzipResultName(UZ_OK);
    switch (plans[i]) {
      case TPlan::UnsafeName:
        Complain(e.Name, "refused: it could lead outside the destination or name a stream or device");
        result = "SKIPPED";
        break;
      case TPlan::Folder:
        if (!run.Testing && !MakeFolders(run.Destination + e.Name)) result = UnzipResultName(UZ_WRITE_ERROR);
        break;
      case TPlan::Zip64:
        Complain(e.Name, "Zip64 is not supported");
        result = UnzipResultName(UZ_NOT_SUPPORTED);
        break;
      case TPlan::Overlap:
        Complain(e.Name, "its data overlaps an earlier entry's");
        result = UnzipResultName(UZ_ARCHIVE_ERROR);
        break;
      case TPlan::Extract:
        progress.BeginEntry(e.Name, e.PackedSize, e.UnpackedSize);
        result = ExtractFile(run, e);
        progress.EndEntry();
        if (!result) {
          result = "IO_ERROR";
          stopped = true;
        }
        if (PlatInterrupted()) stopped = interrupted = true;
        break;
    }
    if (plans[i] == TPlan::UnsafeName)
      ++tally.Refused;
    else if (std::strcmp(result, "SKIPPED") == 0)
      ++tally.Skipped;
    else
      ++(std::strcmp(result, "OK") == 0 ? tally.Ok : tally.Failed);
    progress.Clear();
    if (run.ProblemsOnly) {
      // The planned refusals were told above; the engine's results are told here.
      const bool engineFailed = (plans[i] == TPlan::Extract || plans[i] == TPlan::Folder) &&
                                std::strcmp(result, "OK") != 0 && std::strcmp(result, "IO_ERROR") != 0;
      if (engineFailed) Complain(e.Name, ResultInWords(result));
      continue;
    }
    std::printf("%s\t%s\n", result, Printable(e.Name).c_str());
    if ((lineByLine || std::ferror(stdout)) && !UzFlushOutput()) {
      outputLost = true;
      stopped = true;
    }
  }
  PlatSetPumpHook(nullptr, nullptr);
  progress.Clear();
  if (run.ProblemsOnly) {
    if (JudgeCompleteness(run.Archive) != 0) return UzExitFailure;
    return tally.Failed == 0 && tally.Refused == 0 && !stopped ? UzExitOk : UzExitEntryFailed;
  }
  if (!outputLost && !UzFlushOutput()) outputLost = true;
  std::string summary = "uz: " + std::string(run.Command) + " " + Printable(run.Archive.Given) + ": " +
                        CountOf(entries.size(), "entry", "entries") + ", " + std::to_string(tally.Ok) + " OK, " +
                        std::to_string(tally.Failed) + " failed, " +
                        std::to_string(tally.Skipped + tally.Refused) + " skipped";
  if (stopped && handled < entries.size())
    summary += "; stopped, " + std::to_string(entries.size() - handled) + " not tried";
  std::fprintf(stderr, "%s\n", summary.c_str());
  if (interrupted) {
    Complain(run.Archive.Given, "interrupted");
    return UzExitInterrupted;
  }
  if (outputLost) return UzExitFailure;
  if (JudgeCompleteness(run.Archive) != 0) return UzExitFailure;
  return tally.Failed == 0 && tally.Refused == 0 ? UzExitOk : UzExitEntryFailed;
}

// Keeps the process's current directory across a run; the engine's folder walk moves it.
class TCurrentFolderKeeper {
 public:
  TCurrentFolderKeeper() { Kept_ = PlatCurrentFolder(Folder_, sizeof Folder_); }
  ~TCurrentFolderKeeper() {
    if (Kept_) (void)PlatChangeFolder(Folder_);
  }
  TCurrentFolderKeeper(const TCurrentFolderKeeper&) = delete;
  TCurrentFolderKeeper& operator=(const TCurrentFolderKeeper&) = delete;

 private:
  char Folder_[4096];
  bool Kept_;
};

// The destination as an engine path ending with "\", made with its parents; "" after a message.
std::string PrepareDestination(const char* given) {
  const std::string folder = AbsoluteFolderPath(given);
  if (folder.empty()) {
    Complain(given, "the current folder cannot be read");
    return "";
  }
#if defined(_WIN32)
  if (folder.size() > MaxPath || !MakeFolders(folder)) {
    const uint32_t attributes = PlatGetAttributes(folder.substr(0, folder.size() - 1).c_str());
    Complain(given, folder.size() > MaxPath                        ? "name too long"
                    : attributes != PlatInvalidAttributes          ? "is not a folder"
                                                                   : "cannot be made");
    return "";
  }
  return folder;
#else
  const uint32_t status = PlatMapConfinedDrive(DestinationDrive, folder.c_str());
  if (status != PlatOk) {
    Complain(given, StatusInWords(status));
    return "";
  }
  return std::string(1, DestinationDrive) + ":\\";
#endif
}

// Decodes every entry into the sink drive.
int TestEntries(TRun& run) {
  run.Testing = true;
  PlatSetSinkDrive(SinkDrive);
  run.Destination = std::string(1, SinkDrive) + ":\\";
  TCurrentFolderKeeper keeper;
  const int code = RunEntries(run);
  PlatSetSinkDrive(0);
  return code;
}

}  // namespace

int UzTest(int argc, char** argv) {
  if (argc != 1) return UzUsage("uz test ARCHIVE");
  TRun run;
  run.Command = "test";
  if (!ReadArchive(argv[0], &run.Archive)) return UzExitFailure;
  return TestEntries(run);
}

int UzCheckArchive(const TUzArchive& archive, TNameRules rules) {
  TRun run;
  run.Command = "test";
  run.Archive = archive;
  run.Rules = rules;
  run.ProblemsOnly = true;
  return TestEntries(run);
}

int UzExtract(int argc, char** argv) {
  TRun run;
  run.Command = "extract";
  // -n anywhere before "--"; what follows "--" is taken as names even when it begins with "-".
  std::vector<const char*> names;
  bool optionsEnd = false;
  for (int i = 0; i < argc; ++i) {
    if (optionsEnd || argv[i][0] != '-' || argv[i][1] == '\0') {
      names.push_back(argv[i]);
    } else if (std::strcmp(argv[i], "--") == 0) {
      optionsEnd = true;
    } else if (std::strcmp(argv[i], "-n") == 0) {
      run.KeepExisting = true;
    } else {
      std::fprintf(stderr, "uz: unknown option '%s'\n", Printable(argv[i]).c_str());
      return UzUsage("uz extract [-n] ARCHIVE DESTDIR");
    }
  }
  if (names.size() != 2) return UzUsage("uz extract [-n] ARCHIVE DESTDIR");
  if (!ReadArchive(names[0], &run.Archive)) return UzExitFailure;
  TCurrentFolderKeeper keeper;
  run.Destination = PrepareDestination(names[1]);
  if (run.Destination.empty()) return UzExitFailure;
  PlatWatchInterrupts();
  return RunEntries(run);
}
