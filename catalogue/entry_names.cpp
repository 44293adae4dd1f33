#include "catalogue/entry_names.h"

#include <cstddef>

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(const char* text, size_t length, const char* upper) {
  size_t i = 0;
  for (; i < length && upper[i] != '\0'; ++i)
    if (UpperAscii(text[i]) != upper[i]) return false;
  return i == length && upper[i] == '\0';
}

// The digits that follow COM and LPT in a device name: 0 to 9 and the superscripts 1, 2, 3.
bool IsPortDigit(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= '0' && c <= '9') || byte == 0xB9 || byte == 0xB2 || byte == 0xB3;
}

// Whether the component (length characters, no separator) names a Win32 device. Win32 looks only
// at the part before the first dot, less trailing spaces, so "nul.txt", "Con  .log" and "aux..."
// are devices as well.
bool IsWin32DeviceName(const char* component, size_t length) {
  size_t stem = 0;
  while (stem < length && component[stem] != '.') ++stem;
  while (stem > 0 && component[stem - 1] == ' ') --stem;
  static constexpr const char* Devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  static_assert(sizeof Devices / sizeof Devices[0] == 6);
  for (const char* device : Devices)
    if (SameLetters(component, stem, device)) return true;
  return stem == 4 && (SameLetters(component, 3, "COM") || SameLetters(component, 3, "LPT")) &&
         IsPortDigit(component[3]);
}

}  // namespace

bool IsSafeEntryName(const char* name, TNameRules rules) {
  const char* component = name;
  for (const char* c = name;; ++c) {
    if (*c == ':') return false;
    if (*c == '\\' || *c == '/' || *c == '\0') {
      const auto length = static_cast<size_t>(c - component);
      if (length == 2 && component[0] == '.' && component[1] == '.') return false;
      if (rules == TNameRules::Win32 && IsWin32DeviceName(component, length)) return false;
      if (*c == '\0') return true;
      component = c + 1;
    }
  }
}

bool IsSameFileName(const char* a, const char* b) {
  for (; *a && UpperAscii(*a) == UpperAscii(*b); ++a, ++b) {
  }
  return UpperAscii(*a) == UpperAscii(*b);
}
