// Method 6 (imploded): a sliding-window stream of literals and (distance, length) matches whose
// literals, lengths and high distance bits are prefix coded, with the code sets sent first as
// run-length coded lists of code lengths.
#pragma once

#include <cstdint>

#include "decoders/huft.h"

// Decodes the entry's data from TUnzipState (EntryFlags bit 1: 8K window; bit 2: literal code
// present). UZ_ARCHIVE_ERROR for a malformed code-length list, a code set that is not complete or
// whose tables cannot be built, or an invalid code; UZ_WRITE_ERROR when a window cannot be written;
// UZ_USER_ABORT when an abort was requested (the partial window is not written); UZ_READ_ERROR when
// the compressed data ran out (the partial window is written first); else UZ_OK. Every table it
// builds is released before it returns.
[[nodiscard]] int32_t Explode();

// Reads one byte-aligned code-length list, as ReadByte reads, into lengths[0..expected-1] (each
// 1..16); expected is at most 256. UZ_ARCHIVE_ERROR as soon as the runs overrun expected (the
// lengths of the runs before that byte stored), or after the last byte when they fall short; else
// UZ_OK. An expected above 256 gives UZ_ARCHIVE_ERROR before anything is read.
[[nodiscard]] int32_t ReadCodeLengths(uint16_t* lengths, uint16_t expected);

// The decode loops, one per window size and literal mode. They clear the bit accumulator, decode
// until UncompressedSize bytes are produced (a last match is copied whole, so the output may be
// longer), and write every full window. The bit counts are the root widths BuildHuft gave.
[[nodiscard]] int32_t ExplodeCoded8K(const THuftEntry* literalTable, const THuftEntry* lengthTable,
                                     const THuftEntry* distanceTable, int32_t literalBits, int32_t lengthBits,
                                     int32_t distanceBits);
[[nodiscard]] int32_t ExplodeCoded4K(const THuftEntry* literalTable, const THuftEntry* lengthTable,
                                     const THuftEntry* distanceTable, int32_t literalBits, int32_t lengthBits,
                                     int32_t distanceBits);
[[nodiscard]] int32_t ExplodeUncoded8K(const THuftEntry* lengthTable, const THuftEntry* distanceTable,
                                       int32_t lengthBits, int32_t distanceBits);
[[nodiscard]] int32_t ExplodeUncoded4K(const THuftEntry* lengthTable, const THuftEntry* distanceTable,
                                       int32_t lengthBits, int32_t distanceBits);

// With false, bits are read a byte at a time alone (tests compare the two ways); true again for
// normal decoding.
void SetExplodeFastPath(bool enabled);
