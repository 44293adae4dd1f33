// Helpers shared by the test programs: scratch folders with Win32-style paths on both platforms,
// whole-file reads and writes, reference checksums, and where the test data lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

// A fresh, empty folder for one test, removed with everything in it at the end. Path(name) gives a
// Win32-style absolute path with a drive letter ("C:\...\name"), as the engine expects; on POSIX
// the drive letter C: is mapped onto the folder, so Path("") is "C:\".
class TScratch {
 public:
  TScratch();
  ~TScratch();
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  [[nodiscard]] std::string Path(const std::string& name = "") const;
  [[nodiscard]] const std::string& Root() const { return Root_; }  // with trailing separator
 private:
  std::string Root_;
};

// Whole files, named by Win32-style or host paths.
[[nodiscard]] bool ReadFileBytes(const std::string& path, TBytes* bytes);
[[nodiscard]] TBytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const TBytes& bytes);
[[nodiscard]] bool PathExists(const std::string& path);
// The names in a folder, sorted (files and folders alike, without "." and "..").
[[nodiscard]] std::vector<std::string> ListFolder(const std::string& path);

// Reference checksums, computed the slow way.
[[nodiscard]] uint32_t ReferenceCrc32(const TBytes& bytes);
[[nodiscard]] std::string Sha256Hex(const TBytes& bytes);

// Pseudo-random bytes that are the same on every platform.
[[nodiscard]] TBytes PseudoRandomBytes(size_t count, uint32_t seed);
[[nodiscard]] TBytes TextBytes(const std::string& text);
// a followed by b.
[[nodiscard]] TBytes Concat(TBytes a, const TBytes& b);

// Folders handed in by the build (trailing separator, Win32 form under Wine), "" when absent:
// UZ_TEST_DATA, the build's generated data of this test program; UZ_SOURCE_DATA, tests/data;
// UZ_FIXTURES, the shared fixture archives.
[[nodiscard]] std::string TestDataFolder();
[[nodiscard]] std::string SourceDataFolder();
[[nodiscard]] std::string FixturesFolder();

// One row of the fixtures' EXPECTED.tsv.
struct TExpectedEntry {
  std::string Archive;   // relative to the fixtures folder, "/" separators
  int Index;
  std::string Entry;
  int Method;
  uint16_t Flags;
  uint32_t CompressedSize;
  uint32_t UncompressedSize;
  uint32_t Crc;
  std::string Sha256;
  std::string Truth;
};
[[nodiscard]] std::vector<TExpectedEntry> ReadExpectedFixtures();
