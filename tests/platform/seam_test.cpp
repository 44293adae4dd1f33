// Tests of the platform seam: the Win32 error numbers that callers act on, which both backends must
// report alike; the fault injection and bookkeeping that other tests rely on to reach failure paths;
// DOS times and attributes. The same program runs natively and as a Win32 build under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "tests/support/test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#endif

namespace {

uint32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return date << 16 | time;
}

// A scratch folder holding "file.txt" (ten bytes), the folder "dir", "dir\inner.txt" and the
// read-only file "ro.txt"; the seam's counters start from zero and every file and block the test
// opened must be released by its end.
class SeamTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(Scratch.Path("file.txt"), TextBytes("0123456789"));
    ASSERT_EQ(PlatMakeFolder(Scratch.Path("dir").c_str()), PlatOk);
    WriteFileBytes(Scratch.Path("dir\\inner.txt"), TextBytes("inner"));
    WriteFileBytes(Scratch.Path("ro.txt"), TextBytes("keep me"));
    ASSERT_EQ(PlatSetAttributes(Scratch.Path("ro.txt").c_str(), PlatAttrReadOnly), PlatOk);
    SeamReset();
    OpenAtStart = SeamOpenFiles();
    BlocksAtStart = SeamLiveBlocks();
  }
  void TearDown() override {
    SeamReset();
    EXPECT_EQ(SeamOpenFiles(), OpenAtStart) << "a file was left open";
    EXPECT_EQ(SeamLiveBlocks(), BlocksAtStart) << "a heap block was left allocated";
  }

 public:
  std::string P(const std::string& name) const { return Scratch.Path(name); }

 protected:
  TScratch Scratch;
  int OpenAtStart = 0;
  int BlocksAtStart = 0;
};

struct TStatusCase {
  const char* What;
  std::function<uint32_t(const SeamTest&)> Run;
  uint32_t Expected;
};

uint32_t OpenReadStatus(const std::string& path) {
  TPlatFile f;
  uint32_t status = PlatOpenRead(path.c_str(), &f);
  if (status == PlatOk) (void)PlatClose(f);
  else if (f != InvalidPlatFile) return 0xDEAD;  // a failed open must hand out no handle
  return status;
}

uint32_t CreateStatus(const std::string& path) {
  TPlatFile f;
  uint32_t status = PlatCreate(path.c_str(), &f);
  if (status == PlatOk) (void)PlatClose(f);
  else if (f != InvalidPlatFile) return 0xDEAD;
  return status;
}

}  // namespace

TEST_F(SeamTest, ReportsTheWin32ErrorNumbersCallersActOn) {
  const std::vector<TStatusCase> cases = {
      {"open a missing file", [](const SeamTest& t) { return OpenReadStatus(t.P("missing")); }, ErrFileNotFound},
      {"open below a missing folder", [](const SeamTest& t) { return OpenReadStatus(t.P("no\\such\\file")); }, ErrPathNotFound},
      {"open below a file", [](const SeamTest& t) { return OpenReadStatus(t.P("file.txt\\x")); }, ErrPathNotFound},
      {"open a folder as a file", [](const SeamTest& t) { return OpenReadStatus(t.P("dir")); }, ErrAccessDenied},
      {"create below a missing folder", [](const SeamTest& t) { return CreateStatus(t.P("no\\such\\file")); }, ErrPathNotFound},
      {"create over a folder", [](const SeamTest& t) { return CreateStatus(t.P("dir")); }, ErrAccessDenied},
      {"create over a read-only file", [](const SeamTest& t) { return CreateStatus(t.P("ro.txt")); }, ErrAccessDenied},
      {"erase a missing file", [](const SeamTest& t) { return PlatErase(t.P("missing").c_str()); }, ErrFileNotFound},
      {"erase below a missing folder", [](const SeamTest& t) { return PlatErase(t.P("no\\file").c_str()); }, ErrPathNotFound},
      {"erase a read-only file", [](const SeamTest& t) { return PlatErase(t.P("ro.txt").c_str()); }, ErrAccessDenied},
      {"erase a folder", [](const SeamTest& t) { return PlatErase(t.P("dir").c_str()); }, ErrAccessDenied},
      {"make an existing folder", [](const SeamTest& t) { return PlatMakeFolder(t.P("dir").c_str()); }, ErrAlreadyExists},
      {"make a folder over a file", [](const SeamTest& t) { return PlatMakeFolder(t.P("file.txt").c_str()); }, ErrAlreadyExists},
      {"make a folder below a missing one", [](const SeamTest& t) { return PlatMakeFolder(t.P("no\\sub").c_str()); }, ErrPathNotFound},
      {"enter a missing folder", [](const SeamTest& t) { return PlatChangeFolder(t.P("missing").c_str()); }, ErrFileNotFound},
      {"enter below a missing folder", [](const SeamTest& t) { return PlatChangeFolder(t.P("no\\sub").c_str()); }, ErrPathNotFound},
      {"enter a file", [](const SeamTest& t) { return PlatChangeFolder(t.P("file.txt").c_str()); }, ErrDirectoryName},
      {"remove a folder that is not empty", [](const SeamTest& t) { return PlatRemoveFolder(t.P("dir").c_str()); }, ErrDirNotEmpty},
      {"remove a missing folder", [](const SeamTest& t) { return PlatRemoveFolder(t.P("missing").c_str()); }, ErrFileNotFound},
      {"set attributes of a missing file", [](const SeamTest& t) { return PlatSetAttributes(t.P("missing").c_str(), PlatAttrNormal); }, ErrFileNotFound},
      {"set attributes below a missing folder", [](const SeamTest& t) { return PlatSetAttributes(t.P("no\\x").c_str(), PlatAttrNormal); }, ErrPathNotFound},
      // A file name that ends in a separator names no file.
      {"open a folder name with a separator", [](const SeamTest& t) { return OpenReadStatus(t.P("dir\\")); }, ErrAccessDenied},
      {"create a folder name with a separator", [](const SeamTest& t) { return CreateStatus(t.P("dir\\")); }, ErrAccessDenied},
      {"create a new name with a separator", [](const SeamTest& t) { return CreateStatus(t.P("newdir\\")); }, ErrInvalidName},
      {"open a file name with a separator", [](const SeamTest& t) { return OpenReadStatus(t.P("file.txt\\")); }, ErrInvalidName},
      {"erase a file name with a separator", [](const SeamTest& t) { return PlatErase(t.P("file.txt\\").c_str()); }, ErrInvalidName},
      {"open the empty name", [](const SeamTest&) { return OpenReadStatus(""); }, ErrPathNotFound},
      {"create the empty name", [](const SeamTest&) { return CreateStatus(""); }, ErrPathNotFound},
      {"enter the empty name", [](const SeamTest&) { return PlatChangeFolder(""); }, ErrInvalidName},
  };
  for (const TStatusCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.Run(*this), c.Expected);
  }
  // The refused operations changed nothing.
  EXPECT_EQ(ReadFileBytes(P("ro.txt")), TextBytes("keep me"));
  EXPECT_EQ(ReadFileBytes(P("dir\\inner.txt")), TextBytes("inner"));
  EXPECT_NE(PlatGetAttributes(P("dir").c_str()) & PlatAttrDirectory, 0u);
}

TEST_F(SeamTest, PathsOfMoreThan260CharactersAreRefused) {
  // The single-byte Win32 path functions take at most 260 characters and refuse longer names
  // with 206 before looking at the file system. Each folder level stays short, so that only the
  // length of the whole path decides.
  std::string folder = P("");
  while (folder.size() < 240) {
    folder += "level567890\\";
    ASSERT_EQ(PlatMakeFolder(folder.c_str()), PlatOk) << folder.size();
  }
  const std::string fits = folder + std::string(260 - folder.size(), 'f');
  const std::string over = fits + "g";
  ASSERT_EQ(fits.size(), 260u);
  EXPECT_EQ(CreateStatus(fits), PlatOk);
  EXPECT_EQ(OpenReadStatus(fits), PlatOk);
  EXPECT_NE(PlatGetAttributes(fits.c_str()), PlatInvalidAttributes);
  EXPECT_EQ(CreateStatus(over), ErrFilenameTooLong);
  EXPECT_EQ(OpenReadStatus(over), ErrFilenameTooLong);
  EXPECT_EQ(PlatErase(over.c_str()), ErrFilenameTooLong);
  EXPECT_EQ(PlatMakeFolder(over.c_str()), ErrFilenameTooLong);
  EXPECT_EQ(PlatChangeFolder(over.c_str()), ErrFilenameTooLong);
  EXPECT_EQ(PlatSetAttributes(over.c_str(), PlatAttrNormal), ErrFilenameTooLong);
  EXPECT_EQ(PlatGetAttributes(over.c_str()), PlatInvalidAttributes);
  EXPECT_EQ(PlatErase(fits.c_str()), PlatOk);
}

TEST_F(SeamTest, HandleErrorsMatchWin32) {
  TPlatFile f;
  ASSERT_EQ(PlatOpenRead(P("file.txt").c_str(), &f), PlatOk);
  EXPECT_EQ(PlatWrite(f, "x", 1), ErrAccessDenied) << "write through a handle opened for reading";
  EXPECT_EQ(PlatSeek(f, -1), ErrNegativeSeek);
  // An open file cannot be erased: the seam opens files without delete sharing.
  EXPECT_EQ(PlatErase(P("file.txt").c_str()), ErrSharingViolation);
  EXPECT_EQ(PlatClose(f), PlatOk);
  EXPECT_TRUE(PathExists(P("file.txt")));
  EXPECT_EQ(PlatClose(InvalidPlatFile), ErrInvalidHandle);
  EXPECT_EQ(PlatErase(P("file.txt").c_str()), PlatOk);
  EXPECT_FALSE(PathExists(P("file.txt")));
}

TEST_F(SeamTest, ReadsWritesSeeksAndSizes) {
  TPlatFile f;
  ASSERT_EQ(PlatCreate(P("file.txt").c_str(), &f), PlatOk);  // truncates the ten bytes
  uint64_t size = 99;
  EXPECT_EQ(PlatFileSize(f, &size), PlatOk);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(PlatWrite(f, "abcdef", 6), PlatOk);
  EXPECT_EQ(PlatWrite(f, "", 0), PlatOk);
  EXPECT_EQ(PlatFileSize(f, &size), PlatOk);
  EXPECT_EQ(size, 6u);
  ASSERT_EQ(PlatSeek(f, 2), PlatOk);
  char buf[16] = {};
  uint32_t got = 0;
  EXPECT_EQ(PlatRead(f, buf, sizeof buf, &got), PlatOk);
  EXPECT_EQ(std::string(buf, got), "cdef");
  // At the end and past it a read delivers nothing and reports no error.
  EXPECT_EQ(PlatRead(f, buf, sizeof buf, &got), PlatOk);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(PlatSeek(f, 100), PlatOk);
  EXPECT_EQ(PlatRead(f, buf, sizeof buf, &got), PlatOk);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(PlatClose(f), PlatOk);
  EXPECT_EQ(ReadFileBytes(P("file.txt")), TextBytes("abcdef"));
  ASSERT_EQ(SeamReadLog().size(), 3u);
  EXPECT_EQ(SeamReadLog()[0].Asked, 16u);
  EXPECT_EQ(SeamReadLog()[0].Got, 4u);
}

// Reads through a reading handle give the file's bytes whatever the mix of seeks, sizes and
// announced reads: small reads after opening and after seeks, seeks back and forth within what was
// just read and far away, reads across 4 KiB and 64 KiB boundaries, large reads, reads at and past
// the end, and announcements smaller and larger than what follows, or past the end.
TEST_F(SeamTest, ReadsAfterSeeksGiveTheFilesBytes) {
  TBytes bytes(200000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  WriteFileBytes(P("big.bin"), bytes);
  struct TStep {
    int64_t Seek;     // -1: read on from where the last read stopped
    uint32_t Count;
    uint32_t Expect;  // announced with PlatExpectReads before the read; 0: nothing announced
  };
  const TStep steps[] = {
      {1000, 30, 0},        {5097, 10, 0},       {1044, 2048, 0},       {-1, 2048, 0},
      {-1, 2048, 0},        {1100, 10, 0},       {0, 5, 0},             {-1, 4095, 0},
      {4100, 1, 0},         {-1, 70000, 0},      {-1, 2048, 0},         {80000, 2, 0},
      {79990, 100, 0},      {150000, 30, 0},     {149000, 60000, 0},    {199990, 30, 0},
      {-1, 10, 0},          {300000, 10, 0},     {5, 131072, 0},        {-1, 3, 0},
      {199999, 1, 0},       {0, 200001, 0},      {7000, 30, 2334},      {7074, 2048, 0},
      {-1, 2048, 0},        {20000, 30, 1},      {-1, 2048, 0},         {30000, 30, 1000000},
      {-1, 70000, 0},       {199000, 30, 8192},  {-1, 2048, 0},         {-1, 10, 100},
      // A read past the buffer straight from the file, then a seek into what the file holds there
      // (not into the bytes the buffer held before the read).
      {0, 30, 0},           {-1, 4066, 0},       {-1, 20000, 0},        {20100, 10, 0},
      // Blocks read on past the end of a read-ahead, then a seek back to just before that end:
      // the bytes there are the file's.
      {60000, 30, 600},     {-1, 2048, 0},       {60590, 30, 0},        {60100, 2048, 0},
      {-1, 2048, 0},        {59000, 30, 0},
  };
  TPlatFile f;
  ASSERT_EQ(PlatOpenRead(P("big.bin").c_str(), &f), PlatOk);
  TBytes buffer(200001);
  int64_t at = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    if (steps[i].Seek >= 0) {
      ASSERT_EQ(PlatSeek(f, steps[i].Seek), PlatOk);
      at = steps[i].Seek;
    }
    if (steps[i].Expect != 0) PlatExpectReads(f, steps[i].Expect);
    uint32_t got = 0;
    ASSERT_EQ(PlatRead(f, buffer.data(), steps[i].Count, &got), PlatOk);
    const int64_t left = at < static_cast<int64_t>(bytes.size()) ? static_cast<int64_t>(bytes.size()) - at : 0;
    ASSERT_EQ(got, std::min<int64_t>(steps[i].Count, left));
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, bytes.begin() + (got ? at : 0)));
    at += got;
  }
  EXPECT_EQ(PlatClose(f), PlatOk);
}

// A file opened again by the same path is read as it is then: rewritten in place, replaced by
// another file, erased, or a folder in its place.
TEST_F(SeamTest, AReopenedFileIsReadAsItIsNow) {
  auto readAll = [&](TBytes* out) {
    TPlatFile f;
    const uint32_t status = PlatOpenRead(P("arc.bin").c_str(), &f);
    if (status != PlatOk) return status;
    out->assign(64, 0);
    uint32_t got = 0;
    EXPECT_EQ(PlatRead(f, out->data(), 64, &got), PlatOk);
    out->resize(got);
    EXPECT_EQ(PlatClose(f), PlatOk);
    return status;
  };
  TBytes read;
  WriteFileBytes(P("arc.bin"), TextBytes("first contents"));
  ASSERT_EQ(readAll(&read), PlatOk);
  EXPECT_EQ(read, TextBytes("first contents"));
  WriteFileBytes(P("arc.bin"), TextBytes("second"));
  ASSERT_EQ(readAll(&read), PlatOk);
  EXPECT_EQ(read, TextBytes("second")) << "rewritten in place";
  WriteFileBytes(P("other.bin"), TextBytes("third, another file"));
  ASSERT_EQ(PlatErase(P("arc.bin").c_str()), PlatOk) << "a closed file is no open file";
  ASSERT_EQ(PlatRename(P("other.bin").c_str(), P("arc.bin").c_str()), PlatOk);
  ASSERT_EQ(readAll(&read), PlatOk);
  EXPECT_EQ(read, TextBytes("third, another file")) << "replaced";
  ASSERT_EQ(PlatErase(P("arc.bin").c_str()), PlatOk);
  EXPECT_EQ(readAll(&read), ErrFileNotFound);
  ASSERT_EQ(PlatMakeFolder(P("arc.bin").c_str()), PlatOk);
  EXPECT_EQ(readAll(&read), ErrAccessDenied);
}

#if !defined(_WIN32)
// The POSIX seam keeps the descriptor of a file closed after reading, with what it read ahead, for
// the next open by the same path: the engine opens the archive once for every entry. What stands
// at the path is not looked at again, as a run must read every entry from the file whose directory
// it read (offsets from that directory would give only wrong bytes in another file). So a file
// put at the path by other means is not seen until PlatForgetKeptFile, but whatever the seam does
// itself to the file or its name is.
TEST_F(SeamTest, AReopenedFileIsTheOneOpenedBeforeUnlessTheSeamChangedIt) {
  auto readAt = [&](const std::string& path, int64_t offset, TBytes* out) {
    TPlatFile f;
    const uint32_t status = PlatOpenRead(path.c_str(), &f);
    if (status != PlatOk) return status;
    out->assign(64, 0);
    uint32_t got = 0;
    EXPECT_EQ(PlatSeek(f, offset), PlatOk);
    EXPECT_EQ(PlatRead(f, out->data(), 64, &got), PlatOk);
    out->resize(got);
    EXPECT_EQ(PlatClose(f), PlatOk);
    return status;
  };
  auto writeThroughSeam = [&](const std::string& path, const std::string& text) {
    TPlatFile f;
    ASSERT_EQ(PlatCreate(path.c_str(), &f), PlatOk);
    ASSERT_EQ(PlatWrite(f, text.data(), static_cast<uint32_t>(text.size())), PlatOk);
    EXPECT_EQ(PlatClose(f), PlatOk);
  };
  const std::string arc = P("arc.bin");
  char host[1024];
  ASSERT_TRUE(PlatHostPath(arc.c_str(), host, sizeof host));
  TBytes read;
  WriteFileBytes(arc, TextBytes("first contents"));
  ASSERT_EQ(readAt(arc, 0, &read), PlatOk);
  EXPECT_EQ(read, TextBytes("first contents"));

  // Replaced behind the seam's back: still the first file, from the bytes read ahead and beyond.
  std::filesystem::remove(host);
  { std::ofstream(host, std::ios::binary) << "second file"; }
  ASSERT_EQ(readAt(arc, 6, &read), PlatOk);
  EXPECT_EQ(read, TextBytes("contents")) << "replaced by other means";
  PlatForgetKeptFile();
  ASSERT_EQ(readAt(arc, 0, &read), PlatOk);
  EXPECT_EQ(read, TextBytes("second file")) << "after PlatForgetKeptFile";

  writeThroughSeam(arc, "third, created");
  ASSERT_EQ(readAt(arc, 7, &read), PlatOk);
  EXPECT_EQ(read, TextBytes("created")) << "created through the seam";
  writeThroughSeam(P("other.bin"), "fourth, renamed");
  ASSERT_EQ(PlatRename(P("other.bin").c_str(), arc.c_str()), PlatOk);
  ASSERT_EQ(readAt(arc, 0, &read), PlatOk);
  EXPECT_EQ(read, TextBytes("fourth, renamed")) << "renamed over";

  // Written through a descriptor opened before the file was read: the next open reads the writes.
  TPlatFile out;
  ASSERT_EQ(PlatCreate(P("other.bin").c_str(), &out), PlatOk);
  ASSERT_EQ(PlatWrite(out, "fifth", 5), PlatOk);
  ASSERT_EQ(readAt(P("other.bin"), 0, &read), PlatOk);
  EXPECT_EQ(read, TextBytes("fifth"));
  ASSERT_EQ(PlatSeek(out, 0), PlatOk);
  ASSERT_EQ(PlatWrite(out, "FIFTH, written on", 17), PlatOk);
  ASSERT_EQ(readAt(P("other.bin"), 0, &read), PlatOk);
  EXPECT_EQ(read, TextBytes("FIFTH, written on")) << "written over while kept";
  EXPECT_EQ(PlatClose(out), PlatOk);

  // A relative path names another file once the current folder changed.
  char before[1024];
  ASSERT_TRUE(PlatCurrentFolder(before, sizeof before));
  ASSERT_EQ(PlatChangeFolder(P("").c_str()), PlatOk);
  ASSERT_EQ(readAt("arc.bin", 0, &read), PlatOk);
  EXPECT_EQ(read, TextBytes("fourth, renamed"));
  writeThroughSeam(P("dir\\arc.bin"), "sixth, in dir");
  ASSERT_EQ(PlatChangeFolder(P("dir").c_str()), PlatOk);
  ASSERT_EQ(readAt("arc.bin", 0, &read), PlatOk);
  EXPECT_EQ(read, TextBytes("sixth, in dir")) << "relative path after a change of folder";
  ASSERT_EQ(PlatChangeFolder(before), PlatOk);

  ASSERT_EQ(PlatErase(arc.c_str()), PlatOk);
  EXPECT_EQ(readAt(arc, 0, &read), ErrFileNotFound) << "erased";
  ASSERT_EQ(PlatMakeFolder(arc.c_str()), PlatOk);
  EXPECT_EQ(readAt(arc, 0, &read), ErrAccessDenied) << "a folder in its place";
}
#endif

// A file open for reading is not created over: the create would empty it under its reader (an
// archive extracted into its own folder holding an entry of its own name). The create is refused
// with 32 and leaves the file, its attributes and the reader's bytes as they were; other files are
// created as before, and the file itself once its reader closed it.
TEST_F(SeamTest, AFileOpenForReadingIsNotCreatedOver) {
  WriteFileBytes(P("same.bin"), TBytes(10000, 'a'));
  TPlatFile in, ro, out;
  ASSERT_EQ(PlatOpenRead(P("same.bin").c_str(), &in), PlatOk);
  ASSERT_EQ(PlatOpenRead(P("ro.txt").c_str(), &ro), PlatOk);
  uint8_t buffer[100];
  uint32_t got = 0;
  ASSERT_EQ(PlatRead(in, buffer, 30, &got), PlatOk);
  ASSERT_EQ(PlatSeek(in, 40), PlatOk);
  for (const char* name : {"same.bin", "ro.txt"}) {
    SCOPED_TRACE(name);
    out = 1234;
    EXPECT_EQ(PlatCreate(P(name).c_str(), &out), ErrSharingViolation);
    EXPECT_EQ(out, InvalidPlatFile);
  }
  EXPECT_EQ(ReadFileBytes(P("same.bin")), TBytes(10000, 'a'));
  EXPECT_EQ(ReadFileBytes(P("ro.txt")), TextBytes("keep me"));
  EXPECT_NE(PlatGetAttributes(P("ro.txt").c_str()) & PlatAttrReadOnly, 0u);
  EXPECT_EQ(PlatRead(in, buffer, 100, &got), PlatOk);
  EXPECT_EQ(TBytes(buffer, buffer + got), TBytes(100, 'a'));
  // Another existing file is emptied and written while the two are open.
  ASSERT_EQ(PlatCreate(P("file.txt").c_str(), &out), PlatOk);
  ASSERT_EQ(PlatWrite(out, "new", 3), PlatOk);
  EXPECT_EQ(PlatClose(out), PlatOk);
  EXPECT_EQ(ReadFileBytes(P("file.txt")), TextBytes("new"));
  EXPECT_EQ(PlatClose(ro), PlatOk);
  EXPECT_EQ(PlatClose(in), PlatOk);
  ASSERT_EQ(PlatCreate(P("same.bin").c_str(), &out), PlatOk);
  ASSERT_EQ(PlatWrite(out, TBytes(50, 'b').data(), 50), PlatOk);
  EXPECT_EQ(PlatClose(out), PlatOk);
  EXPECT_EQ(ReadFileBytes(P("same.bin")), TBytes(50, 'b'));
}

#if !defined(_WIN32)
// Below a confined drive a file is made by an exclusive open. Made anew or replacing one, it is an
// open file until it is closed, which an erase must find, and it is made writable.
TEST_F(SeamTest, AFileMadeBelowAConfinedDriveIsOpenUntilClosed) {
  char host[1024];
  ASSERT_TRUE(PlatHostPath(P("confined").c_str(), host, sizeof host));
  ASSERT_EQ(PlatMapConfinedDrive('K', host), PlatOk);
  for (const char* what : {"made anew", "replacing the one made before"}) {
    SCOPED_TRACE(what);
    TPlatFile f;
    ASSERT_EQ(PlatCreate("K:\\new.bin", &f), PlatOk);
    EXPECT_EQ(PlatErase("K:\\new.bin"), ErrSharingViolation);
    ASSERT_EQ(PlatWrite(f, "abc", 3), PlatOk);
    EXPECT_EQ(PlatClose(f), PlatOk);
    EXPECT_EQ(PlatGetAttributes("K:\\new.bin") & (PlatAttrReadOnly | PlatAttrDirectory), 0u);
    EXPECT_EQ(ReadFileBytes(P("confined\\new.bin")), TextBytes("abc"));
  }
  EXPECT_EQ(PlatErase("K:\\new.bin"), PlatOk);
}

// Creates path with text in it; the create's status.
uint32_t CreateWithText(const std::string& path, const std::string& text) {
  TPlatFile f;
  const uint32_t status = PlatCreate(path.c_str(), &f);
  if (status != PlatOk) return status;
  const uint32_t written = PlatWrite(f, text.data(), static_cast<uint32_t>(text.size()));
  (void)PlatClose(f);
  return written;
}

// Files below a confined drive are made relative to a descriptor of their folder that the seam
// holds from the second file made there on (the first one is made by path). Whatever is done to
// the folder between two files, by the seam or by other means, the next one goes into the folder
// that its path names then, or into the held folder that the one before went to, and never
// through a link put in the folder's place.
TEST_F(SeamTest, AFolderChangedBetweenTwoFilesBelowAConfinedDriveLeadsThroughNoLink) {
  namespace fs = std::filesystem;
  char host[1024];
  ASSERT_TRUE(PlatHostPath(P("confined").c_str(), host, sizeof host));
  ASSERT_EQ(PlatMapConfinedDrive('K', host), PlatOk);
  const fs::path root = host;
  struct TCase {
    const char* What;
    std::function<void(const fs::path& folder, const std::string& drivePath, const fs::path& outside)> Change;
    uint32_t Expected;
    const char* LandsIn;  // the host folder, beside the one made, that the next file must be in
    // The same with one file made before the change, by path, so that no folder was held.
    uint32_t ExpectedNotHeld;
    const char* LandsInNotHeld;
  };
  const TCase cases[] = {
      {"removed, a link to another folder put in its place",
       [](const fs::path& d, const std::string&, const fs::path& outside) {
         fs::remove_all(d);
         fs::create_directory_symlink(outside, d);
       },
       ErrAccessDenied, nullptr, ErrAccessDenied, nullptr},
      {"renamed, a link to another folder put in its place",
       [](const fs::path& d, const std::string&, const fs::path& outside) {
         fs::rename(d, d.string() + ".old");
         fs::create_directory_symlink(outside, d);
       },
       PlatOk, ".old", ErrAccessDenied, nullptr},
      {"removed and made again by other means",
       [](const fs::path& d, const std::string&, const fs::path&) {
         fs::remove_all(d);
         fs::create_directory(d);
       },
       PlatOk, "", PlatOk, ""},
      {"removed and made again through the seam",
       [](const fs::path&, const std::string& k, const fs::path&) {
         ASSERT_EQ(PlatRemoveTree(k.c_str()), PlatOk);
         ASSERT_EQ(PlatMakeFolder(k.c_str()), PlatOk);
       },
       PlatOk, "", PlatOk, ""},
      {"renamed by other means, another made through the seam",
       [](const fs::path& d, const std::string& k, const fs::path&) {
         fs::rename(d, d.string() + ".old");
         ASSERT_EQ(PlatMakeFolder(k.c_str()), PlatOk);
       },
       PlatOk, "", PlatOk, ""},
      {"renamed through the seam, another made by other means",
       [](const fs::path& d, const std::string& k, const fs::path&) {
         ASSERT_EQ(PlatRename(k.c_str(), (k + ".old").c_str()), PlatOk);
         fs::create_directory(d);
       },
       PlatOk, "", PlatOk, ""},
      {"removed, a file put in its place",
       [](const fs::path& d, const std::string&, const fs::path&) {
         fs::remove_all(d);
         WriteFileBytes(d.string(), TextBytes("a file"));
       },
       ErrPathNotFound, nullptr, ErrPathNotFound, nullptr},
  };
  int index = 0;
  for (const bool held : {true, false})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (held ? ", after two files" : ", after one file"));
      const std::string name = "d" + std::to_string(index++);
      const std::string k = "K:\\" + name;
      const fs::path folder = root / name;
      const fs::path outsideHost = fs::path(host).parent_path() / ("outside" + name);
      fs::create_directory(outsideHost);
      ASSERT_EQ(PlatMakeFolder(k.c_str()), PlatOk);
      for (const char* before : {"one", "two"}) {
        if (!held && before[0] == 't') break;
        ASSERT_EQ(CreateWithText(k + "\\" + before, before), PlatOk);
      }
      c.Change(folder, k, outsideHost);
      EXPECT_EQ(CreateWithText(k + "\\next", "next"), held ? c.Expected : c.ExpectedNotHeld);
      EXPECT_TRUE(fs::is_empty(outsideHost)) << "written through the link";
      if (const char* landsIn = held ? c.LandsIn : c.LandsInNotHeld) {
        TBytes got;
        EXPECT_TRUE(ReadFileBytes(folder.string() + landsIn + "/next", &got));
        EXPECT_EQ(got, TextBytes("next"));
      }
    }
}

// Files made in many folders in turn, more folders than the seam holds descriptors of, each go
// into their own folder.
TEST_F(SeamTest, FilesMadeInManyFoldersInTurnBelowAConfinedDriveStayInTheirFolders) {
  char host[1024];
  ASSERT_TRUE(PlatHostPath(P("confined").c_str(), host, sizeof host));
  ASSERT_EQ(PlatMapConfinedDrive('K', host), PlatOk);
  constexpr int Folders = 100;
  for (int i = 0; i < Folders; ++i)
    ASSERT_EQ(PlatMakeFolder(("K:\\f" + std::to_string(i)).c_str()), PlatOk);
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < Folders; i += round == 1 ? 3 : 1) {
      const std::string file = "f" + std::to_string(i) + "\\" + std::to_string(round);
      ASSERT_EQ(CreateWithText("K:\\" + file, file), PlatOk) << file;
    }
  for (int i = 0; i < Folders; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> want;
    for (int round = 0; round < 3; ++round) {
      if (round == 1 && i % 3 != 0) continue;
      const std::string file = "f" + std::to_string(i) + "\\" + std::to_string(round);
      want.push_back(std::to_string(round));
      EXPECT_EQ(ReadFileBytes(P("confined\\" + file)), TextBytes(file));
    }
    EXPECT_EQ(ListFolder(P("confined\\f" + std::to_string(i))), want);
  }
}

// The descriptors of held folders never make an open fail for want of descriptors: with every
// descriptor the process may have in use, creates and opens let the held folders go and succeed.
TEST_F(SeamTest, HeldFoldersGiveWayToFilesWhenDescriptorsRunOut) {
  char host[1024];
  ASSERT_TRUE(PlatHostPath(P("confined").c_str(), host, sizeof host));
  ASSERT_EQ(PlatMapConfinedDrive('K', host), PlatOk);
  std::filesystem::create_directory(std::string(host) + "/made apart");
  struct TCase {
    const char* What;
    std::function<uint32_t()> Run;
  };
  const TCase cases[] = {
      {"a create in a held folder", [] { return CreateWithText("K:\\h0\\again", "again"); }},
      {"a create in a folder not held yet", [] { return CreateWithText("K:\\made apart\\new", "new"); }},
      {"an open for reading", [this] { return OpenReadStatus(P("file.txt")); }},
  };
  for (int i = 0; i < 8; ++i) ASSERT_EQ(PlatMakeFolder(("K:\\h" + std::to_string(i)).c_str()), PlatOk);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Two files in each folder: it is held from the second one on.
    for (int i = 0; i < 8; ++i)
      for (const char* name : {"\\x", "\\y"}) ASSERT_EQ(CreateWithText("K:\\h" + std::to_string(i) + name, "x"), PlatOk);
    // Every descriptor up to the highest one open is taken, and none above it may be.
    int highest = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::atoi(e.path().filename().c_str()));
    std::vector<int> fillers;
    int limit = -1;
    while (limit < 0) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if (fd <= highest) {
        fillers.push_back(fd);
      } else {
        close(fd);
        limit = fd;
      }
    }
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const uint32_t status = c.Run();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    for (int fd : fillers) close(fd);
    EXPECT_EQ(status, PlatOk);
  }
}
#endif

TEST_F(SeamTest, ShortWritesReport101AndWriteWhatTheyClaim) {
  struct TCase {
    const char* What;
    uint32_t Status;
    int64_t ShortCount;
    uint32_t Expected;
    const char* OnDisk;
  };
  const TCase cases[] = {
      {"short without an error", 0, 3, ErrShortWrite, "abc"},
      {"nothing written, no error", 0, 0, ErrShortWrite, ""},
      {"disk full after two bytes", ErrDiskFull, 2, ErrDiskFull, "ab"},
      {"write fault, nothing written", ErrWriteFault, -1, ErrWriteFault, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    SeamReset();
    TPlatFile f;
    ASSERT_EQ(PlatCreate(P("out.bin").c_str(), &f), PlatOk);
    SeamInjectFault(TSeamOp::Write, 1, c.Status, c.ShortCount);
    EXPECT_EQ(PlatWrite(f, "abcdef", 6), c.Expected);
    EXPECT_EQ(PlatClose(f), PlatOk);
    EXPECT_EQ(ReadFileBytes(P("out.bin")), TextBytes(c.OnDisk));
  }
}

TEST_F(SeamTest, InjectedReadFaultFiresOnceOnTheNthCall) {
  WriteFileBytes(P("a.bin"), TBytes(100, 7));
  TPlatFile f;
  ASSERT_EQ(PlatOpenRead(P("a.bin").c_str(), &f), PlatOk);
  SeamInjectFault(TSeamOp::Read, 2, 30, 5);
  SeamInjectFault(TSeamOp::Read, 3, 0, 1);
  uint8_t buf[64];
  uint32_t got = 0;
  EXPECT_EQ(PlatRead(f, buf, 10, &got), PlatOk);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(PlatRead(f, buf, 10, &got), 30u);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(PlatRead(f, buf, 10, &got), PlatOk) << "a plain short read reports no error";
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(PlatRead(f, buf, 64, &got), PlatOk);
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(PlatRead(f, buf, 64, &got), PlatOk);
  EXPECT_EQ(got, 100u - 10 - 5 - 1 - 64);
  EXPECT_EQ(PlatClose(f), PlatOk);
  EXPECT_EQ(SeamCallCount(TSeamOp::Read), 5u);
  // The short reads really consumed their bytes: the log shows what each call asked and got.
  const std::vector<TSeamRead> expected = {{10, 10}, {10, 5}, {10, 1}, {64, 64}, {64, 20}};
  ASSERT_EQ(SeamReadLog().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SeamReadLog()[i].Asked, expected[i].Asked);
    EXPECT_EQ(SeamReadLog()[i].Got, expected[i].Got);
  }
}

TEST_F(SeamTest, InjectedFaultsFailWithoutReachingTheSystem) {
  // Each operation's nth call fails with the armed status and leaves the file system alone;
  // the calls before and after behave normally.
  SeamInjectFault(TSeamOp::Create, 2, ErrDiskFull);
  SeamInjectFault(TSeamOp::MakeFolder, 1, ErrAccessDenied);
  SeamInjectFault(TSeamOp::Erase, 1, ErrSharingViolation);
  SeamInjectFault(TSeamOp::OpenRead, 1, ErrTooManyOpenFiles);
  SeamInjectFault(TSeamOp::SetAttributes, 1, ErrAccessDenied);
  SeamInjectFault(TSeamOp::ChangeFolder, 1, ErrPathNotFound);
  TPlatFile f;
  ASSERT_EQ(PlatCreate(P("one").c_str(), &f), PlatOk);
  EXPECT_EQ(PlatClose(f), PlatOk);
  EXPECT_EQ(PlatCreate(P("two").c_str(), &f), ErrDiskFull);
  EXPECT_EQ(f, InvalidPlatFile);
  EXPECT_FALSE(PathExists(P("two")));
  EXPECT_EQ(PlatMakeFolder(P("new").c_str()), ErrAccessDenied);
  EXPECT_FALSE(PathExists(P("new")));
  EXPECT_EQ(PlatErase(P("one").c_str()), ErrSharingViolation);
  EXPECT_TRUE(PathExists(P("one")));
  EXPECT_EQ(PlatOpenRead(P("one").c_str(), &f), ErrTooManyOpenFiles);
  EXPECT_EQ(f, InvalidPlatFile);
  EXPECT_EQ(PlatSetAttributes(P("one").c_str(), PlatAttrReadOnly), ErrAccessDenied);
  EXPECT_EQ(PlatGetAttributes(P("one").c_str()) & PlatAttrReadOnly, 0u);
  EXPECT_EQ(PlatChangeFolder(P("dir").c_str()), ErrPathNotFound);
  // Each fault fired once.
  EXPECT_EQ(PlatMakeFolder(P("new").c_str()), PlatOk);
  EXPECT_EQ(PlatErase(P("one").c_str()), PlatOk);
  EXPECT_EQ(SeamCallCount(TSeamOp::Create), 2u);
  EXPECT_EQ(SeamCallCount(TSeamOp::Erase), 2u);
}

TEST_F(SeamTest, SeekSizeAndCloseFaults) {
  TPlatFile f;
  ASSERT_EQ(PlatOpenRead(P("file.txt").c_str(), &f), PlatOk);
  SeamInjectFault(TSeamOp::Seek, 1, ErrReadFault);
  SeamInjectFault(TSeamOp::FileSize, 1, ErrGenFailure);
  SeamInjectFault(TSeamOp::Close, 1, ErrGenFailure);
  EXPECT_EQ(PlatSeek(f, 4), ErrReadFault);
  uint64_t size = 99;
  EXPECT_EQ(PlatFileSize(f, &size), ErrGenFailure);
  EXPECT_EQ(size, 0u);
  char c = 0;
  uint32_t got = 0;
  EXPECT_EQ(PlatRead(f, &c, 1, &got), PlatOk);
  EXPECT_EQ(c, '0') << "the failed seek did not move the position";
  // A failed close still releases the file: there is nothing left to close again.
  EXPECT_EQ(PlatClose(f), ErrGenFailure);
  EXPECT_EQ(SeamOpenFiles(), OpenAtStart);
  EXPECT_EQ(PlatErase(P("file.txt").c_str()), PlatOk);
}

TEST_F(SeamTest, SeamResetDisarmsFaultsAndRestartsTheCounts) {
  SeamInjectFault(TSeamOp::OpenRead, 1, ErrAccessDenied);
  SeamInjectFault(TSeamOp::Alloc, 1, ErrNotEnoughMemory);
  SeamSetTickCount(5);
  SeamSetKeyDown(0x1B, true);
  PlatPumpMessages(0);
  SeamReset();
  EXPECT_EQ(SeamCallCount(TSeamOp::OpenRead), 0u);
  EXPECT_EQ(SeamPumpCount(), 0u);
  EXPECT_EQ(OpenReadStatus(P("file.txt")), PlatOk);
  void* block = PlatAlloc(16);
  EXPECT_NE(block, nullptr);
  PlatFree(block);
  EXPECT_FALSE(PlatKeyDown(0x1B));
  EXPECT_NE(PlatTickCount(), 5u);
  EXPECT_EQ(SeamCallCount(TSeamOp::OpenRead), 1u);
}

TEST_F(SeamTest, OpenFilesAreCounted) {
  TPlatFile a, b, c;
  ASSERT_EQ(PlatOpenRead(P("file.txt").c_str(), &a), PlatOk);
  ASSERT_EQ(PlatCreate(P("new.txt").c_str(), &b), PlatOk);
  EXPECT_EQ(SeamOpenFiles(), OpenAtStart + 2);
  EXPECT_NE(PlatOpenRead(P("missing").c_str(), &c), PlatOk);
  SeamInjectFault(TSeamOp::OpenRead, SeamCallCount(TSeamOp::OpenRead) + 1, ErrAccessDenied);
  EXPECT_EQ(PlatOpenRead(P("file.txt").c_str(), &c), ErrAccessDenied);
  EXPECT_EQ(SeamOpenFiles(), OpenAtStart + 2) << "failed opens hold nothing";
  EXPECT_EQ(PlatClose(a), PlatOk);
  EXPECT_EQ(PlatClose(b), PlatOk);
  EXPECT_EQ(SeamOpenFiles(), OpenAtStart);
}

// Both allocation calls count as the same operation, so the n-th allocation fails whichever call
// makes it; only PlatAlloc's blocks are zeroed.
TEST_F(SeamTest, AllocationsAreZeroedCountedAndCanBeRefused) {
  struct TAllocator {
    const char* Name;
    void* (*Alloc)(size_t);
    bool Zeroed;
  };
  const TAllocator allocators[] = {{"PlatAlloc", PlatAlloc, true}, {"PlatAllocUnzeroed", PlatAllocUnzeroed, false}};
  for (const TAllocator& a : allocators) {
    SCOPED_TRACE(a.Name);
    SeamReset();
    SeamInjectFault(TSeamOp::Alloc, 2, ErrNotEnoughMemory);
    auto* first = static_cast<uint8_t*>(a.Alloc(1000));
    ASSERT_NE(first, nullptr);
    if (a.Zeroed) {
      for (int i = 0; i < 1000; ++i) ASSERT_EQ(first[i], 0) << i;
    }
    std::memset(first, 0x5A, 1000);  // the whole block is usable
    EXPECT_EQ(a.Alloc(1000), nullptr) << "the second allocation was refused";
    EXPECT_EQ(SeamLiveBlocks(), BlocksAtStart + 1) << "a refused allocation holds nothing";
    void* third = a.Alloc(0);
    EXPECT_NE(third, nullptr) << "a zero-size block is still a block";
    EXPECT_EQ(SeamLiveBlocks(), BlocksAtStart + 2);
    PlatFree(first);
    PlatFree(third);
    PlatFree(nullptr);
    EXPECT_EQ(SeamLiveBlocks(), BlocksAtStart);
    EXPECT_EQ(SeamCallCount(TSeamOp::Alloc), 3u);
  }
  SeamReset();
  SeamInjectFault(TSeamOp::Alloc, 2, ErrNotEnoughMemory);
  void* zeroed = PlatAlloc(16);
  EXPECT_EQ(PlatAllocUnzeroed(16), nullptr) << "the second allocation of either kind was refused";
  PlatFree(zeroed);
}

TEST_F(SeamTest, TickCountCanBeHeldAndReleased) {
  SeamSetTickCount(0xFFFFFFF0u);
  EXPECT_EQ(PlatTickCount(), 0xFFFFFFF0u);
  EXPECT_EQ(PlatTickCount(), 0xFFFFFFF0u);
  SeamSetTickCount(30001);
  EXPECT_EQ(PlatTickCount(), 30001u);
  SeamUseRealTicks();
  uint32_t before = PlatTickCount();
  uint32_t after = PlatTickCount();
  EXPECT_LT(after - before, 10000u) << "the real clock runs forward";
  SeamSetTickCount(7);
  SeamReset();
  EXPECT_LT(PlatTickCount() - after, 10000u);
}

TEST_F(SeamTest, KeysCanBePressedAndReleased) {
  constexpr int16_t Escape = 0x1B, Pause = 0x13;
  SeamSetKeyDown(Escape, true);
  EXPECT_TRUE(PlatKeyDown(Escape));
  SeamSetKeyDown(Pause, false);
  EXPECT_FALSE(PlatKeyDown(Pause));
  SeamSetKeyDown(Escape, false);
  EXPECT_FALSE(PlatKeyDown(Escape));
  SeamSetKeyDown(Escape, true);
  SeamReset();
  // Without an override the real keyboard answers; in a test run nobody holds Escape.
  EXPECT_FALSE(PlatKeyDown(Escape));
}

TEST_F(SeamTest, PumpsAreCounted) {
  for (int i = 0; i < 3; ++i) PlatPumpMessages(0);
  EXPECT_EQ(SeamPumpCount(), 3u);
  SeamReset();
  EXPECT_EQ(SeamPumpCount(), 0u);
}

#if !defined(_WIN32)
TEST_F(SeamTest, StandInMessagesRunInOrderWhenPumped) {
  std::vector<int> ran;
  StandInPostMessage([&] { ran.push_back(1); });
  StandInPostMessage([&] {
    ran.push_back(2);
    StandInPostMessage([&] { ran.push_back(3); });  // posted while pumping: same pump empties it
  });
  EXPECT_EQ(StandInPendingMessages(), 2u);
  EXPECT_TRUE(ran.empty());
  PlatPumpMessages(0);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(StandInPendingMessages(), 0u);
}

TEST_F(SeamTest, StandInWindowReceivesTheCommandAndMayOverwriteTheWord) {
  std::vector<int32_t> ids;
  StandInSetWindow(42, [&](int32_t id, uint16_t* word) {
    ids.push_back(id);
    if (*word >= 50) *word = 0xFFFF;
  });
  uint16_t word = 10;
  PlatSendProgress(42, -2, &word);
  EXPECT_EQ(word, 10u);
  word = 50;
  PlatSendProgress(42, 0x1234, &word);
  EXPECT_EQ(word, 0xFFFFu);
  PlatSendProgress(7, 1, &word);  // no such window: nothing happens
  StandInSetWindow(42, nullptr);
  PlatSendProgress(42, 3, &word);
  EXPECT_EQ(ids, (std::vector<int32_t>{-2, 0x1234})) << "the id arrives sign-extended";
}

TEST_F(SeamTest, DriveLettersMapOntoHostFolders) {
  char host[512];
  ASSERT_TRUE(PlatHostPath("Z:\\tmp\\x/y", host, sizeof host));
  EXPECT_STREQ(host, "/tmp/x/y");
  ASSERT_TRUE(PlatHostPath("z:\\", host, sizeof host));
  EXPECT_STREQ(host, "/");
  ASSERT_TRUE(PlatHostPath("C:\\dir\\inner.txt", host, sizeof host));
  EXPECT_EQ(std::string(host), Scratch.Root() + "dir/inner.txt");
  ASSERT_TRUE(PlatHostPath("relative\\name", host, sizeof host));
  EXPECT_STREQ(host, "relative/name");
  EXPECT_FALSE(PlatHostPath("Q:\\unmapped", host, sizeof host));
  EXPECT_FALSE(PlatHostPath("C:\\dir\\inner.txt", host, 8)) << "too small a buffer";
  EXPECT_EQ(OpenReadStatus("Q:\\unmapped"), ErrPathNotFound);
  EXPECT_EQ(OpenReadStatus("c:/dir/inner.txt"), PlatOk);
}
#endif

TEST_F(SeamTest, CurrentFolderFollowsChangeFolderWithATrailingSeparator) {
  char before[1024], inside[1024], again[1024];
  ASSERT_TRUE(PlatCurrentFolder(before, sizeof before));
  ASSERT_EQ(PlatChangeFolder(P("dir").c_str()), PlatOk);
  ASSERT_TRUE(PlatCurrentFolder(inside, sizeof inside));
  std::string in = inside;
  ASSERT_GE(in.size(), 5u);
  EXPECT_TRUE(in.back() == '\\' || in.back() == '/');
  EXPECT_EQ(in.substr(in.size() - 4, 3), "dir");
  // A relative name now resolves inside the folder.
  EXPECT_EQ(OpenReadStatus("inner.txt"), PlatOk);
  EXPECT_FALSE(PlatCurrentFolder(again, 3)) << "too small a buffer";
  ASSERT_EQ(PlatChangeFolder(before), PlatOk);
  ASSERT_TRUE(PlatCurrentFolder(again, sizeof again));
  EXPECT_STREQ(again, before);
}

TEST_F(SeamTest, DosTimesRoundTripWithTwoSecondResolution) {
  const uint32_t times[] = {
      DosDateTime(1980, 1, 1, 12, 0, 0),    // first day of the DOS calendar (noon: no zone pushes it out)
      DosDateTime(1999, 12, 31, 23, 59, 58),
      DosDateTime(2000, 2, 29, 0, 0, 2),    // leap day of a century leap year
      DosDateTime(2001, 7, 15, 13, 45, 30),
      DosDateTime(2040, 6, 15, 12, 34, 56),  // past the 32-bit time_t range
      DosDateTime(2107, 12, 31, 12, 0, 58),  // last year of the DOS calendar
  };
  for (uint32_t t : times) {
    SCOPED_TRACE(testing::Message() << std::hex << t);
    TPlatFile f;
    ASSERT_EQ(PlatCreate(P("timed.txt").c_str(), &f), PlatOk);
    EXPECT_EQ(PlatWrite(f, "x", 1), PlatOk);
    EXPECT_EQ(PlatSetFileTimeDos(f, t), PlatOk);
    EXPECT_EQ(PlatClose(f), PlatOk);
    uint32_t back = 0;
    EXPECT_EQ(PlatGetFileTimeDos(P("timed.txt").c_str(), &back), PlatOk);
    EXPECT_EQ(back, t);
  }
  uint32_t none = 1;
  EXPECT_EQ(PlatGetFileTimeDos(P("missing").c_str(), &none), ErrFileNotFound);
}

#if !defined(_WIN32)
// The POSIX backend converts local times without mktime where no change of offset is near. In a
// zone with summer time it must give what mktime gives, also for the hour that is skipped and the
// hour that comes twice, every half hour over both days of change and on ordinary days.
TEST_F(SeamTest, DosTimesConvertAsMktimeDoesAcrossSummerTimeChanges) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  std::vector<uint32_t> times;
  for (int day : {29, 30, 31})
    for (int halfHour = 0; halfHour < 48; ++halfHour) times.push_back(DosDateTime(2025, 3, day, halfHour / 2, 30 * (halfHour % 2), 8));
  for (int day : {25, 26, 27})
    for (int halfHour = 0; halfHour < 48; ++halfHour) times.push_back(DosDateTime(2025, 10, day, halfHour / 2, 30 * (halfHour % 2), 58));
  times.push_back(DosDateTime(1980, 1, 1, 0, 0, 0));
  times.push_back(DosDateTime(2024, 7, 1, 12, 0, 0));
  times.push_back(DosDateTime(2107, 12, 31, 23, 59, 58));
  for (uint32_t t : times) {
    SCOPED_TRACE(testing::Message() << std::hex << t);
    TPlatFile f;
    ASSERT_EQ(PlatCreate(P("timed.txt").c_str(), &f), PlatOk);
    EXPECT_EQ(PlatSetFileTimeDos(f, t), PlatOk);
    EXPECT_EQ(PlatClose(f), PlatOk);
    struct tm tm {};
    tm.tm_year = static_cast<int>(t >> 25) + 80;
    tm.tm_mon = static_cast<int>((t >> 21) & 15) - 1;
    tm.tm_mday = static_cast<int>((t >> 16) & 31);
    tm.tm_hour = static_cast<int>((t >> 11) & 31);
    tm.tm_min = static_cast<int>((t >> 5) & 63);
    tm.tm_sec = static_cast<int>(t & 31) * 2;
    tm.tm_isdst = -1;
    char host[1024];
    ASSERT_TRUE(PlatHostPath(P("timed.txt").c_str(), host, sizeof host));
    struct stat st;
    ASSERT_EQ(stat(host, &st), 0);
    EXPECT_EQ(st.st_mtime, mktime(&tm));
  }
  if (saved)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// One DOS time set on files one after the other while TZ changes between them (and back): each
// file gets the time of the zone in force when it was set, not the one of the file before.
TEST_F(SeamTest, SameDosTimeFollowsAChangeOfZone) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  const uint32_t t = DosDateTime(2024, 7, 1, 12, 0, 0);
  const struct {
    const char* Zone;  // null: TZ unset
    time_t Expected;   // 2024-07-01 12:00:00 in that zone
  } cases[] = {
      {"UTC0", 1719835200},
      {"Europe/Berlin", 1719835200 - 2 * 3600},
      {"Europe/Berlin", 1719835200 - 2 * 3600},
      {"America/New_York", 1719835200 + 4 * 3600},
      {"UTC0", 1719835200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Zone);
    setenv("TZ", c.Zone, 1);
    tzset();
    TPlatFile f;
    ASSERT_EQ(PlatCreate(P("zoned.txt").c_str(), &f), PlatOk);
    EXPECT_EQ(PlatSetFileTimeDos(f, t), PlatOk);
    EXPECT_EQ(PlatClose(f), PlatOk);
    char host[1024];
    ASSERT_TRUE(PlatHostPath(P("zoned.txt").c_str(), host, sizeof host));
    struct stat st;
    ASSERT_EQ(stat(host, &st), 0);
    EXPECT_EQ(st.st_mtime, c.Expected);
  }
  if (saved)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
#endif

TEST_F(SeamTest, InvalidDosTimesChangeNothing) {
  const uint32_t good = DosDateTime(2010, 5, 6, 7, 8, 10);
  struct TCase {
    const char* What;
    uint32_t DosTime;
  };
  const TCase cases[] = {
      {"month 0", DosDateTime(2010, 0, 6, 7, 8, 10)},
      {"month 13", DosDateTime(2010, 13, 6, 7, 8, 10)},
      {"day 0", DosDateTime(2010, 5, 0, 7, 8, 10)},
      {"31 April", DosDateTime(2010, 4, 31, 7, 8, 10)},
      {"29 February of a common year", DosDateTime(2011, 2, 29, 7, 8, 10)},
      {"29 February 2100", DosDateTime(2100, 2, 29, 7, 8, 10)},
      {"hour 24", DosDateTime(2010, 5, 6, 24, 8, 10)},
      {"minute 60", DosDateTime(2010, 5, 6, 7, 60, 10)},
      {"second 60", DosDateTime(2010, 5, 6, 7, 8, 60)},
  };
  TPlatFile f;
  ASSERT_EQ(PlatCreate(P("timed.txt").c_str(), &f), PlatOk);
  ASSERT_EQ(PlatSetFileTimeDos(f, good), PlatOk);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(PlatSetFileTimeDos(f, c.DosTime), ErrInvalidParameter);
  }
  SeamInjectFault(TSeamOp::SetFileTime, SeamCallCount(TSeamOp::SetFileTime) + 1, ErrAccessDenied);
  EXPECT_EQ(PlatSetFileTimeDos(f, DosDateTime(2020, 1, 1, 0, 0, 0)), ErrAccessDenied);
  EXPECT_EQ(PlatClose(f), PlatOk);
  uint32_t back = 0;
  EXPECT_EQ(PlatGetFileTimeDos(P("timed.txt").c_str(), &back), PlatOk);
  EXPECT_EQ(back, good);
}

TEST_F(SeamTest, AttributesReadOnlyAndDirectory) {
  const uint32_t file = PlatGetAttributes(P("file.txt").c_str());
  ASSERT_NE(file, PlatInvalidAttributes);
  EXPECT_EQ(file & (PlatAttrDirectory | PlatAttrReadOnly), 0u);
  EXPECT_EQ(PlatGetAttributes(P("dir").c_str()) & (PlatAttrDirectory | PlatAttrReadOnly), PlatAttrDirectory);
  EXPECT_EQ(PlatGetAttributes(P("ro.txt").c_str()) & (PlatAttrDirectory | PlatAttrReadOnly), PlatAttrReadOnly);
  EXPECT_EQ(PlatGetAttributes(P("missing").c_str()), PlatInvalidAttributes);
  EXPECT_EQ(PlatGetAttributes(P("no\\such").c_str()), PlatInvalidAttributes);

  // Read-only on and off again, as the engine applies an entry's attributes.
  ASSERT_EQ(PlatSetAttributes(P("file.txt").c_str(), PlatAttrReadOnly | PlatAttrArchive), PlatOk);
  EXPECT_NE(PlatGetAttributes(P("file.txt").c_str()) & PlatAttrReadOnly, 0u);
  EXPECT_EQ(CreateStatus(P("file.txt")), ErrAccessDenied);
  EXPECT_EQ(OpenReadStatus(P("file.txt")), PlatOk) << "a read-only file still opens for reading";
  ASSERT_EQ(PlatSetAttributes(P("file.txt").c_str(), PlatAttrNormal), PlatOk);
  EXPECT_EQ(PlatGetAttributes(P("file.txt").c_str()) & PlatAttrReadOnly, 0u);
  EXPECT_EQ(PlatErase(P("file.txt").c_str()), PlatOk);

  SeamInjectFault(TSeamOp::GetAttributes, SeamCallCount(TSeamOp::GetAttributes) + 1, ErrAccessDenied);
  EXPECT_EQ(PlatGetAttributes(P("dir").c_str()), PlatInvalidAttributes);
  EXPECT_NE(PlatGetAttributes(P("dir").c_str()), PlatInvalidAttributes);
  ASSERT_EQ(PlatSetAttributes(P("ro.txt").c_str(), PlatAttrNormal), PlatOk);
}

// The attributes an entry gets right after its output was written and closed reach the file, also
// when the file was erased or replaced after the close.
TEST_F(SeamTest, AttributesOfAFileJustWrittenAndClosed) {
  auto writeAndClose = [&] {
    TPlatFile f;
    ASSERT_EQ(PlatCreate(P("out.bin").c_str(), &f), PlatOk);
    ASSERT_EQ(PlatWrite(f, "data", 4), PlatOk);
    ASSERT_EQ(PlatClose(f), PlatOk);
  };
  writeAndClose();
  EXPECT_EQ(PlatSetAttributes(P("out.bin").c_str(), PlatAttrNormal), PlatOk);
  EXPECT_EQ(PlatGetAttributes(P("out.bin").c_str()) & PlatAttrReadOnly, 0u);
  writeAndClose();
  EXPECT_EQ(PlatSetAttributes(P("out.bin").c_str(), PlatAttrReadOnly | PlatAttrArchive), PlatOk);
  EXPECT_NE(PlatGetAttributes(P("out.bin").c_str()) & PlatAttrReadOnly, 0u);
  EXPECT_EQ(PlatSetAttributes(P("out.bin").c_str(), PlatAttrNormal), PlatOk);
  EXPECT_EQ(PlatGetAttributes(P("out.bin").c_str()) & PlatAttrReadOnly, 0u);

  writeAndClose();
  ASSERT_EQ(PlatErase(P("out.bin").c_str()), PlatOk);
  EXPECT_EQ(PlatSetAttributes(P("out.bin").c_str(), PlatAttrNormal), ErrFileNotFound) << "erased";
  writeAndClose();
  ASSERT_EQ(PlatRename(P("ro.txt").c_str(), P("out.bin").c_str()), PlatOk);
  EXPECT_EQ(PlatSetAttributes(P("out.bin").c_str(), PlatAttrArchive), PlatOk);
  EXPECT_EQ(PlatGetAttributes(P("out.bin").c_str()) & PlatAttrReadOnly, 0u) << "replaced by a read-only file";
  EXPECT_EQ(ReadFileBytes(P("out.bin")), TextBytes("keep me"));
}

TEST_F(SeamTest, ReadOnlyFolderStillTakesNewFiles) {
  // Archives give folder entries DOS attributes too; a read-only folder must not stop the
  // extraction of the files that follow it.
  ASSERT_EQ(PlatSetAttributes(P("dir").c_str(), PlatAttrReadOnly | PlatAttrDirectory), PlatOk);
  EXPECT_EQ(CreateStatus(P("dir\\new.txt")), PlatOk);
  EXPECT_EQ(PlatErase(P("dir\\new.txt").c_str()), PlatOk);
  EXPECT_EQ(PlatMakeFolder(P("dir\\sub").c_str()), PlatOk);
  EXPECT_EQ(PlatRemoveFolder(P("dir\\sub").c_str()), PlatOk);
  EXPECT_NE(PlatGetAttributes(P("dir").c_str()) & PlatAttrDirectory, 0u);
  EXPECT_EQ(PlatSetAttributes(P("dir").c_str(), PlatAttrDirectory), PlatOk);
}

TEST_F(SeamTest, RemoveFolderAndTree) {
  ASSERT_EQ(PlatMakeFolder(P("empty").c_str()), PlatOk);
  EXPECT_EQ(PlatRemoveFolder(P("empty").c_str()), PlatOk);
  EXPECT_FALSE(PathExists(P("empty")));
  ASSERT_EQ(PlatMakeFolder(P("dir\\deeper").c_str()), PlatOk);
  WriteFileBytes(P("dir\\deeper\\x"), TextBytes("x"));
  ASSERT_EQ(PlatSetAttributes(P("dir\\deeper\\x").c_str(), PlatAttrReadOnly), PlatOk);
  EXPECT_EQ(PlatRemoveTree(P("dir").c_str()), PlatOk) << "read-only entries do not stop it";
  EXPECT_FALSE(PathExists(P("dir")));
}
