// The launcher's run, step by step, and its top level, which turns the failures raised inside
// it into the "Application Error" report and exit code 1.
#include "launcher/setup_sequence.h"

#include <new>

#include "engine/engine_errors.h"
#include "launcher/error_report.h"
#include "launcher/folder_extraction.h"
#include "platform/compiler.h"
#include "platform/platform.h"

namespace {

// A program without setup data ends like one whose I/O failed, with a message of its own.
struct TSetupDataMissing {
  const void* Address;
};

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

void RunSequence(const TSetupHost& host) {
  if (host.ShowMessage(SetupPrompt, SetupCaption, SetupPromptStyle) != PromptAnsweredYes) return;

  char ownPath[ModulePathBufferSize];
  ReadModulePath(host, ownPath);
  void* const module = host.ModuleHandle(FileNamePart(ownPath));
  const TText tempFolder = GetTempFolder(host.TempPath);

  // Looked up before anything in the temporary folder changes, so that a program without its data
  // ends having written and deleted nothing.
  const void* payload = nullptr;
  uint32_t payloadSize = 0;
  if (!host.FindPayload(module, &payload, &payloadSize) || payload == nullptr || payloadSize == 0)
    throw TSetupDataMissing{CodeAddressHere()};

  RemoveStaleSetup(tempFolder);
  const TText setupData = tempFolder + SetupDataName;
  WriteSetupData(setupData.c_str(), payload, payloadSize);
  ExtractArchiveToFolder(setupData.c_str(), tempFolder.c_str());
  (void)PlatErase(setupData.c_str());
  host.StartProgram(InstallerName, tempFolder.c_str());
}

}  // namespace

TText GetTempFolder(TTempPathQuery query) {
  uint32_t size = TempPathBufferSize;
  for (;;) {
    TText buffer(size, '\0');
    const uint32_t length = query(size, buffer.data());
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    // Too small: the query reported the size it needs. The path may grow again before the next
    // query, so each round asks with at least one byte more.
    size = length > size ? length : size + 1;
  }
}

void RemoveStaleSetup(const TText& tempFolder) noexcept {
  try {
    const TText path = tempFolder + StaleSetupName;
    (void)PlatSetAttributes(path.c_str(), 0);
    (void)PlatErase(path.c_str());
  } catch (...) {
  }
}

void WriteSetupData(const char* path, const void* bytes, uint32_t count) {
  TPlatFile file;
  const uint32_t created = PlatCreate(path, &file);
  if (created != PlatOk) throw EInOutError{created, CodeAddressHere()};
  const uint32_t written = PlatWrite(file, bytes, count);
  // The close runs also after a failed write, and its own failure is the one reported.
  const uint32_t closed = PlatClose(file);
  if (closed != PlatOk) throw EInOutError{closed, CodeAddressHere()};
  if (written != PlatOk) throw EInOutError{written, CodeAddressHere()};
}

int RunSetup(const TSetupHost& host) {
  try {
    RunSequence(host);
    return 0;
  } catch (const EInOutError& error) {
    char message[64];
    IoErrorMessage(error.Code, message, sizeof message);
    ShowErrorReport(host, InOutErrorKind, message, error.Address);
  } catch (const EOutOfMemory& error) {
    ShowErrorReport(host, OutOfMemoryKind, OutOfMemoryMessage, error.Address);
  } catch (const std::bad_alloc&) {
    ShowErrorReport(host, OutOfMemoryKind, OutOfMemoryMessage, CodeAddressHere());
  } catch (const TSetupDataMissing& missing) {
    ShowErrorReport(host, InOutErrorKind, SetupDataMissingMessage, missing.Address);
  }
  return 1;
}
