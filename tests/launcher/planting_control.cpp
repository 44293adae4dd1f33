// The positive controls of the end-to-end planting cases, and a way to start Setup.exe with a
// temporary folder that the system refuses. A program that trusts its own folder, as Setup.exe
// once did, is what the controls stand for: when they load or start the planted file, a run of
// Setup.exe that leaves no marker beside it shows that Setup.exe does not.
//
//   planting_control load NAME...          LoadLibraryA of each bare name, without any restriction
//   planting_control shell FILE FOLDER     ShellExecuteA of the bare file name with FOLDER as the
//                                          working directory, as Setup.exe once started its
//                                          installer
//   planting_control temp VALUE PROGRAM FOLDER
//                                          PROGRAM started with TMP and TEMP set to VALUE and
//                                          FOLDER as its current folder; ends with its exit code
//
// Each prints one line per step and ends with 0 when every step succeeded, 1 when one failed and 2
// for a usage error.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

namespace {

int Load(int count, char** names) {
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    HMODULE module = LoadLibraryA(names[i]);
    char path[MAX_PATH] = "";
    if (module) GetModuleFileNameA(module, path, MAX_PATH);
    if (module) {
      std::printf("loaded %s from %s\n", names[i], path);
    } else {
      std::printf("did not load %s (error %lu)\n", names[i], GetLastError());
      failed = 1;
    }
  }
  return failed;
}

int Shell(const char* file, const char* folder) {
  HINSTANCE started = ShellExecuteA(nullptr, nullptr, file, nullptr, folder, SW_SHOWNORMAL);
  const auto result = reinterpret_cast<INT_PTR>(started);
  std::printf("ShellExecuteA(%s) gave %ld\n", file, static_cast<long>(result));
  return result > 32 ? 0 : 1;
}

int StartWithTemp(const char* value, char* program, const char* folder) {
  if (!SetEnvironmentVariableA("TMP", value) || !SetEnvironmentVariableA("TEMP", value)) return 1;
  char probe[MAX_PATH + 1];
  std::printf("GetTempPathA here gives %lu\n", GetTempPathA(sizeof probe, probe));
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(program, nullptr, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) {
    std::printf("could not start %s (error %lu)\n", program, GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("%s ended with %lu\n", program, code);
  return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
  int result = 2;
  if (argc >= 3 && std::strcmp(argv[1], "load") == 0) result = Load(argc - 2, argv + 2);
  if (argc == 4 && std::strcmp(argv[1], "shell") == 0) result = Shell(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "temp") == 0) result = StartWithTemp(argv[2], argv[3], argv[4]);
  if (result == 2)
    std::fputs("usage: planting_control load NAME... | shell FILE FOLDER | temp VALUE PROGRAM FOLDER\n", stderr);
  std::fflush(stdout);
  return result;
}
