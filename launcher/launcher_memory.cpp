// The one place where a refused launcher allocation is raised.
#include "launcher/launcher_memory.h"

// Turns a refused heap block into a raised failure, so that callers of AllocateOrRaise need no
// null check, and joins two texts with one allocation sized before either is copied.
void RaiseLauncherOutOfMemory() { RaiseOutOfMemory(CodeAddressHere()); }

void* AllocateOrRaise(size_t count) {
  void* block = PlatAlloc(count);
  if (!block) RaiseLauncherOutOfMemory();
  return block;
}

TText JoinText(const TText& first, const char* second) {
  TText joined;
  const size_t secondLength = std::strlen(second);
  joined.Fill(first.size() + secondLength);
  std::memcpy(joined.data(), first.c_str(), first.size());
  std::memcpy(joined.data() + first.size(), second, secondLength);
  return joined;
}
