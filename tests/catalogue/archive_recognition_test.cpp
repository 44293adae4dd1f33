// Archive recognition: plain archives by their first local header, DOS self-extractors by a local
// header where the MZ image ends, folders turned away by entering them, and the path rules.
#include "catalogue/archive_recognition.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/seam_faults.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_builder.h"

namespace {

const TBytes LocalSignature = {0x50, 0x4B, 0x03, 0x04};

// A file of size bytes that begins with "MZ" and the two page fields, with a local header
// signature at signatureAt when that lies in the file.
TBytes MzFile(uint16_t lastPageBytes, uint16_t pages, size_t size, size_t signatureAt) {
  TBytes bytes(size, 0x11);
  const uint8_t header[6] = {'M', 'Z', static_cast<uint8_t>(lastPageBytes), static_cast<uint8_t>(lastPageBytes >> 8),
                             static_cast<uint8_t>(pages), static_cast<uint8_t>(pages >> 8)};
  for (size_t i = 0; i < 6 && i < size; ++i) bytes[i] = header[i];
  for (size_t i = 0; i < 4 && signatureAt + i < size; ++i) bytes[signatureAt + i] = LocalSignature[i];
  return bytes;
}

TBytes SmallArchive() {
  TZipBuilder zip;
  zip.Entries.push_back(StoredEntry("a.txt", TextBytes("abc")));
  return zip.Build();
}

bool CurrentFolderIs(const std::string& folder) {
  char current[4096];
  if (!PlatCurrentFolder(current, sizeof current)) return false;
#if defined(_WIN32)
  // The current directory comes back with a trailing separator; names compare without case.
  std::string a = current, b = folder + "\\";
  for (std::string* s : {&a, &b})
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == b;
#else
  char host[4096];
  if (!PlatHostPath(folder.c_str(), host, sizeof host)) return false;
  std::error_code ec;
  return std::filesystem::equivalent(current, host, ec);
#endif
}

class ArchiveRecognition : public ::testing::Test {
 protected:
  void SetUp() override { SeamReset(); }
  void TearDown() override {
    EXPECT_EQ(SeamOpenFiles(), 0);
    SeamReset();
  }
  std::string Write(const std::string& name, const TBytes& bytes) {
    std::string path = Scratch_.Path(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  TScratch Scratch_;
};

TEST_F(ArchiveRecognition, JudgesFilesByTheirFirstBytes) {
  struct TRow {
    const char* Label;
    TBytes Bytes;
    bool Expected;
  };
  const std::vector<TRow> rows = {
      {"plain archive", SmallArchive(), true},
      {"exactly 10 bytes after a local header signature", Concat(LocalSignature, TBytes(6, 0)), true},
      {"9 bytes after a local header signature", Concat(LocalSignature, TBytes(5, 0)), false},
      {"empty file", {}, false},
      {"text", TextBytes("just some text in a file"), false},
      {"end record first", TBytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      // a = (3 - 1) * 512 + 100 = 1124
      {"MZ, local header at the image end", MzFile(100, 3, 2000, 1124), true},
      {"MZ, local header one byte after the image end", MzFile(100, 3, 2000, 1125), true},
      {"MZ, local header two bytes after the image end", MzFile(100, 3, 2000, 1126), false},
      {"MZ, local header one byte before the image end", MzFile(100, 3, 2000, 1123), false},
      // a = 2 * 512 when the last page is full
      {"MZ, last page full", MzFile(0, 2, 1500, 1024), true},
      {"MZ, page count 0", MzFile(0, 0, 1500, 9999), false},
      {"MZ, page count 0 and a partial last page", MzFile(100, 0, 1500, 100), false},
      {"MZ, image end past the file's end", MzFile(0, 9, 1500, 1024), false},
      {"MZ, file ends 4 bytes after the image end", MzFile(0, 2, 1028, 1024), true},
      // The first read left the page count's low byte (4) at offset 4 of the buffer; with only 4
      // bytes read at the image end, "x", "P", "K", 3 must not be completed by it.
      {"MZ, 4 bytes at the image end and a stale fifth", Concat(MzFile(0, 4, 2048, 9999), TBytes{'x', 'P', 'K', 3}), false},
      {"MZ, 5 bytes", TBytes{'M', 'Z', 0, 0, 0}, false},
      {"MZ, 3 bytes", TBytes{'M', 'Z', 0}, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Label);
    EXPECT_EQ(IsZipArchive(Write("probe.dat", row.Bytes).c_str()), row.Expected);
    EXPECT_EQ(SeamOpenFiles(), 0);
  }
  EXPECT_FALSE(IsZipArchive(Scratch_.Path("missing.zip").c_str()));
}

TEST_F(ArchiveRecognition, AppliesThePathRules) {
  const std::string zip = Write("plain.zip", SmallArchive());
  EXPECT_TRUE(IsZipArchive(zip.c_str()));
  EXPECT_TRUE(IsZipArchive((zip + "\\").c_str()));

  // No "." at all: false even for an archive; a "." in a folder name is enough. Relative paths
  // keep the scratch folder's own name out of the question.
  ASSERT_EQ(PlatMakeFolder(Scratch_.Path("work").c_str()), PlatOk);
  ASSERT_EQ(PlatMakeFolder(Scratch_.Path("work\\sub.d").c_str()), PlatOk);
  Write("work\\archive", SmallArchive());
  Write("work\\sub.d\\archive", SmallArchive());
  ASSERT_EQ(PlatChangeFolder(Scratch_.Path("work").c_str()), PlatOk);
  EXPECT_FALSE(IsZipArchive("archive"));
  EXPECT_TRUE(IsZipArchive("sub.d\\archive"));
}

TEST_F(ArchiveRecognition, FolderWithADotIsEnteredAndLeftCurrent) {
  ASSERT_EQ(PlatMakeFolder(Scratch_.Path("one.dir").c_str()), PlatOk);
  ASSERT_EQ(PlatMakeFolder(Scratch_.Path("two.dir").c_str()), PlatOk);
  EXPECT_FALSE(IsZipArchive(Scratch_.Path("one.dir").c_str()));
  EXPECT_TRUE(CurrentFolderIs(Scratch_.Path("one.dir")));
  EXPECT_FALSE(IsZipArchive(Scratch_.Path("two.dir\\").c_str()));
  EXPECT_TRUE(CurrentFolderIs(Scratch_.Path("two.dir")));
}

TEST_F(ArchiveRecognition, PathsLongerThan259CharactersAreRefused) {
  // Nested folders up to a file whose full path is exactly 259 characters.
  std::string path = Scratch_.Path("");
  ASSERT_LT(path.size(), 150u);
  while (259 - path.size() > 72) {
    path += std::string(59, 'd');
    ASSERT_EQ(PlatMakeFolder(path.c_str()), PlatOk);
    path += "\\";
  }
  path += std::string(259 - path.size() - 4, 'f') + ".zip";
  ASSERT_EQ(path.size(), 259u);
  WriteFileBytes(path, SmallArchive());
  EXPECT_TRUE(IsZipArchive(path.c_str()));
  EXPECT_FALSE(IsZipArchive((path + "\\").c_str()));
}

TEST_F(ArchiveRecognition, FailuresAnswerFalseAndCloseTheFile) {
  const std::string zip = Write("plain.zip", SmallArchive());
  const std::string mz = Write("setup.exe", MzFile(100, 3, 2000, 1124));
  ASSERT_TRUE(IsZipArchive(mz.c_str()));
  struct TRow {
    const char* Label;
    const std::string* Path;
    TSeamOp Op;
    uint32_t Nth;
    uint32_t Status;
    int64_t Short;
  };
  const std::vector<TRow> rows = {
      {"open fails", &zip, TSeamOp::OpenRead, 1, ErrAccessDenied, -1},
      {"first read fails", &zip, TSeamOp::Read, 1, ErrReadFault, -1},
      {"first read fails after all 10 bytes", &zip, TSeamOp::Read, 1, ErrReadFault, 10},
      {"first read comes back short", &zip, TSeamOp::Read, 1, PlatOk, 9},
      {"seek to the image end fails", &mz, TSeamOp::Seek, 1, ErrNegativeSeek, -1},
      {"read at the image end fails", &mz, TSeamOp::Read, 2, ErrReadFault, -1},
      {"read at the image end comes back with 3 bytes", &mz, TSeamOp::Read, 2, PlatOk, 3},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Label);
    SeamReset();
    SeamInjectFault(row.Op, row.Nth, row.Status, row.Short);
    EXPECT_FALSE(IsZipArchive(row.Path->c_str()));
    EXPECT_EQ(SeamOpenFiles(), 0);
  }
}

TEST_F(ArchiveRecognition, TryChangeDirReportsTheAttempt) {
  ASSERT_EQ(PlatMakeFolder(Scratch_.Path("folder").c_str()), PlatOk);
  const std::string file = Write("file.txt", TextBytes("x"));
  EXPECT_EQ(TryChangeDir(Scratch_.Path("folder").c_str()), PlatOk);
  EXPECT_TRUE(CurrentFolderIs(Scratch_.Path("folder")));
  EXPECT_NE(TryChangeDir(file.c_str()), PlatOk);
  EXPECT_EQ(TryChangeDir(Scratch_.Path("missing").c_str()), ErrFileNotFound);
  EXPECT_TRUE(CurrentFolderIs(Scratch_.Path("folder")));
}

TEST_F(ArchiveRecognition, RecognisesTheSelfExtractorMadeWithZipfile) {
  const std::string data = TestDataFolder();
  ASSERT_FALSE(data.empty());
  EXPECT_TRUE(IsZipArchive((data + "sfx.exe").c_str()));
  EXPECT_TRUE(IsZipArchive((data + "many.zip").c_str()));
}

}  // namespace
