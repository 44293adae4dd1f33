// CRC-32 of the ZIP format: the reflected polynomial 0xEDB88320, updated over a register that the
// caller initialises (0xFFFFFFFF) and complements at the end.
//
// Two ways of computing it give the same register for every input: the sliced table, sixteen
// bytes a step with one lookup per byte, which runs everywhere; and folding with carry-less
// multiplication, about three times as fast, on processors that have the instruction (with
// 256-bit registers, where programs other than the Win32 ones find them, twice as many bytes a
// step). Which one Crc32Update uses is decided once, when the program starts.
#pragma once

#include <cstddef>
#include <cstdint>

// The register after `count` bytes, by the faster way this processor allows.
[[nodiscard]] uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t count);

// The sliced table: the fallback, and the reference the faster way is tested against.
[[nodiscard]] uint32_t Crc32UpdateSliced(uint32_t crc, const uint8_t* bytes, size_t count);

// True when this processor has carry-less multiplication and Crc32UpdateClmul may be called.
[[nodiscard]] bool Crc32ClmulAvailable();

// Carry-less multiplication folding with 128-bit registers (in the AVX encoding where programs
// other than the Win32 ones find AVX); only where Crc32ClmulAvailable() (it is the sliced table
// in a build for other processors).
[[nodiscard]] uint32_t Crc32UpdateClmul(uint32_t crc, const uint8_t* bytes, size_t count);

// True when this processor and system have the 256-bit carry-less multiplication (not in the
// Win32 programs) and Crc32UpdateVpclmul may be called.
[[nodiscard]] bool Crc32VpclmulAvailable();

// The folding with 256-bit registers from 128 bytes on, the 128-bit one below; only where
// Crc32VpclmulAvailable() (where the program has no such build, Crc32UpdateClmul).
[[nodiscard]] uint32_t Crc32UpdateVpclmul(uint32_t crc, const uint8_t* bytes, size_t count);
