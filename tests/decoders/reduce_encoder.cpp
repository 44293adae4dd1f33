/*
 * Compresses bytes in two passes. ReduceBytes finds matches through hash chains and collects
 * literals and copies in TReduceSymbols; ReduceStream then counts the finished symbols to choose
 * the follower sets and writes first the sets, then the coded symbols. The choice therefore has to
 * wait for the last symbol. ChooseFollowerSets and PutCodedSymbols both start from byte 0 as the
 * previous symbol and must keep doing so together.
 */
#include "tests/decoders/reduce_encoder.h"

#include <algorithm>
#include <cassert>

namespace {

constexpr uint8_t Escape = 144;

// V keeps the length in its low 8 - factor bits and the distance's high part in the factor bits
// above: for factor 2, 6 and 2 bits.
uint32_t LengthMask(int factor) { return 0xFFu >> factor; }         // 127, 63, 31, 15
unsigned DistShift(int factor) { return 8u - static_cast<unsigned>(factor); }

}  // namespace

uint32_t ReduceLongestCopy(int factor) { return LengthMask(factor) + 255 + 3; }
uint32_t ReduceFarthestDistance(int factor) { return 256u << factor; }

void TReduceSymbols::Literal(uint8_t byte) {
  Symbols_.push_back(byte);
  if (byte == Escape) Symbols_.push_back(0);
}

void TReduceSymbols::Literals(const TBytes& bytes) {
  for (uint8_t b : bytes) Literal(b);
}

void TReduceSymbols::Copy(uint32_t length, uint32_t distance) {
  assert(length >= 3 && length <= ReduceLongestCopy(Factor_));
  assert(distance >= 1 && distance <= ReduceFarthestDistance(Factor_));
  uint32_t mask = LengthMask(Factor_);
  uint32_t lengthCode = length - 3;
  uint32_t high = (distance - 1) >> 8;
  // Factor 2, length 70, distance 600: the length code 67 is capped at 63, high is 599 >> 8 = 2,
  // and V = 2 << 6 | 63 = 191. The symbols are 144, 191, 4, 87.
  uint32_t v = (high << DistShift(Factor_)) | std::min(lengthCode, mask);
  assert(v != 0);
  Symbols_.push_back(Escape);
  Symbols_.push_back(static_cast<uint8_t>(v));
  // A full length field is followed by the extra byte even when that is 0, as for length 130 with
  // factor 1.
  if (lengthCode >= mask) Symbols_.push_back(static_cast<uint8_t>(lengthCode - mask));
  Symbols_.push_back(static_cast<uint8_t>((distance - 1) & 0xFF));
}

unsigned FollowerIndexWidth(size_t n) {
  // One bit at least, even for a single member; 32 members need 5 bits, 33 need 6.
  unsigned bits = 1;
  while ((size_t{1} << bits) < n) ++bits;
  return bits;
}

TFollowerTable ChooseFollowerSets(const TBytes& symbols, unsigned maxMembers) {
  maxMembers = std::min(maxMembers, 63u);
  std::vector<std::array<uint32_t, 256>> counts(256);
  for (auto& row : counts) row.fill(0);
  uint8_t last = 0;
  for (uint8_t s : symbols) {
    ++counts[last][s];
    last = s;
  }
  TFollowerTable sets;
  for (size_t i = 0; i < 256; ++i) {
    std::vector<uint8_t> order;
    for (size_t j = 0; j < 256; ++j)
      if (counts[i][j] > 0) order.push_back(static_cast<uint8_t>(j));
    // Ties stay in ascending byte order, which also decides who is cut at maxMembers.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint8_t a, uint8_t b) { return counts[i][a] > counts[i][b]; });
    if (order.size() > maxMembers) order.resize(maxMembers);
    sets[i] = order;
  }
  return sets;
}

void PutFollowerSets(TBitWriter& bits, const TFollowerTable& sets) {
  for (int i = 255; i >= 0; --i) {
    const auto& set = sets[static_cast<size_t>(i)];
    assert(set.size() <= 63);
    bits.Put(static_cast<uint32_t>(set.size()), 6);
    for (uint8_t m : set) bits.Put(m, 8);
  }
}

void PutCodedSymbols(TBitWriter& bits, const TFollowerTable& sets, const TBytes& symbols) {
  uint8_t last = 0;
  for (uint8_t s : symbols) {
    const auto& set = sets[last];
    if (set.empty()) {
      bits.Put(s, 8);
    } else {
      auto it = std::find(set.begin(), set.end(), s);
      if (it == set.end()) {
        // Symbols cut from a full set remain codable: flag 1 and the plain byte, 9 bits, against 1
        // plus the index width for a member.
        bits.Put(1, 1);
        bits.Put(s, 8);
      } else {
        bits.Put(0, 1);
        bits.Put(static_cast<uint32_t>(it - set.begin()), FollowerIndexWidth(set.size()));
      }
    }
    last = s;
  }
}

TBytes ReduceStream(const TBytes& symbols, unsigned maxMembers) {
  TFollowerTable sets = ChooseFollowerSets(symbols, maxMembers);
  TBitWriter bits;
  PutFollowerSets(bits, sets);
  PutCodedSymbols(bits, sets, symbols);
  return bits.Bytes();
}

TBytes ReduceBytes(const TBytes& data, int factor, const TReduceOptions& options, TReduceStats* stats) {
  TReduceStats local;
  TReduceStats& st = stats ? *stats : local;
  st = TReduceStats{};
  TReduceSymbols symbols(factor);
  const uint32_t longest = ReduceLongestCopy(factor);
  const uint32_t farthest = ReduceFarthestDistance(factor);
  constexpr uint32_t HashSize = 1u << 15;
  // head has the newest position of each hash and chain the one before it; -1 ends a chain.
  std::vector<int64_t> head(HashSize, -1), chain(data.size(), -1);
  auto hashAt = [&](size_t i) {
    return ((static_cast<uint32_t>(data[i]) << 10) ^ (static_cast<uint32_t>(data[i + 1]) << 5) ^ data[i + 2]) &
           (HashSize - 1);
  };
  auto insert = [&](size_t i) {
    if (i + 2 >= data.size()) return;
    uint32_t h = hashAt(i);
    chain[i] = head[h];
    head[h] = static_cast<int64_t>(i);
  };

  size_t i = 0;
  while (i < data.size()) {
    uint32_t bestLength = 0, bestDistance = 0;
    if (options.Copies && i + 2 < data.size()) {
      int steps = 0;
      // Positions come newest first, so distances only grow and the first one too far ends the
      // search.
      for (int64_t p = head[hashAt(i)]; p >= 0 && steps < 128; p = chain[static_cast<size_t>(p)], ++steps) {
        uint32_t distance = static_cast<uint32_t>(i - static_cast<size_t>(p));
        if (distance > farthest) break;
        uint32_t length = 0;
        // The match may run on past i, which gives an overlapping copy.
        while (length < longest && i + length < data.size() && data[static_cast<size_t>(p) + length] == data[i + length])
          ++length;
        bool usable = length >= 4 || (length == 3 && distance > 256);
        if (usable && length > bestLength) {
          bestLength = length;
          bestDistance = distance;
          if (length == longest) break;
        }
      }
    }
    if (bestLength > 0) {
      symbols.Copy(bestLength, bestDistance);
      ++st.Copies;
      st.LongestCopy = std::max(st.LongestCopy, bestLength);
      st.FarthestDistance = std::max(st.FarthestDistance, bestDistance);
      // Positions inside the copy are entered too, so later matches can start there.
      for (uint32_t k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
    } else {
      if (data[i] == Escape) ++st.Literal144;
      symbols.Literal(data[i]);
      insert(i);
      ++i;
    }
  }
  return ReduceStream(symbols.Symbols(), options.MaxFollowers);
}
