// Method 8 (deflated): a DEFLATE stream over a 32768-byte window in Slide.
//
// The stream is a sequence of blocks, each opened by a final-block bit and a two-bit type: 0 stored
// (byte-aligned length, its ones' complement, the bytes), 1 codes of the fixed Huffman code, 2 codes
// of a Huffman code sent in the block header. Codes are literal bytes, the end-of-block symbol 256,
// or a length (symbols 257..285) followed by a distance (symbols 0..29) into the last 32768 bytes
// produced, which the window holds across blocks.
#pragma once

#include <cstdint>

// Base lengths and extra-bit counts of the literal/length symbols 257..287; 286 and 287 have no
// meaning and their count 99 makes their codes invalid.
inline constexpr uint16_t DeflateLengthBase[] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,   0};
inline constexpr uint16_t DeflateLengthExtra[] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
static_assert(sizeof DeflateLengthBase / sizeof DeflateLengthBase[0] == 31);
static_assert(sizeof DeflateLengthExtra / sizeof DeflateLengthExtra[0] == 31);

// Base distances and extra-bit counts of the distance symbols 0..31; 30 and 31 are invalid.
inline constexpr uint16_t DeflateDistBase[] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
inline constexpr uint16_t DeflateDistExtra[] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};
static_assert(sizeof DeflateDistBase / sizeof DeflateDistBase[0] == 32);
static_assert(sizeof DeflateDistExtra / sizeof DeflateDistExtra[0] == 32);

// The order in which a dynamic block sends the code lengths of the 19 code-length symbols.
inline constexpr uint8_t CodeLengthOrder[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
static_assert(sizeof CodeLengthOrder == 19);

// Decodes the entry's data from TUnzipState into Slide and the output file. UZ_OK; 1 for a repeat
// code 16 or 17 that runs past the code lengths of a dynamic block; UZ_WRITE_ERROR when a flush
// fails; UZ_READ_ERROR when the input ran out (or the fixed table could not be allocated);
// UZ_ARCHIVE_ERROR for malformed data; UZ_USER_ABORT. On any failure the rest of the stream is
// not read and the window is not flushed.
[[nodiscard]] int32_t Inflate();

// For tests and fuzz targets: false keeps the code loop on the plain bit reader alone. Results,
// output, reads and the bit state left behind are the same either way.
void SetInflateFastPath(bool enabled);

// For tests and fuzz targets: the build of the fast path that runs. accumulatorBits is the width of
// its bit accumulator, 32 or 64 (0: the one of the processor's registers); bmi2 picks the build for
// processors with BMI2. False, changing nothing, where the program or the processor lacks that
// build. Every build behaves the same in every respect. ResetInflateFastBuild goes back to the one
// chosen at start-up.
bool SetInflateFastBuild(uint32_t accumulatorBits, bool bmi2);
void ResetInflateFastBuild();

// For tests and fuzz targets: true makes the fast path read its wider lookup tables in every
// dynamic block, false (as at start-up and after ResetInflateFastBuild) only in those of entries
// with a declared size and tens of KiB still to come. False, changing nothing, where the program
// has no such build. Behaviour is the same either way.
bool SetInflateWideRoots(bool always);
