// GoogleTest's view of SameDecode: two runs of one decoder (its fast and careful paths, say) agree
// on the result, the output, the CRC and the reader state they leave, each field reported apart.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/decoder_harness.h"

inline void ExpectSameDecode(const TDecodeRun& a, const TDecodeRun& b) {
  EXPECT_EQ(a.Result, b.Result);
  EXPECT_EQ(a.Output.size(), b.Output.size());
  EXPECT_TRUE(a.Output == b.Output);
  EXPECT_EQ(a.Crc, b.Crc);
  EXPECT_EQ(a.Reader, b.Reader);
}
