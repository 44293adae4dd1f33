// The commands of the uz tool. Each takes the arguments after the command word and returns the
// process's exit code: 0 success, 1 the archive cannot be used as a whole (cannot be opened or
// listed, a damaged directory, Zip64) or the output cannot be written, 2 an entry failed, 64 usage.
#pragma once

#include "catalogue/entry_names.h"
#include "tools/uz/uz_archive.h"

constexpr int UzExitOk = 0;
constexpr int UzExitFailure = 1;
constexpr int UzExitEntryFailed = 2;
constexpr int UzExitUsage = 64;

int UzList(int argc, char** argv);
int UzTest(int argc, char** argv);
int UzExtract(int argc, char** argv);
// uz test's run over a listed archive for another tool (mksetup's payload check): every entry is
// planned and decoded as uz test does, with the given name rule; each entry that would not be
// extracted gets one line "<program>: <name>: <reason>" on standard error, and nothing goes to
// standard output. The progress line shows on a terminal. Returns uz test's exit code.
int UzCheckArchive(const TUzArchive& archive, TNameRules rules);

// "usage: <line>" on standard error; returns UzExitUsage.
int UzUsage(const char* line);
// Flushes standard output; false, after a message, when anything written to it was lost.
[[nodiscard]] bool UzFlushOutput();
