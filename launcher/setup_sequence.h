// The launcher's run: the DLL search restricted to the system folder, one run at a time, the
// prompt, the setup data written to the temporary folder as "Setup.dat", the archive extracted
// there, "Setup.dat" deleted and the inner installer "qnSetup.exe" that this run extracted started
// by its full path with the temporary folder as its working directory. An extraction in which an
// entry could not be made ends with a message of ours and exit code 1, starting nothing. Failures
// that nothing handles end the run with the "Application Error" report and exit code 1.
//
// Those failures are raised through the program's raise hook (engine/engine_errors.h): Setup.exe's
// hook shows the report through ShowRaisedFailureReport and ends the process with exit code 1, so
// that the launcher needs no C++ exceptions.
//
// The sequence reaches the user interface, the program's own module and resource, the temporary
// folder's name and the shell through a table of host operations (the Win32 calls in the program,
// stand-ins in tests); its file operations go through the seam.
#pragma once

#include <cstddef>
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

// Our own messages, shown with the prompt's caption.
constexpr uint32_t SetupFailureStyle = 0x10;  // OK button, stop icon
// Where the DLL search cannot be restricted to the system folder (Windows Vista, or Windows 7
// without the loader update of 2011), a DLL planted beside the program would be loaded.
constexpr char PlatformTooOldMessage[] =
    "Setup cannot run safely on this version of Windows. It needs Windows 7 or later with the "
    "current updates from Windows Update.\r\rNothing has been changed on your computer.";
// After an extraction in which entries could not be made; "%d" is their count.
constexpr char ExtractionFailedOneMessage[] =
    "Setup could not write 1 file to the temporary folder, so the installation cannot go on.\r\r"
    "Please make sure that there is enough free disk space and run Setup again.";
constexpr char ExtractionFailedManyMessage[] =
    "Setup could not write %d files to the temporary folder, so the installation cannot go on.\r\r"
    "Please make sure that there is enough free disk space and run Setup again.";
// Room for either message with any count.
constexpr size_t SetupMessageSize = 256;

// GetTempPathA's first query uses a buffer of this many bytes.
constexpr uint32_t TempPathBufferSize = 1024;
// The program's own path is read into a buffer of this many bytes.
constexpr uint32_t ModulePathBufferSize = 1024;

// GetTempPathA(size, buffer): the length written without the NUL, the size needed with the NUL when
// the buffer is too small, 0 on failure.
using TTempPathQuery = uint32_t (*)(uint32_t size, char* buffer);

struct TSetupHost {
  // Restricts where DLLs are looked for to the system folder (SetDefaultDllDirectories); false
  // where the system cannot.
  bool (*RestrictDllSearch)();
  // Claims the named object that marks a running Setup; false when another instance holds it.
  bool (*ClaimSingleRun)();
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
  // ShellExecuteA with no window, the default verb, file (a full path), no parameters, folder as
  // the working directory and SW_SHOWNORMAL; the result is of no interest.
  void (*StartProgram)(const char* file, const char* folder);
  // The bytes of the program's resource "SETUPTEXT"/1: false when there is none.
  bool (*FindIdentity)(const void** bytes, uint32_t* size);
};

// The name of the identity resource's type. A program packed for a vendor may carry it: the
// caption, the prompt and the installer's file name, each ended by a NUL, in that order, in the
// ANSI code page.
constexpr char IdentityResourceName[] = "SETUPTEXT";

// The texts of a run: ours, or a vendor's from the identity resource.
struct TSetupTexts {
  const char* Caption;
  const char* Prompt;
  const char* Installer;
};

// The texts in the identity resource's bytes; ours when there are none, or when they are not three
// non-empty NUL-ended texts whose installer is a bare file name.
[[nodiscard]] TSetupTexts ReadSetupTexts(const void* bytes, uint32_t size);

// The temporary folder as GetTempPathA reports it, normally with a trailing "\". A path that does
// not fit the first buffer is fetched again with a buffer of the reported size. When the query
// fails, the absolute current folder with a trailing separator, so that every name the run makes
// from it is still a full path. Raises out of memory, and an I/O error (3) when neither folder can
// be had.
[[nodiscard]] TText GetTempFolder(TTempPathQuery query);

// The text of the message after a failed extraction, for count entries that could not be made.
void ExtractionFailedText(uint32_t count, char* buffer, size_t size);

// Removes a stale "setup.exe" from the folder: clears its attributes and deletes it. Every failure
// is ignored; when the file's path cannot be made for want of memory, the step is left out.
void RemoveStaleSetup(const TText& tempFolder) noexcept;

// Writes the setup data to path (created or replaced), then closes it. Raises an I/O error with the
// status of the first of the three operations that failed, except that a failed close reports its
// own status also after a failed write; 101 for a short write.
void WriteSetupData(const char* path, const void* bytes, uint32_t count);

// The whole run; returns the exit code: 0 after a declined or completed run and when another
// instance is running, 1 after the report of missing setup data or one of our messages. A raised
// failure goes to the raise hook, which in Setup.exe does not return.
[[nodiscard]] int RunSetup(const TSetupHost& host);

// Shows the report of a raised failure through the host of the run that RunSetup began (nothing
// before one began). Needs no heap memory, since it also reports memory exhaustion.
void ShowRaisedFailureReport(const TRaisedFailure& failure);
