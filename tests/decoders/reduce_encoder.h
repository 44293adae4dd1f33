// Test-only writers of reduced (methods 2 to 5) data. The first layer is a sequence of symbols:
// literal bytes, 144 0 for a literal 144, and 144 V [extra] low for a copy. The second layer codes
// each symbol against the follower set of the symbol before it, after the 256 sets themselves.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/bit_writer.h"
#include "tests/support/test_support.h"

// The format's limits of compression factor 1..4.
[[nodiscard]] uint32_t ReduceLongestCopy(int factor);       // 385, 321, 289, 273
[[nodiscard]] uint32_t ReduceFarthestDistance(int factor);  // 512, 1024, 2048, 4096

// Builds the symbol layer for one factor.
class TReduceSymbols {
 public:
  explicit TReduceSymbols(int factor) : Factor_(factor) {}
  void Literal(uint8_t byte);                          // 144 becomes 144 0
  void Literals(const TBytes& bytes);
  // A copy of length 3..longest from distance 1..farthest; length 3 needs a distance above 256
  // (V would be 0, which means a literal 144).
  void Copy(uint32_t length, uint32_t distance);
  void Raw(uint8_t symbol) { Symbols_.push_back(symbol); }  // one symbol as it is
  [[nodiscard]] const TBytes& Symbols() const { return Symbols_; }

 private:
  int Factor_;
  TBytes Symbols_;
};

// Members of the follower set of each byte value, at most 63 each.
using TFollowerTable = std::array<std::vector<uint8_t>, 256>;

// For each byte, the (up to maxMembers) symbols that follow it most often in symbols.
[[nodiscard]] TFollowerTable ChooseFollowerSets(const TBytes& symbols, unsigned maxMembers);
// The 256 sets as the stream opens: 6-bit count and 8-bit members, from byte 255 down to 0.
void PutFollowerSets(TBitWriter& bits, const TFollowerTable& sets);
// Codes symbols against the sets, the first one against the set of byte 0.
void PutCodedSymbols(TBitWriter& bits, const TFollowerTable& sets, const TBytes& symbols);
// Index bits for a set of n members (1..63).
[[nodiscard]] unsigned FollowerIndexWidth(size_t n);

// The whole stream for a symbol layer: sets chosen from the symbols, then the coded symbols.
[[nodiscard]] TBytes ReduceStream(const TBytes& symbols, unsigned maxMembers);

struct TReduceOptions {
  unsigned MaxFollowers = 32;  // 0: every byte is a plain 8-bit value
  bool Copies = true;
};

struct TReduceStats {
  uint32_t Copies = 0;
  uint32_t LongestCopy = 0;
  uint32_t FarthestDistance = 0;
  uint32_t Literal144 = 0;
};

// Compresses data with factor 1..4 (greedy matching within the factor's limits).
[[nodiscard]] TBytes ReduceBytes(const TBytes& data, int factor, const TReduceOptions& options = {},
                                 TReduceStats* stats = nullptr);
