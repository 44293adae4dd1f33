// Setup.exe: the Win32 program around the launcher's run. It binds the run's host operations to
// the system calls and the raise hook to the "Application Error" report. A launcher is run from
// download folders, where a planted DLL of a common name is the classic attack on setup programs,
// so the image imports only KERNEL32, USER32 and msvcrt, which the loader takes from the system
// alone (they are KnownDLLs), and everything else is loaded after the run's first step has
// restricted the DLL search to the system folder: SHELL32 with
// LoadLibraryExA(LOAD_LIBRARY_SEARCH_SYSTEM32), its function looked up by name.
#include <windows.h>

#include "launcher/setup_sequence.h"
#include "platform/compiler.h"

namespace {

#if !defined(LOAD_LIBRARY_SEARCH_SYSTEM32)
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// The object that marks a running Setup, in the session's namespace. Every program built from this
// stub writes the same names into the same temporary folder, so they share the one name.
constexpr char SingleRunName[] = "Local\\uzsetup.SetupRun";

// A function of a system DLL by name, as the pointer type the caller wants.
template <class TFunction>
TFunction SystemFunction(HMODULE module, const char* name) {
  if (!module) return nullptr;
  FARPROC found = GetProcAddress(module, name);
  return reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(found));
}

// SetDefaultDllDirectories is looked up at run time: where it is missing (Windows Vista, Windows 7
// without the loader update of 2011) the program refuses to run rather than load from its folder.
bool RestrictDllSearch() {
  using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
  auto setDefaultDllDirectories =
      SystemFunction<TSetDefaultDllDirectories>(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
  return setDefaultDllDirectories && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The handle stays open until the process ends, which releases it.
bool ClaimSingleRun() {
  HANDLE claimed = CreateMutexA(nullptr, FALSE, SingleRunName);
  // A name that cannot be had at all does not keep the user from installing.
  return !(claimed && GetLastError() == ERROR_ALREADY_EXISTS);
}

int32_t ShowMessage(const char* text, const char* caption, uint32_t style) {
  return MessageBoxA(nullptr, text, caption, style);
}

uint32_t ModuleFileName(char* buffer, uint32_t size) { return GetModuleFileNameA(nullptr, buffer, size); }

void* ModuleHandle(const char* name) { return GetModuleHandleA(name); }

const void* LoadAddress() { return GetModuleHandleA(nullptr); }

uint32_t TempPath(uint32_t size, char* buffer) { return GetTempPathA(size, buffer); }

bool FindPayload(void* module, const void** bytes, uint32_t* size) {
  HMODULE self = static_cast<HMODULE>(module);
  HRSRC resource = FindResourceA(self, MAKEINTRESOURCEA(1), "ZIP");
  if (!resource) return false;
  HGLOBAL loaded = LoadResource(self, resource);
  *bytes = loaded ? LockResource(loaded) : nullptr;
  *size = SizeofResource(self, resource);
  return *bytes != nullptr;
}

// Looked up in the program's own file (the null module), before the DLL search is restricted:
// finding a resource loads nothing.
bool FindIdentity(const void** bytes, uint32_t* size) {
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(1), IdentityResourceName);
  if (!resource) return false;
  HGLOBAL loaded = LoadResource(nullptr, resource);
  *bytes = loaded ? LockResource(loaded) : nullptr;
  *size = SizeofResource(nullptr, resource);
  return *bytes != nullptr;
}

// SHELL32 is loaded only here, from the system folder; a shell that cannot be loaded starts
// nothing, as a failed start does.
void StartProgram(const char* file, const char* folder) {
  using TShellExecuteA = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
  HMODULE shell = LoadLibraryExA("shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto shellExecute = SystemFunction<TShellExecuteA>(shell, "ShellExecuteA");
  if (shellExecute) (void)shellExecute(nullptr, nullptr, file, nullptr, folder, SW_SHOWNORMAL);
}

constexpr TSetupHost Win32Host = {RestrictDllSearch, ClaimSingleRun, ShowMessage, ModuleFileName, ModuleHandle,
                                  LoadAddress,       TempPath,       FindPayload, StartProgram,
                                  FindIdentity};

}  // namespace

// Setup.exe's raise hook: a failure that nothing handles ends the program with the report and exit
// code 1, where it was detected; nothing is unwound, the process simply ends.
void RaiseFailure(const TRaisedFailure& failure) {
  ShowRaisedFailureReport(failure);
  ExitProcess(1);
}

// The linker's list of static constructors: a -1, the constructors, a 0.
extern "C" void (*__CTOR_LIST__[])();

// The program's entry point, in place of the C runtime's start-up code, which Setup.exe does not
// link: it reads no command line or environment, uses no C runtime state (only the memory and
// string routines, which need none), registers nothing to run at exit and ends in ExitProcess. Of
// what that start-up does it needs only the static constructors (the engine's tables and initial
// state), which run here in the order the runtime would run them, last first.
extern "C" UZ_REALIGN_STACK void __stdcall SetupStart() {
  size_t count = 0;
  while (__CTOR_LIST__[count + 1] != nullptr) ++count;
  while (count > 0) __CTOR_LIST__[count--]();
  ExitProcess(static_cast<UINT>(RunSetup(Win32Host)));
}
