// How the backends reach the fault injection and bookkeeping of seam_faults.h: through a table of
// hooks that the bookkeeping installs when a program links it. The tests link it by using it;
// Setup.exe and uz do not, so they carry none of its code and pay one test of a null pointer per
// operation.
#pragma once

#include <cstdint>

enum class TSeamOp : uint8_t {
  OpenRead, Create, Seek, Read, Write, Close, FileSize, SetFileTime,
  Erase, SetAttributes, GetAttributes, MakeFolder, ChangeFolder, Alloc,
  Count
};

struct TSeamHooks {
  // True when an armed fault fires for this call of op; *status and *shortCount then describe it.
  bool (*TakeFault)(TSeamOp op, uint32_t* status, int64_t* shortCount);
  void (*NoteRead)(uint32_t asked, uint32_t got);
  void (*NoteOpen)(int delta);
  void (*NoteBlock)(int delta);
  void (*NotePump)();
  // True when a test has set the value; *ticks or *down then holds it.
  bool (*TickOverride)(uint32_t* ticks);
  bool (*KeyOverride)(int16_t virtualKey, bool* down);
  // True when a test stands in for an interrupt (PlatInterrupted).
  bool (*InterruptOverride)();
};

// Null until the bookkeeping installs its table, as the program starts.
extern const TSeamHooks* SeamHooks;

// Called by the backends at the top of each operation and where they open, close, allocate, free,
// read and pump.
[[nodiscard]] inline bool SeamTakeFault(TSeamOp op, uint32_t* status, int64_t* shortCount) {
  return SeamHooks && SeamHooks->TakeFault(op, status, shortCount);
}
inline void SeamNoteRead(uint32_t asked, uint32_t got) {
  if (SeamHooks) SeamHooks->NoteRead(asked, got);
}
inline void SeamNoteOpen(int delta) {
  if (SeamHooks) SeamHooks->NoteOpen(delta);
}
inline void SeamNoteBlock(int delta) {
  if (SeamHooks) SeamHooks->NoteBlock(delta);
}
inline void SeamNotePump() {
  if (SeamHooks) SeamHooks->NotePump();
}
[[nodiscard]] inline bool SeamTickOverride(uint32_t* ticks) { return SeamHooks && SeamHooks->TickOverride(ticks); }
[[nodiscard]] inline bool SeamKeyOverride(int16_t virtualKey, bool* down) {
  return SeamHooks && SeamHooks->KeyOverride(virtualKey, down);
}
[[nodiscard]] inline bool SeamInterruptOverride() { return SeamHooks && SeamHooks->InterruptOverride(); }

// The tools' hook into PlatPumpMessages (PlatSetPumpHook); the backends call it at every pump.
void SeamRunPumpHook();

// The file a sink drive hands out (PlatSetSinkDrive); no system handle or descriptor has the value.
constexpr intptr_t SinkPlatFile = -2;
// Whether path lies on the sink drive.
[[nodiscard]] bool SeamIsSinkPath(const char* path);
