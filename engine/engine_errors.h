// The two failures the engine raises instead of returning a result: an erase that fails after a
// decoder failure, and memory that the heap cannot supply. Only the launcher's top level catches
// them and turns them into its error report; tests catch them to check what was left behind.
#pragma once

#include <cstdint>

// An I/O failure: the system error code of the failed operation and the code address at which it
// was detected.
struct EInOutError {
  uint32_t Code;
  const void* Address;
};

// Memory exhaustion, with the code address at which it was detected.
struct EOutOfMemory {
  const void* Address;
};
