// CRC-32 by the sliced table and by carry-less multiplication folding (see crc32.h).
//
// Folding: the register is xored into the first four bytes, and the data is taken as one long
// polynomial over GF(2), in the bit-reflected order of the format. Four 128-bit accumulators take
// 64 bytes a step; each is carried 512 bits ahead by multiplying its two 64-bit halves with
// x^(512+32) and x^(512-32) modulo the polynomial (both reflected and shifted left by one, as the
// reflected product needs) and adding the next 16 bytes. The four are then folded into one by
// 128-bit steps, which also take any further whole 16-byte blocks. The remaining 128 bits are
// congruent to all the data folded so far, so the table CRC of those 16 bytes from a zero register
// is the register after that data; the last bytes that make no whole block go through the table.
#include "engine/crc32.h"

#include <cstring>

#include "platform/compiler.h"

#if defined(UZ_HAVE_X86_CLMUL)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// CrcTables[0] is the byte-wise table; CrcTables[k][b] is the register after byte b followed by k
// zero bytes, which lets a step take sixteen bytes with one lookup each. Only the first four
// lookups of a step depend on the register, so the other twelve overlap with them.
constexpr uint32_t CrcPolynomial = 0xEDB88320u;
constexpr size_t CrcStep = 16;

// The byte-wise table's entry for b: b after eight steps of the reflected polynomial.
constexpr uint32_t CrcOfByte(uint32_t b) {
  uint32_t c = b;
  for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ CrcPolynomial : c >> 1;
  return c;
}
static_assert(CrcOfByte(1) == 0x77073096u && CrcOfByte(255) == 0x2D02EF8Du);

// 16 KiB that the program file need not carry: zero-initialised, and filled before main runs, in
// a few microseconds. Out of line, or the compiler folds the work back into initialised data.
uint32_t CrcTables[CrcStep][256];

UZ_NOINLINE bool BuildCrcTables() {
  for (uint32_t i = 0; i < 256; ++i) CrcTables[0][i] = CrcOfByte(i);
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t k = 1; k < CrcStep; ++k) {
      const uint32_t previous = CrcTables[k - 1][i];
      CrcTables[k][i] = (previous >> 8) ^ CrcTables[0][previous & 0xFFu];
    }
  }
  return true;
}

[[maybe_unused]] const bool CrcTablesReady = BuildCrcTables();

#if defined(UZ_HAVE_X86_CLMUL)

// Below this the folding's set-up and final 16 table steps cost more than they save.
constexpr size_t ClmulMinBytes = 128;

bool DetectClmul() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_PCLMUL) != 0 && (edx & bit_SSE2) != 0;
}

// Decided before main runs and never changed.
const bool HaveClmul = DetectClmul();

UZ_TARGET_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

UZ_TARGET_CLMUL inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The folding from four accumulators x0..x3 that hold the 64 bytes before `bytes` on.
UZ_TARGET_CLMUL inline uint32_t FoldFrom(__m128i x0, __m128i x1, __m128i x2, __m128i x3, const uint8_t* bytes,
                                         size_t count) {
  // Low halves: x^(D+32), high halves: x^(D-32), for the distances D of 512 and 128 bits.
  const __m128i fold512 = _mm_set_epi64x(0x1C6E41596LL, 0x154442BD4LL);
  const __m128i fold128 = _mm_set_epi64x(0x0CCAA009ELL, 0x1751997D0LL);
  while (count >= 64) {
    x0 = Fold(x0, fold512, Load128(bytes));
    x1 = Fold(x1, fold512, Load128(bytes + 16));
    x2 = Fold(x2, fold512, Load128(bytes + 32));
    x3 = Fold(x3, fold512, Load128(bytes + 48));
    bytes += 64;
    count -= 64;
  }
  __m128i x = Fold(x0, fold128, x1);
  x = Fold(x, fold128, x2);
  x = Fold(x, fold128, x3);
  while (count >= 16) {
    x = Fold(x, fold128, Load128(bytes));
    bytes += 16;
    count -= 16;
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return Crc32UpdateSliced(Crc32UpdateSliced(0, rest, sizeof rest), bytes, count);
}

// `count` is at least 64.
UZ_TARGET_CLMUL uint32_t FoldClmul(uint32_t crc, const uint8_t* bytes, size_t count) {
  const __m128i x0 = _mm_xor_si128(Load128(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  return FoldFrom(x0, Load128(bytes + 16), Load128(bytes + 32), Load128(bytes + 48), bytes + 64, count - 64);
}

#if defined(__x86_64__) || (defined(__i386__) && !defined(_WIN32))
// The same folding with 256-bit registers (VPCLMULQDQ), where the processor and the system have
// them: four accumulators of two 128-bit lanes take 128 bytes a step, each lane carried 1024 bits
// ahead; then the first 64 bytes are folded onto the last 64, which leaves the four 128-bit
// accumulators of FoldFrom. Not in the Win32 programs (the launcher among them), which keep the
// 128-bit folding in its SSE encoding.
#define UZ_HAVE_X86_VPCLMUL 1
#define UZ_TARGET_VPCLMUL __attribute__((target("vpclmulqdq,avx2,pclmul,sse2")))

// Below this the set-up costs more than the wider steps save.
constexpr size_t VpclmulMinBytes = 512;

#define UZ_TARGET_AVX_CLMUL __attribute__((target("avx,pclmul,sse2")))

// Carry-less multiplication and AVX, whose registers the system saves (XCR0's SSE and AVX state).
bool DetectAvxClmul() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if ((ecx & bit_PCLMUL) == 0 || (ecx & bit_AVX) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  return (xcr0Low & 6u) == 6u;
}

bool DetectVpclmul() {
  if (!DetectAvxClmul()) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_AVX2) != 0 && (ecx & bit_VPCLMULQDQ) != 0;
}

const bool HaveAvxClmul = DetectAvxClmul();
const bool HaveVpclmul = DetectVpclmul();

// FoldClmul in the three-operand (VEX) encoding of AVX processors: the same steps without the
// register copies that the two-operand one needs.
UZ_TARGET_AVX_CLMUL uint32_t FoldClmulAvx(uint32_t crc, const uint8_t* bytes, size_t count) {
  const __m128i x0 = _mm_xor_si128(Load128(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  return FoldFrom(x0, Load128(bytes + 16), Load128(bytes + 32), Load128(bytes + 48), bytes + 64, count - 64);
}

UZ_TARGET_VPCLMUL inline __m256i Fold256(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
                          next);
}

UZ_TARGET_VPCLMUL inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// `count` is at least 128.
UZ_TARGET_VPCLMUL uint32_t FoldVpclmul(uint32_t crc, const uint8_t* bytes, size_t count) {
  // As in FoldFrom, for the distances of 1024 and 512 bits, in both lanes.
  const __m256i fold1024 = _mm256_set_epi64x(0x14A7FE880LL, 0x1E88EF372LL, 0x14A7FE880LL, 0x1E88EF372LL);
  const __m256i fold512 = _mm256_set_epi64x(0x1C6E41596LL, 0x154442BD4LL, 0x1C6E41596LL, 0x154442BD4LL);
  __m256i y0 = _mm256_xor_si256(Load256(bytes), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
  __m256i y1 = Load256(bytes + 32);
  __m256i y2 = Load256(bytes + 64);
  __m256i y3 = Load256(bytes + 96);
  bytes += 128;
  count -= 128;
  while (count >= 128) {
    y0 = Fold256(y0, fold1024, Load256(bytes));
    y1 = Fold256(y1, fold1024, Load256(bytes + 32));
    y2 = Fold256(y2, fold1024, Load256(bytes + 64));
    y3 = Fold256(y3, fold1024, Load256(bytes + 96));
    bytes += 128;
    count -= 128;
  }
  y2 = Fold256(y0, fold512, y2);
  y3 = Fold256(y1, fold512, y3);
  return FoldFrom(_mm256_castsi256_si128(y2), _mm256_extracti128_si256(y2, 1), _mm256_castsi256_si128(y3),
                  _mm256_extracti128_si256(y3, 1), bytes, count);
}
#endif

#endif

}  // namespace

uint32_t Crc32UpdateSliced(uint32_t crc, const uint8_t* bytes, size_t count) {
  uint32_t c = crc;
  while (count >= CrcStep) {
    uint32_t lo = c ^ (static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                       static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    c = CrcTables[15][lo & 0xFFu] ^ CrcTables[14][(lo >> 8) & 0xFFu] ^ CrcTables[13][(lo >> 16) & 0xFFu] ^
        CrcTables[12][lo >> 24] ^ CrcTables[11][bytes[4]] ^ CrcTables[10][bytes[5]] ^ CrcTables[9][bytes[6]] ^
        CrcTables[8][bytes[7]] ^ CrcTables[7][bytes[8]] ^ CrcTables[6][bytes[9]] ^ CrcTables[5][bytes[10]] ^
        CrcTables[4][bytes[11]] ^ CrcTables[3][bytes[12]] ^ CrcTables[2][bytes[13]] ^ CrcTables[1][bytes[14]] ^
        CrcTables[0][bytes[15]];
    bytes += CrcStep;
    count -= CrcStep;
  }
  while (count--) c = CrcTables[0][(c ^ *bytes++) & 0xFFu] ^ (c >> 8);
  return c;
}

#if defined(UZ_HAVE_X86_CLMUL)

bool Crc32ClmulAvailable() { return HaveClmul; }

namespace {
// The 128-bit folding, in the AVX encoding where the processor has it.
uint32_t Fold128(uint32_t crc, const uint8_t* bytes, size_t count) {
#if defined(UZ_HAVE_X86_VPCLMUL)
  if (HaveAvxClmul) return FoldClmulAvx(crc, bytes, count);
#endif
  return FoldClmul(crc, bytes, count);
}
}  // namespace

uint32_t Crc32UpdateClmul(uint32_t crc, const uint8_t* bytes, size_t count) {
  if (count < 64) return Crc32UpdateSliced(crc, bytes, count);
  return Fold128(crc, bytes, count);
}

bool Crc32VpclmulAvailable() {
#if defined(UZ_HAVE_X86_VPCLMUL)
  return HaveVpclmul;
#else
  return false;
#endif
}

uint32_t Crc32UpdateVpclmul(uint32_t crc, const uint8_t* bytes, size_t count) {
#if defined(UZ_HAVE_X86_VPCLMUL)
  if (count >= 128) return FoldVpclmul(crc, bytes, count);
#endif
  return Crc32UpdateClmul(crc, bytes, count);
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t count) {
#if defined(UZ_HAVE_X86_VPCLMUL)
  if (HaveVpclmul && count >= VpclmulMinBytes) return FoldVpclmul(crc, bytes, count);
#endif
  if (HaveClmul && count >= ClmulMinBytes) return Fold128(crc, bytes, count);
  return Crc32UpdateSliced(crc, bytes, count);
}

#else

bool Crc32ClmulAvailable() { return false; }

uint32_t Crc32UpdateClmul(uint32_t crc, const uint8_t* bytes, size_t count) {
  return Crc32UpdateSliced(crc, bytes, count);
}

bool Crc32VpclmulAvailable() { return false; }

uint32_t Crc32UpdateVpclmul(uint32_t crc, const uint8_t* bytes, size_t count) {
  return Crc32UpdateSliced(crc, bytes, count);
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t count) {
  return Crc32UpdateSliced(crc, bytes, count);
}

#endif
