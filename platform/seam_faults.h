// Deterministic fault injection and observation for the platform seam, on both backends.
//
// Each seam operation counts its calls from the last SeamReset. A test arms a fault for the n-th
// call (1-based) of one operation: that call then fails with the given status without reaching the
// system, or, for reads and writes, transfers only shortCount bytes (with the given status, which
// may be 0 for a plain short transfer). Several faults may be armed at once; each fires once.
// The seam also keeps what tests check afterwards: the files still open, the heap blocks still
// allocated, and a log of read requests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

enum class TSeamOp : uint8_t {
  OpenRead, Create, Seek, Read, Write, Close, FileSize, SetFileTime,
  Erase, SetAttributes, GetAttributes, MakeFolder, ChangeFolder, Alloc,
  Count
};

// Arms a fault for the nth call of op. For Read and Write, shortCount >= 0 makes the call move
// that many bytes (really read or written) and then report status; shortCount < 0 moves nothing.
void SeamInjectFault(TSeamOp op, uint32_t nth, uint32_t status, int64_t shortCount = -1);
// Clears every armed fault, the counters, the read log, the tick override and the pressed keys.
void SeamReset();
[[nodiscard]] uint32_t SeamCallCount(TSeamOp op);

// One entry per PlatRead call that reached the file (or the fault): bytes asked and delivered.
// Kept only from the first SeamReset on, so that the shipped programs, which never call it, do not
// grow a log with every block they read.
struct TSeamRead {
  uint32_t Asked;
  uint32_t Got;
};
[[nodiscard]] const std::vector<TSeamRead>& SeamReadLog();

// Resources still held: files opened and not closed, blocks allocated and not freed.
[[nodiscard]] int SeamOpenFiles();
[[nodiscard]] int SeamLiveBlocks();

// PlatTickCount returns this value until SeamUseRealTicks or SeamReset.
void SeamSetTickCount(uint32_t ticks);
void SeamUseRealTicks();
// PlatKeyDown reports this key as held (or released) until SeamReset.
void SeamSetKeyDown(int16_t virtualKey, bool down);

// Number of PlatPumpMessages calls since SeamReset.
[[nodiscard]] uint32_t SeamPumpCount();

// Called by the backends at the top of each operation. Returns true when an armed fault fires;
// *status and *shortCount then describe it.
[[nodiscard]] bool SeamTakeFault(TSeamOp op, uint32_t* status, int64_t* shortCount);
void SeamNoteRead(uint32_t asked, uint32_t got);
void SeamNoteOpen(int delta);
void SeamNoteBlock(int delta);
void SeamNotePump();
[[nodiscard]] bool SeamTickOverride(uint32_t* ticks);
[[nodiscard]] bool SeamKeyOverride(int16_t virtualKey, bool* down);

#if !defined(_WIN32)
// POSIX stand-ins for the thread's message queue and for progress windows.
// A posted message is a callback that PlatPumpMessages runs (and removes) like a dispatched message.
void StandInPostMessage(std::function<void()> message);
// Registers the handler of a stand-in window: PlatSendProgress(window, id, word) calls it.
// An empty handler removes the window.
void StandInSetWindow(uint16_t window, std::function<void(int32_t commandId, uint16_t* word)> handler);
[[nodiscard]] size_t StandInPendingMessages();
#endif
