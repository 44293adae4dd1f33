// Win32 backend of the platform seam, the part only the tools and tests use: file times read back,
// folders removed, terminals, scratch folders, binary standard streams and console interrupts.
// Setup.exe does not link it, so the system functions it calls are not among the program's
// imports.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/seam_hooks.h"

uint32_t PlatGetFileTimeDos(const char* path, uint32_t* dosDateTime) {
  *dosDateTime = 0;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return GetLastError();
  FILETIME local;
  WORD date, time;
  if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time))
    return GetLastError();
  *dosDateTime = static_cast<uint32_t>(date) << 16 | time;
  return PlatOk;
}

uint32_t PlatRemoveFolder(const char* path) { return RemoveDirectoryA(path) ? PlatOk : GetLastError(); }

bool PlatIsTerminal(int stream) {
  HANDLE h = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

bool PlatMakeScratchFolder(char* buffer, size_t size) {
  char temp[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return false;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char name[MAX_PATH + 32];
    wsprintfA(name, "%suz-%08lx-%u\\", temp, GetCurrentProcessId(), GetTickCount() + attempt);
    size_t len = lstrlenA(name);
    if (len + 1 > size) return false;
    name[len - 1] = '\0';
    if (CreateDirectoryA(name, nullptr)) {
      name[len - 1] = '\\';
      CopyMemory(buffer, name, len + 1);
      return true;
    }
  }
  return false;
}

uint32_t PlatRename(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? PlatOk : GetLastError();
}

uint32_t PlatListFolder(const char* path, TFolderVisitor visit, void* context) {
  const size_t len = lstrlenA(path);
  if (len == 0 || len > MAX_PATH) return ErrPathNotFound;
  char pattern[MAX_PATH + 4];
  CopyMemory(pattern, path, len + 1);
  if (pattern[len - 1] != '\\' && pattern[len - 1] != '/') lstrcatA(pattern, "\\");
  lstrcatA(pattern, "*");
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError();
  do {
    if (lstrcmpA(found.cFileName, ".") == 0 || lstrcmpA(found.cFileName, "..") == 0) continue;
    visit(found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, context);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return PlatOk;
}

uint32_t PlatRemoveTree(const char* path) {
  char p[MAX_PATH + 2];
  size_t len = lstrlenA(path);
  if (len == 0 || len > MAX_PATH) return ErrPathNotFound;
  CopyMemory(p, path, len + 1);
  while (len > 3 && (p[len - 1] == '\\' || p[len - 1] == '/')) p[--len] = '\0';
  DWORD attributes = GetFileAttributesA(p);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  SetFileAttributesA(p, FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileA(p) ? PlatOk : GetLastError();
  uint32_t first = PlatOk;
  char pattern[MAX_PATH + 4];
  wsprintfA(pattern, "%s\\*", p);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (lstrcmpA(found.cFileName, ".") == 0 || lstrcmpA(found.cFileName, "..") == 0) continue;
      char child[2 * MAX_PATH + 2];
      wsprintfA(child, "%s\\%s", p, found.cFileName);
      uint32_t s = PlatRemoveTree(child);
      if (first == PlatOk) first = s;
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  if (!RemoveDirectoryA(p) && first == PlatOk) first = GetLastError();
  return first;
}

unsigned PlatTerminalColumns(int stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE h = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

void PlatBinaryStdio() {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

namespace {

volatile LONG InterruptRequested = 0;

// Runs on a thread of its own: the request is only noted, for the extraction to stop at its next
// pump and erase what it was writing.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  InterlockedExchange(&InterruptRequested, 1);
  // A closing console ends the process when this returns: give the extraction the moment it needs
  // to stop and erase its output (it ends the process itself then).
  if (event == CTRL_CLOSE_EVENT) Sleep(3000);
  return TRUE;
}

}  // namespace

void PlatWatchInterrupts() { (void)SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool PlatInterrupted() {
  return SeamInterruptOverride() || InterlockedCompareExchange(&InterruptRequested, 0, 0) != 0;
}

void PlatOutputSettled() {}
