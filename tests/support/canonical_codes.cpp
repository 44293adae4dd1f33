/*
 * Derives canonical prefix codes by counting the codes of each length, and mirrors them for tables
 * indexed by the first bit read.
 */
#include "tests/support/canonical_codes.h"

#include <cstddef>

std::vector<uint32_t> CanonicalCodes(const std::vector<uint16_t>& lengths) {
  uint32_t count[17] = {}, next[17] = {};
  for (uint16_t l : lengths)
    if (l <= 16) ++count[l];
  count[0] = 0;
  // Lengths {2, 1, 2} give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, so the codes are 10, 0 and
  // 11.
  for (uint32_t len = 1, code = 0; len <= 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t v = 0; v < lengths.size(); ++v)
    if (lengths[v] >= 1 && lengths[v] <= 16) codes[v] = next[lengths[v]]++;
  return codes;
}

uint32_t ReverseBits(uint32_t code, unsigned length) {
  uint32_t reversed = 0;
  for (unsigned b = 0; b < length; ++b) reversed |= ((code >> b) & 1u) << (length - 1 - b);
  return reversed;
}

std::vector<uint32_t> CanonicalCodesReversed(const std::vector<uint16_t>& lengths) {
  std::vector<uint32_t> codes = CanonicalCodes(lengths);
  for (size_t v = 0; v < codes.size(); ++v) codes[v] = ReverseBits(codes[v], lengths[v]);
  return codes;
}
