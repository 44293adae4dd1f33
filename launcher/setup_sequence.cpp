// The launcher's run, step by step, and the report of the failures raised inside it.
#include "launcher/setup_sequence.h"

#include <cstring>

#include "launcher/error_report.h"
#include "launcher/folder_extraction.h"
#include "platform/compiler.h"
#include "platform/platform.h"

namespace {

// The host of the run under way: where the report of a raised failure goes.
const TSetupHost* ReportHost = nullptr;

void ReadModulePath(const TSetupHost& host, char (&path)[ModulePathBufferSize]) {
  path[0] = '\0';
  const uint32_t length = host.ModuleFileName(path, ModulePathBufferSize);
  // A truncated result need not be terminated.
  path[length < ModulePathBufferSize ? length : ModulePathBufferSize - 1] = '\0';
}

// Shows the report; needs no heap memory, since it also reports memory exhaustion.
void ShowErrorReport(const TSetupHost& host, const char* kind, const char* message, const void* address) {
  char ownPath[ModulePathBufferSize];
  ReadModulePath(host, ownPath);
  char text[ErrorReportSize];
  FormatErrorReport(text, sizeof text, kind, FileNamePart(ownPath), CodeOffset(address, host.LoadAddress()),
                    message);
  (void)host.ShowMessage(text, ErrorReportCaption, ErrorReportStyle);
}

// The run after the prompt; returns the exit code.
int RunConfirmed(const TSetupHost& host, const TSetupTexts& texts) {
  char ownPath[ModulePathBufferSize];
  ReadModulePath(host, ownPath);
  void* const module = host.ModuleHandle(FileNamePart(ownPath));
  const TText tempFolder = GetTempFolder(host.TempPath);

  // Looked up before anything in the temporary folder changes, so that a program without its data
  // ends having written and deleted nothing.
  const void* payload = nullptr;
  uint32_t payloadSize = 0;
  if (!host.FindPayload(module, &payload, &payloadSize) || payload == nullptr || payloadSize == 0) {
    // A program without setup data ends like one whose I/O failed, with a message of its own.
    ShowErrorReport(host, InOutErrorKind, SetupDataMissingMessage, CodeAddressHere());
    return 1;
  }

  RemoveStaleSetup(tempFolder);
  const TText setupData = JoinText(tempFolder, SetupDataName);
  WriteSetupData(setupData.c_str(), payload, payloadSize);
  const TFolderExtraction extracted = ExtractArchiveToFolder(setupData.c_str(), tempFolder.c_str(), texts.Installer);
  (void)PlatErase(setupData.c_str());
  if (extracted.FailedEntries > 0) {
    char text[SetupMessageSize];
    ExtractionFailedText(extracted.FailedEntries, text, sizeof text);
    (void)host.ShowMessage(text, texts.Caption, SetupFailureStyle);
    return 1;
  }
  // Only the file this run wrote: a name left to the shell's search, or a file that is merely
  // there, could be one that someone else placed.
  if (extracted.WatchedExtracted) host.StartProgram(JoinText(tempFolder, texts.Installer).c_str(), tempFolder.c_str());
  return 0;
}

}  // namespace

TText GetTempFolder(TTempPathQuery query) {
  uint32_t size = TempPathBufferSize;
  TText buffer;
  for (;;) {
    buffer.Fill(size);
    const uint32_t length = query(size, buffer.data());
    if (length == 0) {
      // Relative names would follow the current directory, which the engine's folder walk moves.
      if (!PlatCurrentFolder(buffer.data(), size)) RaiseInOutError(ErrPathNotFound, CodeAddressHere());
      buffer.Truncate(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (length < size) {
      buffer.Truncate(length);
      return buffer;
    }
    // Too small: the query reported the size it needs. The path may grow again before the next
    // query, so each round asks with at least one byte more.
    size = length > size ? length : size + 1;
  }
}

void ExtractionFailedText(uint32_t count, char* buffer, size_t size) {
  const TFormatArg number = TFormatArg::OfInteger(count);
  FormatText(buffer, size, count == 1 ? ExtractionFailedOneMessage : ExtractionFailedManyMessage, &number, 1);
}

void RemoveStaleSetup(const TText& tempFolder) noexcept {
  // The path is made without raising: nothing in this step may stop the run.
  const size_t folderLength = tempFolder.size();
  char* path = static_cast<char*>(PlatAlloc(folderLength + sizeof StaleSetupName));
  if (!path) return;
  std::memcpy(path, tempFolder.c_str(), folderLength);
  std::memcpy(path + folderLength, StaleSetupName, sizeof StaleSetupName);
  (void)PlatSetAttributes(path, 0);
  (void)PlatErase(path);
  PlatFree(path);
}

void WriteSetupData(const char* path, const void* bytes, uint32_t count) {
  TPlatFile file;
  const uint32_t created = PlatCreate(path, &file);
  if (created != PlatOk) RaiseInOutError(created, CodeAddressHere());
  const uint32_t written = PlatWrite(file, bytes, count);
  // The close runs also after a failed write, and its own failure is the one reported.
  const uint32_t closed = PlatClose(file);
  if (closed != PlatOk) RaiseInOutError(closed, CodeAddressHere());
  if (written != PlatOk) RaiseInOutError(written, CodeAddressHere());
}

TSetupTexts ReadSetupTexts(const void* bytes, uint32_t size) {
  const TSetupTexts ours = {SetupCaption, SetupPrompt, InstallerName};
  if (!bytes) return ours;
  const char* at = static_cast<const char*>(bytes);
  const char* const end = at + size;
  const char* found[3];
  for (const char*& text : found) {
    text = at;
    while (at < end && *at != '\0') ++at;
    if (at == end || at == text) return ours;
    ++at;
  }
  // The installer is started from the temporary folder: a name with a folder or drive in it is
  // no name of a file there.
  for (const char* c = found[2]; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') return ours;
  return {found[0], found[1], found[2]};
}

int RunSetup(const TSetupHost& host) {
  ReportHost = &host;
  const void* identity = nullptr;
  uint32_t identitySize = 0;
  const TSetupTexts texts =
      host.FindIdentity(&identity, &identitySize) ? ReadSetupTexts(identity, identitySize) : ReadSetupTexts(nullptr, 0);
  if (!host.RestrictDllSearch()) {
    (void)host.ShowMessage(PlatformTooOldMessage, texts.Caption, SetupFailureStyle);
    return 1;
  }
  // A second instance would write the same Setup.dat and the same files at the same time.
  if (!host.ClaimSingleRun()) return 0;
  if (host.ShowMessage(texts.Prompt, texts.Caption, SetupPromptStyle) != PromptAnsweredYes) return 0;
  return RunConfirmed(host, texts);
}

void ShowRaisedFailureReport(const TRaisedFailure& failure) {
  if (!ReportHost) return;
  if (failure.Kind == TFailureKind::OutOfMemory) {
    ShowErrorReport(*ReportHost, OutOfMemoryKind, OutOfMemoryMessage, failure.Address);
    return;
  }
  char message[64];
  IoErrorMessage(failure.Code, message, sizeof message);
  ShowErrorReport(*ReportHost, InOutErrorKind, message, failure.Address);
}
