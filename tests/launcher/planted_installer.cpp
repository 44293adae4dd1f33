// A program that an attacker could place beside Setup.exe, or leave in the temporary folder, as
// "qnSetup.exe". When started it writes a marker file beside itself ("qnSetup.exe.ran") holding its
// working directory, shows nothing and ends, so the end-to-end runs can tell whether it was started.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH + 16];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  lstrcpyA(path + length, ".ran");
  HANDLE marker = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 1;
  char folder[MAX_PATH];
  const DWORD folderLength = GetCurrentDirectoryA(MAX_PATH, folder);
  DWORD written = 0;
  (void)WriteFile(marker, folder, folderLength < MAX_PATH ? folderLength : 0, &written, nullptr);
  CloseHandle(marker);
  return 0;
}
