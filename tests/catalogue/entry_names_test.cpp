#include "catalogue/entry_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TNameCase {
  std::string Name;
  bool Portable;  // safe by the portable rule
  bool Win32;     // safe by the Win32 rule
};

const TNameCase NameCases[] = {
    {"readme.txt", true, true},
    {"docs\\api\\index.txt", true, true},
    {"docs/api/", true, true},
    {"dots..txt", true, true},
    {"..hidden", true, true},
    {"...", true, true},
    // Leading out of the destination, or naming a drive or a stream: refused by both.
    {"..", false, false},
    {"..\\up.txt", false, false},
    {"docs/../../up.txt", false, false},
    {"docs\\..", false, false},
    {"C:\\drive.txt", false, false},
    {"notes.txt:stream", false, false},
    // Devices, in every spelling Win32 opens as the device.
    {"NUL", true, false},
    {"nul", true, false},
    {"Nul.txt", true, false},
    {"nul.tar.gz", true, false},
    {"NUL.", true, false},
    {"NUL...", true, false},
    {"NUL   ", true, false},
    {"nul .txt", true, false},
    {"CON", true, false},
    {"prn.log", true, false},
    {"aux", true, false},
    {"CONIN$", true, false},
    {"conout$.txt", true, false},
    {"COM0", true, false},
    {"com1.txt", true, false},
    {"COM9", true, false},
    {"LPT0", true, false},
    {"lpt9.dat", true, false},
    {"COM\xB9", true, false},
    {"lpt\xB2.txt", true, false},
    {"LPT\xB3", true, false},
    // In any component of the path.
    {"con\\file.txt", true, false},
    {"docs/aux/", true, false},
    {"docs/NUL.txt/inner.bin", true, false},
    // Names that only look like devices.
    {"CONSOLE", true, true},
    {"nul_", true, true},
    {"xnul", true, true},
    {" nul", true, true},
    {"COM", true, true},
    {"COM10", true, true},
    {"COMA", true, true},
    {"LPT\xB4", true, true},
    {"CONIN", true, true},
    {"conin$x", true, true},
    {"nulls\\file.txt", true, true},
    {"docs\\console.txt", true, true},
};

}  // namespace

TEST(EntryNames, EachRuleRefusesWhatItMust) {
  for (const TNameCase& row : NameCases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(IsSafeEntryName(row.Name.c_str(), TNameRules::Portable), row.Portable);
    EXPECT_EQ(IsSafeEntryName(row.Name.c_str(), TNameRules::Win32), row.Win32);
    EXPECT_EQ(IsSafeEntryName(row.Name.c_str()), HostNameRules == TNameRules::Win32 ? row.Win32 : row.Portable);
  }
}
