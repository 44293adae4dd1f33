// Compiler-specific spellings in one place, so that a build with another toolchain only needs this
// header changed.
#pragma once

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define UZ_ALWAYS_INLINE inline __attribute__((always_inline))
#define UZ_LAMBDA_INLINE __attribute__((always_inline))
#define UZ_NOINLINE __attribute__((noinline))
#define UZ_LIKELY(x) __builtin_expect(!!(x), 1)
#define UZ_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define UZ_HAVE_RETURN_ADDRESS 1
// For a function the system calls directly (a program's entry point): 32-bit Windows guarantees
// only 4-byte stack alignment there, while the compiler's code, SSE spills included, assumes 16.
#define UZ_REALIGN_STACK __attribute__((force_align_arg_pointer))
// Hides x's value from the optimiser, which then keeps it in a register instead of writing a
// constant into every instruction that uses it.
#define UZ_OPAQUE(x) __asm__("" : "+r"(x))
#else
#define UZ_ALWAYS_INLINE inline
#define UZ_LAMBDA_INLINE
#define UZ_NOINLINE
#define UZ_LIKELY(x) (x)
#define UZ_UNLIKELY(x) (x)
#define UZ_REALIGN_STACK
#define UZ_OPAQUE(x) static_cast<void>(x)
#endif

// Functions compiled for the carry-less multiply and SSE2 instructions of x86 processors, in a
// build that otherwise may not assume them; callers check the processor first. On i686 the stack
// of a caller (a Win32 callback, say) may be aligned to only 4 bytes, so the function realigns it
// for its 16-byte vector spills.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define UZ_HAVE_X86_CLMUL 1
#if defined(__i386__)
#define UZ_TARGET_CLMUL __attribute__((target("pclmul,sse2"), force_align_arg_pointer))
#else
#define UZ_TARGET_CLMUL __attribute__((target("pclmul,sse2")))
#endif
#endif

// Functions compiled for the BMI2 shift and mask instructions of x86 processors, and for SSE2,
// which every processor with BMI2 has, in a build that otherwise may not assume them; callers
// check the processor first (cpuid.h's __get_cpuid_count). Unlike UZ_TARGET_CLMUL they do not
// realign their stack on i686, which would cost them a register there (the decoders' loops run
// short of registers on i686): they are called only from the engine's own code, whose stack the
// compiler keeps aligned from the entry points on, never directly by the system.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define UZ_HAVE_X86_BMI2 1
#define UZ_TARGET_BMI2 __attribute__((target("bmi,bmi2,sse2")))
// BMI's BEXTR with its control word whole: the bits of x from bit start on, (x >> start) &
// ((1 << length) - 1), with start in bits 0-7 of control and length in bits 8-15; the higher bits
// of control are not looked at. Only where the processor has BMI (the callers of UZ_TARGET_BMI2
// functions check). The result takes a register of its own, so that neither input, which the
// callers use again, need be copied first.
#define UZ_BEXTR_U32_CONTROL(x, control)                                                              \
  __extension__({                                                                                     \
    unsigned uzBextrResult;                                                                           \
    __asm__("bextr %2, %1, %0" : "=&r"(uzBextrResult) : "r"(x), "r"(static_cast<unsigned>(control))); \
    uzBextrResult;                                                                                    \
  })
// BMI's ANDN: ~x & mask, in a register of its own.
#define UZ_ANDN_U32(x, mask)                                                                      \
  __extension__({                                                                                 \
    unsigned uzAndnResult;                                                                        \
    __asm__("andn %2, %1, %0" : "=&r"(uzAndnResult) : "r"(x), "rm"(static_cast<unsigned>(mask))); \
    uzAndnResult;                                                                                 \
  })
#if defined(__x86_64__)
// UZ_BEXTR_U32_CONTROL on a 64-bit x. The control may be a 32-bit value: the instruction reads
// its register's low 16 bits only, so it need not be widened first.
#define UZ_BEXTR_U64_CONTROL(x, control)                                        \
  __extension__({                                                               \
    unsigned long long uzBextrResult;                                           \
    __asm__("bextr %q2, %1, %0" : "=&r"(uzBextrResult) : "r"(x), "r"(control)); \
    uzBextrResult;                                                              \
  })
#endif
#endif

// The address of the instruction just after the call of CodeAddressHere, that is, a code address
// inside the function that calls it: "the code address at which the failure was detected" when a
// failure is raised.
#if defined(UZ_HAVE_RETURN_ADDRESS)
UZ_NOINLINE inline const void* CodeAddressHere() {
  return __builtin_extract_return_addr(__builtin_return_address(0));
}
#else
inline const void* CodeAddressHere() { return nullptr; }
#endif

// ifZero when test is 0, else otherwise, as a conditional move where the processor has one: for a
// select on a condition that follows the data, which a branch would mispredict about as often as
// not, and which compilers sometimes turn into a branch (moving the load of one side into it).
template <class T>
[[nodiscard]] UZ_ALWAYS_INLINE T SelectIfZeroOf(T test, T ifZero, T otherwise) {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  __asm__("test %[test], %[test]\n\tcmovz %[ifZero], %[result]"
          : [result] "+r"(otherwise)
          : [test] "r"(test), [ifZero] "r"(ifZero)
          : "cc");
  return otherwise;
#else
  return test == 0 ? ifZero : otherwise;
#endif
}

[[nodiscard]] UZ_ALWAYS_INLINE uint32_t SelectIfZero(uint32_t test, uint32_t ifZero, uint32_t otherwise) {
  return SelectIfZeroOf<uint32_t>(test, ifZero, otherwise);
}

// SelectIfZero on pointer-sized values, for an index that addresses memory without being widened.
[[nodiscard]] UZ_ALWAYS_INLINE uintptr_t SelectIfZeroWord(uintptr_t test, uintptr_t ifZero, uintptr_t otherwise) {
  return SelectIfZeroOf<uintptr_t>(test, ifZero, otherwise);
}

// The index of the lowest set bit of x (not 0), pointer-wide: on x86-64 one count of trailing zeros
// straight into the 64-bit register, where compilers follow the builtin's int with a sign extension
// (and precede it with a clearing of the register) in a loop that walks a bit mask. The count's
// encoding runs as a bit scan on processors without it, which gives the same index for x not 0.
[[nodiscard]] UZ_ALWAYS_INLINE uintptr_t LowestSetBitIndex(uint64_t x) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
  uintptr_t index;
  __asm__("tzcnt %[x], %[index]" : [index] "=r"(index) : [x] "r"(x) : "cc");
  return index;
#else
  return static_cast<uintptr_t>(__builtin_ctzll(x));
#endif
}

// Bit j set where byte j of the 16 at p equals value: one vector compare where SSE2 is there
// (always in x86-64 builds), else two 8-byte words compared a byte at a time by carry-free
// arithmetic, each byte's result gathered into the top byte by one multiplication (the eight
// products land on bits of their own).
[[nodiscard]] UZ_ALWAYS_INLINE uint32_t ByteMatchMask16(const uint8_t* p, uint8_t value) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
  typedef char TBytes16 __attribute__((vector_size(16)));
  TBytes16 bytes;
  __builtin_memcpy(&bytes, p, 16);
  const char v = static_cast<char>(value);
  const TBytes16 equal = bytes == TBytes16{v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v};
  return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(equal)) & 0xFFFFu;
#else
  uint32_t mask = 0;
  for (uint32_t half = 0; half < 2; ++half) {
    uint64_t word = 0;
    for (uint32_t b = 0; b < 8; ++b) word |= static_cast<uint64_t>(p[8 * half + b]) << (8 * b);
    const uint64_t x = word ^ (0x0101010101010101ull * value);
    const uint64_t zero = ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
    mask |= static_cast<uint32_t>(((zero >> 7) * 0x0102040810204080ull) >> 56) << (8 * half);
  }
  return mask;
#endif
}
