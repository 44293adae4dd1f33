// An interrupt during uz extract, as the Win32 console reports one (a request the extraction reads
// at its next pump), here stood in for by the seam: the entry being written is erased, none after it
// is tried, the entries before it stay, and the command ends with 130.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"
#include "tools/uz/uz_commands.h"

namespace {

TEST(UzInterrupt, ErasesTheEntryBeingWrittenAndStops) {
  TScratch scratch;
  TZipBuilder zip;
  const TBytes big = PseudoRandomBytes(1 << 20, 7);  // stored: 32 chunks, a pump after each
  zip.Entries = {StoredEntry("first.txt", TextBytes("first")), StoredEntry("big.bin", big),
                 StoredEntry("last.txt", TextBytes("last"))};
  const std::string archive = scratch.Root() + "a.zip";
  const std::string destination = scratch.Root() + "out";
  WriteFileBytes(archive, zip.Build());

  SeamReset();
  SeamInterruptAfterPumps(8);
  std::string args[] = {archive, destination};
  char* argv[] = {args[0].data(), args[1].data()};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = UzExtract(2, argv);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  SeamReset();

  EXPECT_EQ(code, 130);
  EXPECT_EQ(out, "OK\tfirst.txt\nUZ_USER_ABORT\tbig.bin\n");
  EXPECT_NE(err.find("; stopped, 1 not tried\n"), std::string::npos) << err;
  EXPECT_NE(err.find(": interrupted\n"), std::string::npos) << err;
  EXPECT_EQ(ListFolder(scratch.Path("out")), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(SeamOpenFiles(), 0);
}

}  // namespace
