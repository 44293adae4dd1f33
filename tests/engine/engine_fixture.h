// Shared set-up of the engine tests: a scratch folder mapped as drive C:, a clean seam and engine
// state for each test, and the checks that every test of the engine ends with (no file left open,
// no heap block left allocated, the engine released).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/unzip_entry.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

// Drops what a raised failure left in the engine (its Slide) and resets the record.
inline void ReleaseEngineLeftovers() {
  PlatFree(UnzipState.Slide);
  UnzipState.Slide = nullptr;
  ResetUnzipState();
}

class TEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SeamReset();
    ReleaseEngineLeftovers();
    BaseFiles_ = SeamOpenFiles();
    BaseBlocks_ = SeamLiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(SeamOpenFiles(), BaseFiles_) << "a file was left open";
    EXPECT_EQ(SeamLiveBlocks(), BaseBlocks_) << "a heap block was left allocated";
    EXPECT_FALSE(UnzipState.Busy);
    EXPECT_FALSE(UnzipState.Running);
    SeamReset();
    ReleaseEngineLeftovers();
  }

  // Writes the archive into the scratch folder; returns its Win32-style path.
  std::string WriteArchive(const TZipBuilder& builder, const std::string& name = "in.zip") {
    return WriteArchiveBytes(builder.Build(), name);
  }
  std::string WriteArchiveBytes(const TBytes& bytes, const std::string& name = "in.zip") {
    std::string path = Scratch.Path(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  // The scratch folder's names other than the archive itself.
  std::vector<std::string> Leftovers(const std::string& archiveName = "in.zip") {
    std::vector<std::string> names;
    for (const std::string& n : ListFolder(Scratch.Path(""))) {
      if (n != archiveName) names.push_back(n);
    }
    return names;
  }

  TScratch Scratch;

 private:
  int BaseFiles_ = 0;
  int BaseBlocks_ = 0;
};

// A one-entry stored archive of the given bytes; the entry's local header is at prefix.size().
inline TZipBuilder OneStored(const TBytes& bytes, const std::string& name = "entry.bin", const TBytes& prefix = {}) {
  TZipBuilder b;
  b.Prefix = prefix;
  b.Entries.push_back(StoredEntry(name, bytes));
  return b;
}
