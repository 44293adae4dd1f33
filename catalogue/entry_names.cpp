#include "catalogue/entry_names.h"

bool IsSafeEntryName(const char* name) {
  const char* component = name;
  for (const char* c = name;; ++c) {
    if (*c == ':') return false;
    if (*c == '\\' || *c == '/' || *c == '\0') {
      if (c - component == 2 && component[0] == '.' && component[1] == '.') return false;
      if (*c == '\0') return true;
      component = c + 1;
    }
  }
}
