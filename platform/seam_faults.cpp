// Fault injection and bookkeeping shared by both backends.
#include "platform/seam_faults.h"

#include <array>
#include <map>

namespace {

// Keeps one process-wide book of armed faults, call counts and observations, and lets the backends
// fill it through a table of hooks. Static initialization points SeamHooks at that table; from
// then on a backend's SeamFault lands in TakeFault, which counts the call and may hand back an
// armed failure, while the Note hooks record reads, open files, blocks and pumps. The functions
// declared in the header arm, reset and read the same book, which has no lock of its own.
struct TArmedFault {
  TSeamOp Op;
  uint32_t Nth;
  uint32_t Status;
  int64_t ShortCount;
};

struct TSeamBook {
  std::vector<TArmedFault> Faults;
  std::array<uint32_t, static_cast<size_t>(TSeamOp::Count)> Calls{};
  std::vector<TSeamRead> Reads;
  bool RecordReads = false;  // off until the first SeamReset, so that programs keep no log
  int OpenFiles = 0;
  int LiveBlocks = 0;
  bool TickOverride = false;
  uint32_t Ticks = 0;
  std::map<int16_t, bool> Keys;
  uint32_t Pumps = 0;
  uint32_t InterruptAfterPumps = 0;  // 0: no interrupt stands in
};

// The function-local static is built on first use, so a hook reached from another file's static
// initializer still finds a constructed book.
TSeamBook& Book() {
  static TSeamBook book;
  return book;
}

}  // namespace

void SeamInjectFault(TSeamOp op, uint32_t nth, uint32_t status, int64_t shortCount) {
  Book().Faults.push_back({op, nth, status, shortCount});
}

void SeamReset() {
  TSeamBook& b = Book();
  // Open files and live blocks are not forgotten: they describe what the process still holds.
  b.Faults.clear();
  b.Calls.fill(0);
  b.Reads.clear();
  b.RecordReads = true;
  b.TickOverride = false;
  b.Keys.clear();
  b.Pumps = 0;
  b.InterruptAfterPumps = 0;
}

uint32_t SeamCallCount(TSeamOp op) { return Book().Calls[static_cast<size_t>(op)]; }

const std::vector<TSeamRead>& SeamReadLog() { return Book().Reads; }

int SeamOpenFiles() { return Book().OpenFiles; }
int SeamLiveBlocks() { return Book().LiveBlocks; }

void SeamSetTickCount(uint32_t ticks) {
  Book().TickOverride = true;
  Book().Ticks = ticks;
}

void SeamUseRealTicks() { Book().TickOverride = false; }

void SeamSetKeyDown(int16_t virtualKey, bool down) { Book().Keys[virtualKey] = down; }

uint32_t SeamPumpCount() { return Book().Pumps; }

void SeamInterruptAfterPumps(uint32_t pumps) { Book().InterruptAfterPumps = pumps; }

namespace {

bool TakeFault(TSeamOp op, uint32_t* status, int64_t* shortCount) {
  TSeamBook& b = Book();
  // Counted before the comparison, which makes Nth 1-based: with Nth 2 armed, the first call
  // compares 1 and passes, the second compares 2 and fires.
  uint32_t call = ++b.Calls[static_cast<size_t>(op)];
  for (auto it = b.Faults.begin(); it != b.Faults.end(); ++it) {
    if (it->Op == op && it->Nth == call) {
      *status = it->Status;
      *shortCount = it->ShortCount;
      // Erasing invalidates the iterator, so the fault is copied out first and the loop ends here.
      b.Faults.erase(it);
      return true;
    }
  }
  return false;
}

void NoteRead(uint32_t asked, uint32_t got) {
  if (Book().RecordReads) Book().Reads.push_back({asked, got});
}
void NoteOpen(int delta) { Book().OpenFiles += delta; }
void NoteBlock(int delta) { Book().LiveBlocks += delta; }
void NotePump() { ++Book().Pumps; }

bool TickOverride(uint32_t* ticks) {
  if (!Book().TickOverride) return false;
  *ticks = Book().Ticks;
  return true;
}

bool KeyOverride(int16_t virtualKey, bool* down) {
  auto it = Book().Keys.find(virtualKey);
  if (it == Book().Keys.end()) return false;
  *down = it->second;
  return true;
}

bool InterruptOverride() {
  const TSeamBook& b = Book();
  // With 3 set, the answer is false after two pumps and true from the third on.
  return b.InterruptAfterPumps != 0 && b.Pumps >= b.InterruptAfterPumps;
}

// The order must follow TSeamHooks: NoteOpen and NoteBlock have the same signature, so swapping
// them would still compile.
constexpr TSeamHooks Hooks = {TakeFault, NoteRead,     NoteOpen,    NoteBlock,
                              NotePump,  TickOverride, KeyOverride, InterruptOverride};

// Installed before main, so that the backends report every operation of the program to the book.
[[maybe_unused]] const bool HooksInstalled = (SeamHooks = &Hooks, true);

}  // namespace
