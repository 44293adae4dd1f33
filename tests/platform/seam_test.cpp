#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/support/test_support.h"

TEST(Seam, InjectedReadFaultFiresOnceOnTheNthCall) {
  TScratch scratch;
  WriteFileBytes(scratch.Path("a.bin"), TBytes(100, 7));
  SeamReset();
  TPlatFile f;
  ASSERT_EQ(PlatOpenRead(scratch.Path("a.bin").c_str(), &f), PlatOk);
  SeamInjectFault(TSeamOp::Read, 2, 30, 5);
  uint8_t buf[64];
  uint32_t got = 0;
  EXPECT_EQ(PlatRead(f, buf, 10, &got), PlatOk);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(PlatRead(f, buf, 10, &got), 30u);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(PlatRead(f, buf, 64, &got), PlatOk);
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(PlatClose(f), PlatOk);
  EXPECT_EQ(SeamOpenFiles(), 0);
}

TEST(Seam, MissingFolderOnTheWayReportsPathNotFound) {
  TScratch scratch;
  TPlatFile f;
  EXPECT_EQ(PlatCreate(scratch.Path("no\\such\\file").c_str(), &f), ErrPathNotFound);
  EXPECT_EQ(PlatOpenRead(scratch.Path("missing").c_str(), &f), ErrFileNotFound);
  EXPECT_EQ(f, InvalidPlatFile);
}
