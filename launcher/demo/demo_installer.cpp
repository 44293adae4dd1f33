// qnSetup.exe, the demo inner installer: the program that Setup.exe starts once the payload is
// extracted. It writes "qnSetup-record.txt" beside itself, one "name: value" line each for the
// folder it runs from, its working directory and its command line after the program name, and then
// shows a short message. It is a stand-in for a product's real installer.
#include <windows.h>

namespace {

constexpr char RecordName[] = "qnSetup-record.txt";

// The command line after the program's own name (quoted or not) and the blanks that follow it.
const char* Arguments(const char* commandLine) {
  const char* c = commandLine;
  if (*c == '"') {
    ++c;
    while (*c && *c != '"') ++c;
    if (*c == '"') ++c;
  } else {
    while (*c && *c != ' ' && *c != '\t') ++c;
  }
  while (*c == ' ' || *c == '\t') ++c;
  return c;
}

void Append(char* buffer, DWORD size, const char* text) {
  DWORD length = lstrlenA(buffer);
  while (*text && length + 1 < size) buffer[length++] = *text++;
  buffer[length] = '\0';
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char own[MAX_PATH + 1] = "";
  DWORD length = GetModuleFileNameA(nullptr, own, MAX_PATH);
  own[length] = '\0';
  char* lastSeparator = nullptr;
  for (char* c = own; *c; ++c)
    if (*c == '\\') lastSeparator = c;
  if (lastSeparator) lastSeparator[1] = '\0';

  char current[MAX_PATH + 1] = "";
  GetCurrentDirectoryA(MAX_PATH, current);

  char record[4 * MAX_PATH] = "";
  Append(record, sizeof record, "program folder: ");
  Append(record, sizeof record, own);
  Append(record, sizeof record, "\r\nworking directory: ");
  Append(record, sizeof record, current);
  Append(record, sizeof record, "\r\narguments: ");
  Append(record, sizeof record, Arguments(GetCommandLineA()));
  Append(record, sizeof record, "\r\n");

  char recordPath[MAX_PATH + 32] = "";
  Append(recordPath, sizeof recordPath, own);
  Append(recordPath, sizeof recordPath, RecordName);
  HANDLE file = CreateFileA(recordPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, record, lstrlenA(record), &written, nullptr);
    CloseHandle(file);
  }

  MessageBoxA(nullptr, "Tarnwell's Sparvel 4.1 demo installer has started.", "Sparvel Installer",
              MB_OK | MB_ICONINFORMATION);
  return 0;
}
