// Runs a decoder over the entries of real archives: the shared fixtures of the legacy methods, and
// the permissively licensed ones among them that are kept in tests/data. Entries are found through
// the central directory and their local headers, and decoded straight from the archive's bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/decoder_harness.h"
#include "tests/support/test_support.h"

struct TArchiveEntry {
  std::string Name;
  uint16_t Method = 0;
  uint16_t Flags = 0;          // from the local header
  uint32_t Crc = 0;            // from the central directory
  uint32_t CompressedSize = 0; // from the local header, as the driver takes it
  uint32_t UncompressedSize = 0;
  uint32_t DataOffset = 0;
  uint32_t HeaderOffset = 0;   // of the local header
};

// The entries in central-directory order; false when the archive's structure does not parse.
[[nodiscard]] bool ListArchiveEntries(const TBytes& archive, std::vector<TArchiveEntry>* entries);

// The decoder's input for one entry: its data, followed in the file by the rest of the archive (the
// engine's reads run past the data).
[[nodiscard]] TDecodeInput EntryInput(const TBytes& archive, const TArchiveEntry& entry);

// Decodes every fixture entry whose method is accepted and checks each output byte for byte:
// against the SHA-256 of EXPECTED.tsv when the shared fixtures are present (the GPL ones are read
// from there), otherwise the copies in tests/data against their own CRC-32 and size. decoder gets
// the entry's method. Returns the number of entries checked.
int CheckFixtureEntries(const std::function<bool(int method)>& accepts,
                        const std::function<int32_t(uint16_t method)>& decoder);

// Extracts every entry of the copies in tests/data whose method is accepted through UnzipEntry and
// checks the file it leaves against the entry's CRC-32 and size. Returns the number of entries.
int ExtractCopiedFixtures(const std::function<bool(int method)>& accepts);

// Sample data that compresses the way real files do: words and lines of text, or binary records
// with runs, repeated structures and noise. The same bytes on every platform.
[[nodiscard]] TBytes SampleText(size_t size, uint32_t seed);
[[nodiscard]] TBytes SampleBinary(size_t size, uint32_t seed);

// Puts compressed data into a one-entry archive (followed by the central directory, as in a real
// file), finds the entry again through its headers and decodes it with decoder.
[[nodiscard]] TDecodeRun DecodeThroughArchive(uint16_t method, const TBytes& compressed, const TBytes& original,
                                              const std::function<int32_t()>& decoder);
