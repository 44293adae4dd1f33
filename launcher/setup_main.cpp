// Setup.exe: the Win32 program around the launcher's run. It binds the run's host operations to
// the system calls and the raise hook to the "Application Error" report and, before anything else,
// keeps DLLs that the program or the system load later from being looked for beside the program: a
// launcher is run from download folders, where a planted DLL of a common name is the classic attack
// on setup programs.
#include <windows.h>
#include <shellapi.h>

#include "launcher/setup_sequence.h"

namespace {

#if !defined(LOAD_LIBRARY_SEARCH_SYSTEM32)
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// SetDefaultDllDirectories is looked up at run time, so that a system without it still starts.
void RestrictDllSearch() {
  using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  FARPROC found = GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (!found) return;
  auto setDefaultDllDirectories = reinterpret_cast<TSetDefaultDllDirectories>(reinterpret_cast<void (*)()>(found));
  (void)setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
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

void StartProgram(const char* file, const char* folder) {
  (void)ShellExecuteA(nullptr, nullptr, file, nullptr, folder, SW_SHOWNORMAL);
}

constexpr TSetupHost Win32Host = {ShowMessage, ModuleFileName, ModuleHandle, LoadAddress,
                                  TempPath,    FindPayload,    StartProgram};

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
extern "C" void __stdcall SetupStart() {
  size_t count = 0;
  while (__CTOR_LIST__[count + 1] != nullptr) ++count;
  while (count > 0) __CTOR_LIST__[count--]();
  RestrictDllSearch();
  ExitProcess(static_cast<UINT>(RunSetup(Win32Host)));
}
