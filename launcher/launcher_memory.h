// Memory of the launcher: every block comes from the seam's heap (PlatAlloc), so that tests can make
// any allocation fail and check that nothing is left allocated afterwards. A refused allocation is
// raised as EOutOfMemory with the code address of the refusal, the failure that ends the program
// with the "Out of memory" report.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "platform/compiler.h"
#include "platform/platform.h"

// Raises EOutOfMemory for a refused allocation; kept out of line so that the address it reports
// lies in launcher code and the allocating templates stay small.
[[noreturn]] void RaiseOutOfMemory();

template <class T>
struct TSeamAllocator {
  using value_type = T;
  TSeamAllocator() = default;
  template <class U>
  TSeamAllocator(const TSeamAllocator<U>&) noexcept {}

  [[nodiscard]] T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) RaiseOutOfMemory();
    void* block = PlatAlloc(count * sizeof(T));
    if (!block) RaiseOutOfMemory();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) noexcept { PlatFree(block); }

  template <class U>
  bool operator==(const TSeamAllocator<U>&) const noexcept { return true; }
};

// A string on the seam's heap. Short strings live inside the object and allocate nothing.
using TText = std::basic_string<char, std::char_traits<char>, TSeamAllocator<char>>;

template <class T>
using TSeamVector = std::vector<T, TSeamAllocator<T>>;
