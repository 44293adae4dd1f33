// Compiler-specific spellings in one place, so that a build with another toolchain only needs this
// header changed.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define UZ_ALWAYS_INLINE inline __attribute__((always_inline))
#define UZ_NOINLINE __attribute__((noinline))
#define UZ_LIKELY(x) __builtin_expect(!!(x), 1)
#define UZ_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define UZ_HAVE_RETURN_ADDRESS 1
#else
#define UZ_ALWAYS_INLINE inline
#define UZ_NOINLINE
#define UZ_LIKELY(x) (x)
#define UZ_UNLIKELY(x) (x)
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
