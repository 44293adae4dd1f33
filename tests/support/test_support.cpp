/*
 * Gives tests their files and reference values. A scratch object sets up a folder, and on POSIX
 * maps drive C: onto it, so the engine and the tests can name the same file by one Win32-style
 * path. The file helpers pass such paths through one translation step before handing them to the
 * standard library. Checksums are computed here from the bytes alone, without calling the engine.
 * Data folders come from environment variables, and the fixture table is read from one of them.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace {

// The path that std::fstream and std::filesystem understand on this platform.
std::string Native(const std::string& path) {
#if defined(_WIN32)
  return path;
#else
  // A path the seam does not translate is used unchanged, so callers may pass host paths as well
  // as drive-letter ones.
  char host[4096];
  if (PlatHostPath(path.c_str(), host, sizeof host)) return host;
  return path;
#endif
}

// Returns "" for a variable that is unset, empty or names no existing folder, so callers need only
// test for empty. Otherwise the result ends in a separator and a file name can be appended
// directly.
std::string EnvFolder(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return "";
  std::string p = value;
#if defined(_WIN32)
  if (p[0] == '/') {
    // Under Wine the build's Unix paths arrive unchanged; drive Z: is the Unix root.
    std::replace(p.begin(), p.end(), '/', '\\');
    p = "Z:" + p;
  }
  if (p.back() != '\\') p += '\\';
#else
  if (p.back() != '/') p += '/';
#endif
  std::error_code ec;
  if (!std::filesystem::is_directory(Native(p), ec)) return "";
  return p;
}

// One buffer shared by all TScratch objects: each constructor overwrites it and each destructor
// reads it. An empty string means the folder could not be read, and nothing is restored.
char CurrentAtStart[4096];

}  // namespace

TScratch::TScratch() {
  char buffer[1024];
  if (!PlatCurrentFolder(CurrentAtStart, sizeof CurrentAtStart)) CurrentAtStart[0] = '\0';
  if (!PlatMakeScratchFolder(buffer, sizeof buffer)) std::abort();
  Root_ = buffer;
#if !defined(_WIN32)
  PlatMapDrive('C', buffer);
#endif
}

// The change of folder must come before the removal, since Windows does not remove a folder that
// is a process's current directory.
TScratch::~TScratch() {
  // The engine's folder walk may have left the current directory inside the scratch folder.
  if (CurrentAtStart[0] && PlatChangeFolder(CurrentAtStart) != PlatOk) {
  }
  (void)PlatRemoveTree(Root_.c_str());
}

std::string TScratch::Path(const std::string& name) const {
#if defined(_WIN32)
  return Root_ + name;
#else
  return "C:\\" + name;
#endif
}

bool ReadFileBytes(const std::string& path, TBytes* bytes) {
  std::ifstream in(Native(path), std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// An unreadable file and an empty one both give an empty result; use the other overload to tell
// them apart.
TBytes ReadFileBytes(const std::string& path) {
  TBytes bytes;
  if (!ReadFileBytes(path, &bytes)) bytes.clear();
  return bytes;
}

void WriteFileBytes(const std::string& path, const TBytes& bytes) {
  std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
#if !defined(_WIN32)
  // Written behind the seam's back: a file it kept open may be this one.
  PlatForgetKeptFile();
#endif
}

bool PathExists(const std::string& path) {
  // With the error code overload a failed query counts as absent instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(Native(path), ec);
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, because the iterator then starts at its
  // end.
  for (const auto& e : std::filesystem::directory_iterator(Native(path), ec))
    names.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so sorting is what lets tests compare against a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Bitwise CRC-32 with the reflected polynomial, so bytes enter at the low end and the register
// shifts right. Empty input gives 0, the complement of the starting value.
uint32_t ReferenceCrc32(const TBytes& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

std::string Sha256Hex(const TBytes& bytes) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  TBytes m = bytes;
  uint64_t bitLength = static_cast<uint64_t>(bytes.size()) * 8;
  // Padding brings the length to 56 modulo 64, leaving 8 bytes for the bit length, high byte
  // first. A 3-byte message gets 0x80 and 52 zeros, making one block; a 56-byte message no longer
  // fits and takes two.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bitLength >> (i * 8)));
  // n must lie between 1 and 31, as a shift by 32 would be undefined.
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(m[off + 4 * i]) << 24 | static_cast<uint32_t>(m[off + 4 * i + 1]) << 16 |
             static_cast<uint32_t>(m[off + 4 * i + 2]) << 8 | m[off + 4 * i + 3];
    // Each later word depends on words up to 16 places back, so the schedule is filled in
    // ascending order. Sums wrap modulo 2^32, as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten.
      hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // High digit first, leading zeros kept, so the result always has 64 lowercase characters.
  for (uint32_t v : h)
    for (int i = 7; i >= 0; --i) out += hex[(v >> (i * 4)) & 15u];
  return out;
}

TBytes PseudoRandomBytes(size_t count, uint32_t seed) {
  TBytes out(count);
  // A zero state would stay zero under the shifts and XORs, so seed 0 is replaced and gives the
  // same bytes as seed 1.
  uint32_t x = seed ? seed : 1;
  for (size_t i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

TBytes TextBytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

// a is taken by value, so the caller's vector is unchanged and passing the same vector twice
// works.
TBytes Concat(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string TestDataFolder() { return EnvFolder("UZ_TEST_DATA"); }
std::string SourceDataFolder() { return EnvFolder("UZ_SOURCE_DATA"); }
std::string FixturesFolder() { return EnvFolder("UZ_FIXTURES"); }

std::vector<TExpectedEntry> ReadExpectedFixtures() {
  std::vector<TExpectedEntry> rows;
  std::string folder = FixturesFolder();
  if (folder.empty()) return rows;
  std::ifstream in(Native(folder + "EXPECTED.tsv"));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) f.push_back(field);
    // Skips blank and short lines. A tab at the end of a line yields no further field, so a row
    // whose eleventh column is empty is skipped too.
    if (f.size() < 11) continue;
    TExpectedEntry e;
    e.Archive = f[0];
    e.Index = std::atoi(f[1].c_str());
    e.Entry = f[2];
    e.Method = std::atoi(f[3].c_str());
    // Column 4 is not used. Flags and the CRC are parsed as hexadecimal, the sizes as decimal.
    e.Flags = static_cast<uint16_t>(std::strtoul(f[5].c_str(), nullptr, 16));
    e.CompressedSize = static_cast<uint32_t>(std::strtoul(f[6].c_str(), nullptr, 10));
    e.UncompressedSize = static_cast<uint32_t>(std::strtoul(f[7].c_str(), nullptr, 10));
    e.Crc = static_cast<uint32_t>(std::strtoul(f[8].c_str(), nullptr, 16));
    e.Sha256 = f[9];
    e.Truth = f[10];
    rows.push_back(e);
  }
  return rows;
}
