// A test-only implode encoder: turns bytes or a chosen sequence of literals and matches into an
// imploded stream (code-length lists, then the bit stream), so that tests can make streams of any
// size and shape and check the decoder against the bytes they started from.
//
// Codes are canonical (shorter first, then by symbol) and written bit-inverted, first bit first;
// every symbol gets a code of 1 to 16 bits, as the format's code-length lists require.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/test_support.h"

struct TImplodeOptions {
  bool Window8K = true;     // 7 low distance bits and distances up to 8192 (else 6 and 4096)
  bool LiteralCode = true;  // literals coded (matches from 3 bytes) or plain (matches from 2)
};

// EntryFlags for these options: bit 1 for the 8K window, bit 2 for the literal code.
[[nodiscard]] uint16_t ImplodeFlags(const TImplodeOptions& options);
[[nodiscard]] uint32_t ImplodeMaxDistance(const TImplodeOptions& options);
[[nodiscard]] uint32_t ImplodeMinLength(const TImplodeOptions& options);
[[nodiscard]] uint32_t ImplodeMaxLength(const TImplodeOptions& options);

// One step of the stream: a literal byte (Length 0) or a match of Length bytes Distance back.
struct TImplodeToken {
  uint16_t Length = 0;
  uint16_t Distance = 0;
  uint8_t Literal = 0;
};
[[nodiscard]] inline TImplodeToken ImplodeLiteral(uint8_t byte) { return {0, 0, byte}; }
[[nodiscard]] inline TImplodeToken ImplodeMatch(uint16_t distance, uint16_t length) { return {length, distance, 0}; }

// Code lengths of the three code sets (256, 64 and 64 entries; Literal unused without a literal code).
struct TImplodeCodes {
  std::vector<uint16_t> Literal;
  std::vector<uint16_t> Length;
  std::vector<uint16_t> Distance;
};

// Complete codes of equal lengths: 8 bits per literal, 6 per length and distance symbol, so that a
// symbol's code is the symbol itself (inverted in the stream).
[[nodiscard]] TImplodeCodes FlatImplodeCodes();
// Huffman codes for the symbol frequencies of tokens, every symbol included, none above 16 bits.
[[nodiscard]] TImplodeCodes ImplodeCodesFor(const std::vector<TImplodeToken>& tokens, const TImplodeOptions& options);

// A code-length list: count byte, then one byte per run of up to 16 equal lengths.
[[nodiscard]] TBytes ImplodeCodeLengthList(const std::vector<uint16_t>& lengths);

// The whole stream for tokens with the given codes. Aborts on a token the options cannot express.
[[nodiscard]] TBytes ImplodeTokens(const std::vector<TImplodeToken>& tokens, const TImplodeOptions& options,
                                   const TImplodeCodes& codes);
// Greedy longest-match parse of data within the window of options.
[[nodiscard]] std::vector<TImplodeToken> ImplodeParse(const TBytes& data, const TImplodeOptions& options);
// Parse, choose codes and encode.
[[nodiscard]] TBytes Implode(const TBytes& data, const TImplodeOptions& options);
