// uz: a command-line front end to the catalogue and the extraction engine.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tools/uz/uz_archive.h"
#include "tools/uz/uz_commands.h"

namespace {

// Goes to standard output with the help, but to standard error when it answers a mistake, so a
// script that captures the output never takes it for a result.
constexpr const char* UsageText =
    "usage: uz list ARCHIVE\n"
    "       uz test ARCHIVE\n"
    "       uz extract [-n] ARCHIVE DESTDIR\n"
    "       uz --help | --version\n";

constexpr const char* HelpText =
    "\n"
    "  list     one line per entry: method, sizes, CRC-32, time, flags, offset, name\n"
    "  test     decode every entry and check its CRC-32; writes nothing\n"
    "  extract  extract every entry below DESTDIR, replacing files that exist\n"
    "           -n  keep files that exist (reported SKIPPED)\n"
    "\n"
    "test and extract print RESULT<TAB>name for each entry. Exit codes: 0 all OK, 2 an entry\n"
    "failed, 1 the archive cannot be used or its directory is damaged, 64 usage.\n";

}  // namespace

// The first argument picks the command, whose function gets only what follows it: for "uz extract
// -n a.zip out" that is argc 3 and an argv starting at "-n". The function's return value becomes
// the exit code.
int main(int argc, char** argv) {
  PlatBinaryStdio();
  if (argc < 2) {
    std::fputs(UsageText, stderr);
    return UzExitUsage;
  }
  const char* command = argv[1];
  // Help wins wherever it is asked for, also after a command.
  bool help = false;
  // Every argument counts, so a file named exactly "-h" has to be given as "./-h".
  for (int i = 1; i < argc; ++i) help = help || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
  if (help) {
    std::fputs(UsageText, stdout);
    std::fputs(HelpText, stdout);
    // Output is buffered, so a full disk or a closed pipe may show only at the flush; hence its
    // result sets the exit code.
    return UzFlushOutput() ? UzExitOk : UzExitFailure;
  }
  if (std::strcmp(command, "--version") == 0) {
    std::fputs("uz " UZ_VERSION "\n", stdout);
    return UzFlushOutput() ? UzExitOk : UzExitFailure;
  }
  if (std::strcmp(command, "list") == 0) return UzList(argc - 2, argv + 2);
  if (std::strcmp(command, "test") == 0) return UzTest(argc - 2, argv + 2);
  if (std::strcmp(command, "extract") == 0) return UzExtract(argc - 2, argv + 2);
  std::fprintf(stderr, "uz: unknown command '%s'\n", Printable(command).c_str());
  std::fputs(UsageText, stderr);
  return UzExitUsage;
}
