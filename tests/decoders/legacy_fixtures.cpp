/*
 * Feeds a decoder under test with entries cut from zip archives and compares the outcome with
 * recorded sizes and checksums. ListArchiveEntries turns the bytes into entries, EntryInput cuts
 * out one entry's data, and RunDecoder runs the decoder on it; CheckFixtureEntries and
 * DecodeThroughArchive both go this way. ExtractCopiedFixtures hands the archive's path and a
 * header offset to UnzipEntry instead and reads the file back. An entry's offsets hold only for
 * the archive it was listed from, so the two must be passed on together.
 */
#include "tests/decoders/legacy_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/unzip_entry.h"
#include "platform/platform.h"
#include "tests/support/zip_builder.h"

namespace {

// Permissively licensed fixtures kept in tests/data (see tests/data/README.md).
constexpr std::array<const char*, 9> CopiedFixtures = {
    "commons-compress__SHRUNK.ZIP",       "commons-compress__moby-imploded.zip",
    "zip2__shrink.zip",                   "zip2__reduce.zip",
    "sharpcompress__Zip.shrink.zip",      "sharpcompress__Zip.reduce1.zip",
    "sharpcompress__Zip.reduce2.zip",     "sharpcompress__Zip.reduce3.zip",
    "sharpcompress__Zip.reduce4.zip",
};
static_assert(CopiedFixtures.size() == 9);

uint32_t Le16(const TBytes& b, size_t at) { return b[at] | static_cast<uint32_t>(b[at + 1]) << 8; }
// Neither reader checks bounds, so callers test the range first. The bytes 50 4B 05 06 give 0x4B50
// | 0x0605 << 16 = 0x06054B50.
uint32_t Le32(const TBytes& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The copy in tests/data when there is one, else the shared fixture; "" when neither is there.
std::string FixturePath(const std::string& archive) {
  std::string base = BaseName(archive);
  for (const char* copied : CopiedFixtures)
    if (base == copied && !SourceDataFolder().empty()) return SourceDataFolder() + base;
  // Copies lie directly in tests/data under their base name, while the shared folder keeps the
  // archive's relative path. Both folder strings are joined as they are, so they must end in a
  // separator.
  return FixturesFolder().empty() ? std::string() : FixturesFolder() + archive;
}

}  // namespace

bool ListArchiveEntries(const TBytes& archive, std::vector<TArchiveEntry>* entries) {
  // Entries parsed before a failure stay in the list, so callers must go by the return value.
  entries->clear();
  // 22 bytes is the end record without a comment; this test also keeps the subtraction below from
  // wrapping.
  if (archive.size() < 22) return false;
  size_t end = archive.size() - 22;
  // An archive comment may follow the end record, so the search runs backwards from the last place
  // it can start. end is unsigned and has to be tested for 0 before it is decremented.
  while (true) {
    if (Le32(archive, end) == 0x06054B50u) break;
    if (end == 0) return false;
    --end;
  }
  uint32_t count = Le16(archive, end + 10);
  size_t at = Le32(archive, end + 16);
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 46 > archive.size() || Le32(archive, at) != 0x02014B50u) return false;
    TArchiveEntry e;
    e.Method = static_cast<uint16_t>(Le16(archive, at + 10));
    e.Crc = Le32(archive, at + 16);
    uint32_t nameLength = Le16(archive, at + 28);
    size_t local = Le32(archive, at + 42);
    if (at + 46 + nameLength > archive.size()) return false;
    e.Name.assign(archive.begin() + static_cast<ptrdiff_t>(at + 46),
                  archive.begin() + static_cast<ptrdiff_t>(at + 46 + nameLength));
    // The name, extra field and comment follow the 46 fixed bytes: with lengths 8, 4 and 0 the
    // next header is 58 bytes on.
    at += 46 + nameLength + Le16(archive, at + 30) + Le16(archive, at + 32);
    if (local + 30 > archive.size() || Le32(archive, local) != 0x04034B50u) return false;
    e.HeaderOffset = static_cast<uint32_t>(local);
    e.Flags = static_cast<uint16_t>(Le16(archive, local + 6));
    e.CompressedSize = Le32(archive, local + 18);
    e.UncompressedSize = Le32(archive, local + 22);
    // The lengths come from the local header, whose extra field may differ from the central one. A
    // header at 100 with a 10-byte name and no extra field puts the data at 140.
    e.DataOffset = static_cast<uint32_t>(local + 30 + Le16(archive, local + 26) + Le16(archive, local + 28));
    // Added in 64 bits so that a huge size cannot wrap past the test. EntryInput builds its
    // iterators without a check and relies on this one.
    if (static_cast<uint64_t>(e.DataOffset) + e.CompressedSize > archive.size()) return false;
    entries->push_back(e);
  }
  return true;
}

TDecodeInput EntryInput(const TBytes& archive, const TArchiveEntry& entry) {
  TDecodeInput input;
  auto data = archive.begin() + entry.DataOffset;
  input.Data.assign(data, data + entry.CompressedSize);
  input.Trailer.assign(data + entry.CompressedSize, archive.end());
  input.UncompressedSize = static_cast<int32_t>(entry.UncompressedSize);
  input.Flags = entry.Flags;
  return input;
}

int CheckFixtureEntries(const std::function<bool(int method)>& accepts,
                        const std::function<int32_t(uint16_t method)>& decoder) {
  int checked = 0;
  auto decodeOne = [&](const TBytes& archive, const TArchiveEntry& e) {
    TDecodeRun run = RunDecoder([&] { return decoder(e.Method); }, EntryInput(archive, e));
    EXPECT_EQ(run.Result, 0);
    EXPECT_EQ(run.LeakedBlocks, 0);
    EXPECT_EQ(run.LeakedFiles, 0);
    EXPECT_EQ(run.Crc, e.Crc);
    EXPECT_EQ(run.Output.size(), e.UncompressedSize);
    // Counts entries run, also those with failed expectations, which do not stop the loop.
    ++checked;
    return run;
  };

  std::vector<TExpectedEntry> rows = ReadExpectedFixtures();
  if (!rows.empty()) {
    for (const TExpectedEntry& row : rows) {
      if (row.Archive.rfind("legacy/", 0) != 0 || !accepts(row.Method)) continue;
      SCOPED_TRACE(row.Archive + " #" + std::to_string(row.Index) + " " + row.Entry);
      std::string path = FixturePath(row.Archive);
      TBytes archive;
      std::vector<TArchiveEntry> entries;
      // The order matters: the listing needs the bytes, and the index is tested against the listed
      // entries.
      if (!ReadFileBytes(path, &archive) || !ListArchiveEntries(archive, &entries) ||
          row.Index >= static_cast<int>(entries.size())) {
        ADD_FAILURE() << "cannot read " << path;
        continue;
      }
      const TArchiveEntry& e = entries[static_cast<size_t>(row.Index)];
      EXPECT_EQ(e.Method, row.Method);
      EXPECT_EQ(e.CompressedSize, row.CompressedSize);
      TDecodeRun run = decodeOne(archive, e);
      EXPECT_EQ(Sha256Hex(run.Output), row.Sha256);
    }
    return checked;
  }

  // Without the shared fixtures: the copies in tests/data, judged by their own directory.
  for (const char* name : CopiedFixtures) {
    SCOPED_TRACE(name);
    TBytes archive;
    std::vector<TArchiveEntry> entries;
    if (!ReadFileBytes(SourceDataFolder() + name, &archive) || !ListArchiveEntries(archive, &entries)) {
      ADD_FAILURE() << "cannot read " << name;
      continue;
    }
    for (const TArchiveEntry& e : entries) {
      if (!accepts(e.Method)) continue;
      SCOPED_TRACE(e.Name);
      (void)decodeOne(archive, e);
    }
  }
  return checked;
}

int ExtractCopiedFixtures(const std::function<bool(int method)>& accepts) {
  int extracted = 0;
  TScratch scratch;
  for (const char* name : CopiedFixtures) {
    SCOPED_TRACE(name);
    std::string path = SourceDataFolder() + name;
    TBytes archive;
    std::vector<TArchiveEntry> entries;
    if (!ReadFileBytes(path, &archive) || !ListArchiveEntries(archive, &entries)) {
      ADD_FAILURE() << "cannot read " << path;
      continue;
    }
    for (const TArchiveEntry& e : entries) {
      if (!accepts(e.Method)) continue;
      SCOPED_TRACE(e.Name);
      // All entries share one scratch name, so each file is read back and erased before the next
      // is extracted.
      std::string output = scratch.Path("entry.out");
      EXPECT_EQ(UnzipEntry(path.c_str(), output.c_str(), 0, static_cast<int32_t>(e.HeaderOffset), 0, 0), 0);
      TBytes written;
      EXPECT_TRUE(ReadFileBytes(output, &written));
      EXPECT_EQ(written.size(), e.UncompressedSize);
      EXPECT_EQ(ReferenceCrc32(written), e.Crc);
      EXPECT_EQ(PlatErase(output.c_str()), PlatOk);
      ++extracted;
    }
  }
  return extracted;
}

TBytes SampleText(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the",     "engine",  "reads",   "each",    "entry",   "of",     "archive", "and",    "writes",
      "window",  "code",    "table",   "partial", "clear",   "follower", "set",   "byte",   "string",
      "stack",   "output",  "input",   "block",   "copy",    "length", "distance", "factor", "setup",
      "install", "folder",  "file",    "name",    "header",  "central", "record", "size",   "crc"};
  constexpr size_t wordCount = sizeof words / sizeof words[0];
  // k stays below size, so the 16 spare bytes keep noise[k + 1] in range.
  TBytes noise = PseudoRandomBytes(size + 16, seed);
  TBytes out;
  out.reserve(size);
  size_t k = 0, column = 0;
  while (out.size() < size) {
    const char* w = words[(noise[k] * 7u + noise[k + 1]) % wordCount];
    k = (k + 2) % size;
    for (const char* c = w; *c && out.size() < size; ++c) out.push_back(static_cast<uint8_t>(*c));
    // Counts 8 per word whatever its length: the ninth brings 72, which ends the line.
    column += 8;
    if (out.size() < size) out.push_back(column > 70 ? '\n' : ' ');
    if (column > 70) column = 0;
    if (noise[k] < 6 && out.size() < size) out.push_back(static_cast<uint8_t>('0' + noise[k]));
  }
  return out;
}

TBytes SampleBinary(size_t size, uint32_t seed) {
  TBytes noise = PseudoRandomBytes(size + 64, seed);
  TBytes out;
  out.reserve(size);
  size_t k = 0;
  while (out.size() < size) {
    uint8_t kind = noise[k++ % noise.size()] & 3;
    // 4 to 63 bytes, so the ramp below ends at 62 * 4 = 248 at most and fits a byte.
    size_t n = 4 + noise[k++ % noise.size()] % 60;
    for (size_t i = 0; i < n && out.size() < size; ++i) {
      switch (kind) {
        case 0: out.push_back(noise[k++ % noise.size()]); break;                 // noise
        // k stands still, so one byte fills the record and then also picks the kind of the next.
        case 1: out.push_back(noise[k % noise.size()]); break;                   // a run
        case 2: out.push_back(static_cast<uint8_t>(i * 4)); break;               // a ramp
        default: out.push_back(out.size() >= 300 ? out[out.size() - 300] : 0x90); // a repeat
      }
    }
  }
  return out;
}

TDecodeRun DecodeThroughArchive(uint16_t method, const TBytes& compressed, const TBytes& original,
                                const std::function<int32_t()>& decoder) {
  TZipBuilder zip;
  TZipSpecEntry e;
  e.Name = "SAMPLE.BIN";
  e.Method = method;
  e.Data = compressed;
  e.Crc = ReferenceCrc32(original);
  e.UncompressedSize = static_cast<uint32_t>(original.size());
  zip.Entries.push_back(e);
  TBytes archive = zip.Build();
  std::vector<TArchiveEntry> entries;
  if (!ListArchiveEntries(archive, &entries) || entries.size() != 1) {
    TDecodeRun failed;
    // Marks an archive that did not list as exactly one entry; the decoder has not run.
    failed.Result = -200;
    return failed;
  }
  return RunDecoder(decoder, EntryInput(archive, entries[0]));
}
