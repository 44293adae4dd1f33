// uz: a command-line front end to the catalogue and the extraction engine.
#include <cstdio>
#include <cstring>

#include "tools/uz/uz_commands.h"

namespace {

int Usage() {
  std::fputs("usage: uz list ARCHIVE\n"
             "       uz test ARCHIVE\n"
             "       uz extract ARCHIVE DESTDIR\n",
             stderr);
  return UzExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* command = argv[1];
  if (std::strcmp(command, "list") == 0) return UzList(argc - 2, argv + 2);
  if (std::strcmp(command, "test") == 0) return UzTest(argc - 2, argv + 2);
  if (std::strcmp(command, "extract") == 0) return UzExtract(argc - 2, argv + 2);
  return Usage();
}
