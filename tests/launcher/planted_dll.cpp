// A DLL that an attacker could place beside Setup.exe under the name of a system DLL (the build
// makes one copy per name). Whenever a process loads it, DllMain writes a marker file beside the
// DLL, named after it ("shcore.dll" leaves "shcore.dll.loaded"), so the end-to-end runs can tell
// from the folder alone whether it was ever loaded. It exports nothing.
#include <windows.h>

namespace {

void WriteMarker(HINSTANCE self) {
  char path[MAX_PATH + 16];
  const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  lstrcpyA(path + length, ".loaded");
  HANDLE marker = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (marker == INVALID_HANDLE_VALUE) return;
  char process[MAX_PATH];
  const DWORD processLength = GetModuleFileNameA(nullptr, process, MAX_PATH);
  DWORD written = 0;
  (void)WriteFile(marker, process, processLength, &written, nullptr);
  CloseHandle(marker);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) WriteMarker(self);
  return TRUE;
}
