// Memory of the launcher: every block comes from the seam's heap (PlatAlloc), so that tests can make
// any allocation fail and check that nothing is left allocated afterwards. A refused allocation is
// raised as out of memory, with the code address of the refusal: the failure that ends the program
// with the "Out of memory" report.
//
// TSeamArray is a growable array of plain values and TText a NUL-terminated text on top of it; the
// launcher needs no more than these, so Setup.exe links no container or string of the C++ library.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "engine/engine_errors.h"
#include "platform/compiler.h"
#include "platform/platform.h"

// Raises out of memory for a refused allocation; kept out of line so that the address it reports
// lies in launcher code and the allocating templates stay small.
[[noreturn]] void RaiseLauncherOutOfMemory();

// A heap block of count bytes from the seam, or the raised failure.
[[nodiscard]] void* AllocateOrRaise(size_t count);

// Items of a trivially copyable type in one block of the seam's heap, which grows by doubling.
// Released by Release or at the end of its life; moving hands the block over.
template <class T>
class TSeamArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  TSeamArray() = default;
  TSeamArray(const TSeamArray&) = delete;
  TSeamArray& operator=(const TSeamArray&) = delete;
  TSeamArray(TSeamArray&& other) noexcept : Items_(other.Items_), Size_(other.Size_), Capacity_(other.Capacity_) {
    other.Items_ = nullptr;
    other.Size_ = other.Capacity_ = 0;
  }
  ~TSeamArray() { Release(); }

  [[nodiscard]] size_t Size() const { return Size_; }
  [[nodiscard]] size_t Capacity() const { return Capacity_; }
  [[nodiscard]] T* Data() { return Items_; }
  [[nodiscard]] const T* Data() const { return Items_; }
  T& operator[](size_t index) { return Items_[index]; }
  const T& operator[](size_t index) const { return Items_[index]; }

  // Room for at least capacity items. Raises out of memory, leaving the array as it was.
  void Reserve(size_t capacity) {
    if (capacity <= Capacity_) return;
    if (capacity > static_cast<size_t>(-1) / sizeof(T)) RaiseLauncherOutOfMemory();
    T* grown = static_cast<T*>(AllocateOrRaise(capacity * sizeof(T)));
    if (Size_ != 0) std::memcpy(static_cast<void*>(grown), Items_, Size_ * sizeof(T));
    PlatFree(Items_);
    Items_ = grown;
    Capacity_ = capacity;
  }
  // Appends count items. Raises out of memory, leaving the array as it was.
  void Append(const T* items, size_t count) {
    if (count > Capacity_ - Size_) {
      if (count > static_cast<size_t>(-1) / 2 - Size_) RaiseLauncherOutOfMemory();
      const size_t needed = Size_ + count;
      Reserve(needed > 2 * Capacity_ ? needed : 2 * Capacity_);
    }
    if (count != 0) std::memcpy(static_cast<void*>(Items_ + Size_), items, count * sizeof(T));
    Size_ += count;
  }
  void Push(const T& item) { Append(&item, 1); }
  // size items, those beyond the present ones zero. Raises out of memory, leaving the array as it was.
  void Resize(size_t size) {
    Reserve(size);
    if (size > Size_) std::memset(static_cast<void*>(Items_ + Size_), 0, (size - Size_) * sizeof(T));
    Size_ = size;
  }
  // Keeps the first size items (size at most Size()).
  void Truncate(size_t size) { Size_ = size; }
  // Frees the block; safe to call again.
  void Release() {
    PlatFree(Items_);
    Items_ = nullptr;
    Size_ = Capacity_ = 0;
  }

 private:
  T* Items_ = nullptr;
  size_t Size_ = 0;
  size_t Capacity_ = 0;
};

// A NUL-terminated text on the seam's heap. An empty text holds no block and reads as "".
class TText {
 public:
  TText() = default;
  TText(const char* text, size_t length) { Assign(text, length); }
  TText(TText&&) noexcept = default;

  [[nodiscard]] const char* c_str() const { return Chars_.Size() != 0 ? Chars_.Data() : ""; }
  [[nodiscard]] size_t size() const { return Chars_.Size() != 0 ? Chars_.Size() - 1 : 0; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  // The characters, writable; valid while the text is not changed in length.
  [[nodiscard]] char* data() { return Chars_.Data(); }
  [[nodiscard]] char back() const { return c_str()[size() - 1]; }

  // Each raises out of memory and then leaves the text as it was. The characters given must not lie
  // in this text, whose block may move.
  void Assign(const char* text, size_t length) {
    Chars_.Truncate(0);
    Append(text, length);
  }
  void Append(const char* text, size_t length) {
    const size_t kept = size();
    Chars_.Reserve(kept + length + 1);
    Chars_.Truncate(kept);
    Chars_.Append(text, length);
    Chars_.Push('\0');
  }
  void Append(const char* text) { Append(text, std::strlen(text)); }
  // length NUL characters, to be overwritten through data().
  void Fill(size_t length) {
    Chars_.Reserve(length + 1);
    Chars_.Truncate(0);
    Chars_.Resize(length + 1);
  }
  // Keeps the first length characters (length at most size()).
  void Truncate(size_t length) {
    if (Chars_.Size() == 0) return;
    Chars_.Truncate(length + 1);
    Chars_[length] = '\0';
  }

 private:
  TSeamArray<char> Chars_;
};

// first followed by second, as a new text. Raises out of memory.
[[nodiscard]] TText JoinText(const TText& first, const char* second);
