// Canonical prefix codes from code lengths: codes handed out by increasing length and, within a
// length, by increasing symbol. Shared by the decoder tests, the test encoders and the fuzz targets.
#pragma once

#include <cstdint>
#include <vector>

// The code of each symbol, most significant bit first (0 for a symbol of length 0).
[[nodiscard]] std::vector<uint32_t> CanonicalCodes(const std::vector<uint16_t>& lengths);
// The low `length` bits of code in reverse order.
[[nodiscard]] uint32_t ReverseBits(uint32_t code, unsigned length);
// The code of each symbol in arrival order: its first bit in bit 0, as a table index takes it.
[[nodiscard]] std::vector<uint32_t> CanonicalCodesReversed(const std::vector<uint16_t>& lengths);
