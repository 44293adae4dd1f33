#include "tests/support/decoder_harness.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "engine/unzip_state.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"

namespace {

// One scratch folder for the process, made on first use and removed with its files at exit.
class THarnessFolder {
 public:
  THarnessFolder() {
    char buffer[1024];
    if (PlatMakeScratchFolder(buffer, sizeof buffer)) Path = buffer;
  }
  ~THarnessFolder() {
    if (!Path.empty()) (void)PlatRemoveTree(Path.c_str());
  }
  std::string Path;
};

// An empty string means the folder could not be made; RunDecoder reports that as -100.
const std::string& HarnessFolder() {
  static THarnessFolder folder;
  return folder.Path;
}

// Writes a and then b as one file. An empty vector is skipped, and a failed close counts as a
// failed write.
bool WriteAll(const std::string& path, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  TPlatFile f;
  if (PlatCreate(path.c_str(), &f) != PlatOk) return false;
  bool ok = (a.empty() || PlatWrite(f, a.data(), static_cast<uint32_t>(a.size())) == PlatOk) &&
            (b.empty() || PlatWrite(f, b.data(), static_cast<uint32_t>(b.size())) == PlatOk);
  return PlatClose(f) == PlatOk && ok;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> out;
  TPlatFile f;
  if (PlatOpenRead(path.c_str(), &f) != PlatOk) return out;
  uint8_t chunk[65536];
  uint32_t got = 0;
  while (PlatRead(f, chunk, sizeof chunk, &got) == PlatOk && got > 0) out.insert(out.end(), chunk, chunk + got);
  (void)PlatClose(f);
  return out;
}

}  // namespace

TDecodeRun RunDecoder(const std::function<int32_t()>& decoder, const TDecodeInput& input,
                      const std::function<void()>& armAfterSetup) {
  TDecodeRun run;
  const std::string& folder = HarnessFolder();
  std::string inPath = folder + "decoder-in.bin", outPath = folder + "decoder-out.bin";
  if (folder.empty() || !WriteAll(inPath, input.Data, input.Trailer)) {
    run.Result = -100;
    return run;
  }
  int filesBefore = SeamOpenFiles();
  TUnzipState& s = UnzipState;
  ResetUnzipState();
  s.Slide = static_cast<uint8_t*>(PlatAlloc(SlideBlockSize));
  if (!s.Slide || PlatOpenRead(inPath.c_str(), &s.ArchiveFile) != PlatOk ||
      PlatCreate(outPath.c_str(), &s.OutputFile) != PlatOk) {
    run.Result = -101;
    return run;
  }
  s.CompressedSize = static_cast<int32_t>(input.CompressedSize >= 0 ? input.CompressedSize
                                                                     : static_cast<int64_t>(input.Data.size()));
  s.UncompressedSize = input.UncompressedSize;
  s.EntryFlags = input.Flags;
  s.CompressedRead = 0;
  s.InputExhausted = false;
  s.AbortRequested = false;
  s.Crc = 0xFFFFFFFFu;
  MarkInBufEmpty();
  int blocksDuring = SeamLiveBlocks();
  if (armAfterSetup) armAfterSetup();
  const size_t readsBefore = SeamReadLog().size();
  run.Result = decoder();
  run.Reader = {s.BitBuf, s.BitCount, s.InBufPos, s.CompressedRead, SeamReadLog().size() - readsBefore};
  run.LeakedBlocks = SeamLiveBlocks() - blocksDuring;
  run.Crc = ~s.Crc;
  (void)PlatClose(s.ArchiveFile);
  (void)PlatClose(s.OutputFile);
  s.ArchiveFile = s.OutputFile = InvalidPlatFile;
  PlatFree(s.Slide);
  s.Slide = nullptr;
  run.LeakedFiles = SeamOpenFiles() - filesBefore;
  run.Output = ReadAll(outPath);
  return run;
}

TDecodeRun RunDecoderPath(void (*setFastPath)(bool), bool fast, const std::function<int32_t()>& decoder,
                          const TDecodeInput& input, const std::function<void()>& armAfterSetup) {
  setFastPath(fast);
  TDecodeRun run = RunDecoder(decoder, input, armAfterSetup);
  setFastPath(true);
  return run;
}

bool SameDecode(const TDecodeRun& a, const TDecodeRun& b) {
  return a.Result == b.Result && a.Output == b.Output && a.Crc == b.Crc && a.Reader == b.Reader;
}

void PrintTo(const TReaderState& state, std::ostream* out) {
  *out << "{BitBuf " << state.BitBuf << ", BitCount " << state.BitCount << ", InBufPos " << state.InBufPos
       << ", CompressedRead " << state.CompressedRead << ", reads " << state.Reads << "}";
}
