// The launcher's run: the prompt, the setup data written to the temporary folder as "Setup.dat",
// the archive extracted there, "Setup.dat" deleted and the inner installer "qnSetup.exe" started
// with the temporary folder as its working directory. Failures that nothing handles end the run
// with the "Application Error" report and exit code 1.
//
// Those failures are raised through the program's raise hook (engine/engine_errors.h): Setup.exe's
// hook shows the report through ShowRaisedFailureReport and ends the process with exit code 1, so
// that the launcher needs no C++ exceptions.
//
// The sequence reaches the user interface, the program's own module and resource, the temporary
// folder's name and the shell through a table of host operations (the Win32 calls in the program,
// stand-ins in tests); its file operations go through the seam.
#pragma once

#include <cstdint>

#include "engine/engine_errors.h"
#include "launcher/launcher_memory.h"

constexpr char SetupCaption[] = "Tarnwell's Sparvel Setup";
constexpr char SetupPrompt[] =
    "Setup will now install Tarnwell's Sparvel 4.1 (Trial Version) to your computer. \r\r"
    "Note: If you are running a previous version of Sparvel please close it before continuing.\r\r"
    "Continue Setup?";
constexpr uint32_t SetupPromptStyle = 0x24;  // Yes and No buttons, question-mark icon, Yes default
constexpr int32_t PromptAnsweredYes = 6;     // IDYES

// Names inside the temporary folder.
constexpr char StaleSetupName[] = "setup.exe";
constexpr char SetupDataName[] = "Setup.dat";
constexpr char InstallerName[] = "qnSetup.exe";

// The report's message when the program carries no setup data (no "ZIP" resource, or an empty one).
constexpr char SetupDataMissingMessage[] = "The setup data is missing from this program";

// GetTempPathA's first query uses a buffer of this many bytes.
constexpr uint32_t TempPathBufferSize = 1024;
// The program's own path is read into a buffer of this many bytes.
constexpr uint32_t ModulePathBufferSize = 1024;

// GetTempPathA(size, buffer): the length written without the NUL, the size needed with the NUL when
// the buffer is too small, 0 on failure.
using TTempPathQuery = uint32_t (*)(uint32_t size, char* buffer);

struct TSetupHost {
  // MessageBoxA with no owner window: the button chosen (6 for Yes), 0 when no box could be shown.
  int32_t (*ShowMessage)(const char* text, const char* caption, uint32_t style);
  // GetModuleFileNameA for the program's module: the length copied.
  uint32_t (*ModuleFileName)(char* buffer, uint32_t size);
  // GetModuleHandleA: the module of that file name; null designates the program itself.
  void* (*ModuleHandle)(const char* name);
  // Where the program's image begins; the report counts code addresses from here.
  const void* (*LoadAddress)();
  TTempPathQuery TempPath;
  // The bytes of the module's resource "ZIP"/1: false when there is none.
  bool (*FindPayload)(void* module, const void** bytes, uint32_t* size);
  // ShellExecuteA with no window, the default verb, file, no parameters, folder as the working
  // directory and SW_SHOWNORMAL; the result is of no interest.
  void (*StartProgram)(const char* file, const char* folder);
};

// The temporary folder as GetTempPathA reports it, normally with a trailing "\"; empty when the
// query fails. A path that does not fit the first buffer is fetched again with a buffer of the
// reported size. Raises out of memory.
[[nodiscard]] TText GetTempFolder(TTempPathQuery query);

// Removes a stale "setup.exe" from the folder: clears its attributes and deletes it. Every failure
// is ignored; when the file's path cannot be made for want of memory, the step is left out.
void RemoveStaleSetup(const TText& tempFolder) noexcept;

// Writes the setup data to path (created or replaced), then closes it. Raises an I/O error with the
// status of the first of the three operations that failed, except that a failed close reports its
// own status also after a failed write; 101 for a short write.
void WriteSetupData(const char* path, const void* bytes, uint32_t count);

// The whole run; returns the exit code: 0 after a declined or completed run, 1 after the report of
// missing setup data. A raised failure goes to the raise hook, which in Setup.exe does not return.
[[nodiscard]] int RunSetup(const TSetupHost& host);

// Shows the report of a raised failure through the host of the run that RunSetup began (nothing
// before one began). Needs no heap memory, since it also reports memory exhaustion.
void ShowRaisedFailureReport(const TRaisedFailure& failure);
