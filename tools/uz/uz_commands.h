// The commands of the uz tool. Each takes the arguments after the command word and returns the
// process's exit code: 0 success, 1 the archive cannot be listed, 2 an entry failed, 64 usage.
#pragma once

constexpr int UzExitUsage = 64;

int UzList(int argc, char** argv);
int UzTest(int argc, char** argv);
int UzExtract(int argc, char** argv);
