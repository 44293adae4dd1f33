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

// What an armed fault makes of one call of an operation. Every backend operation begins with
//   if (TSeamFault fault = SeamFault(TSeamOp::Op)) return fault.Status;
// (or keeps `fault` when it must still release something, or move part of a transfer), so that an
// armed call fails before it reaches the system.
struct TSeamFault {
  bool Fired = false;
  uint32_t Status = 0;     // the status the call reports; 0 when no fault fired
  int64_t ShortCount = -1;  // for reads and writes: bytes still moved, < 0 for none
  explicit operator bool() const { return Fired; }
  // How many of count bytes a read or write moves: all of them unless a fault fired.
  [[nodiscard]] uint32_t Limit(uint32_t count) const {
    if (!Fired) return count;
    if (ShortCount < 0) return 0;
    return ShortCount < count ? static_cast<uint32_t>(ShortCount) : count;
  }
};

// Called by the backends at the top of each operation.
[[nodiscard]] inline TSeamFault SeamFault(TSeamOp op) {
  TSeamFault fault;
  if (SeamHooks) fault.Fired = SeamHooks->TakeFault(op, &fault.Status, &fault.ShortCount);
  return fault;
}

// Called by the backends where they open, close, allocate, free, read and pump.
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
