// The two failures the engine raises instead of returning a result: an erase that fails after a
// decoder failure, and memory that the heap cannot supply. The launcher raises the same two for
// its own I/O and memory.
//
// A failure is raised through RaiseFailure, which every program defines exactly once, so that the
// code that raises is the same in every build. Setup.exe shows its "Application Error" report and
// ends with exit code 1 there, and is built without C++ exceptions; uz and the tests throw the
// failure as an EInOutError or EOutOfMemory (engine/raise_throws.cpp), which they catch to report
// it or to inspect what was left behind.
#pragma once

#include <cstdint>

enum class TFailureKind : uint8_t { InOutError, OutOfMemory };

// What was raised: the kind, the system error code of the failed operation (I/O errors only) and
// the code address at which the failure was detected.
struct TRaisedFailure {
  TFailureKind Kind;
  uint32_t Code;
  const void* Address;
};

// The program's raise hook. Never returns.
[[noreturn]] void RaiseFailure(const TRaisedFailure& failure);

[[noreturn]] inline void RaiseInOutError(uint32_t code, const void* address) {
  RaiseFailure(TRaisedFailure{TFailureKind::InOutError, code, address});
}
[[noreturn]] inline void RaiseOutOfMemory(const void* address) {
  RaiseFailure(TRaisedFailure{TFailureKind::OutOfMemory, 0, address});
}

// The exceptions of the throwing binding: an I/O failure with the system error code, and memory
// exhaustion, each with the code address at which it was detected.
struct EInOutError {
  uint32_t Code;
  const void* Address;
};
struct EOutOfMemory {
  const void* Address;
};
