// Deterministic fault injection and observation for the platform seam, on both backends.
//
// Each seam operation counts its calls from the last SeamReset. A test arms a fault for the n-th
// call (1-based) of one operation: that call then fails with the given status without reaching the
// system, or, for reads and writes, transfers only shortCount bytes (with the given status, which
// may be 0 for a plain short transfer). Several faults may be armed at once; each fires once.
// The seam also keeps what tests check afterwards: the files still open, the heap blocks still
// allocated, and a log of read requests.
//
// This file's code is linked only into the programs that use it, the tests: it installs the hooks
// of seam_hooks.h as the program starts, and the backends report to it from then on.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/seam_hooks.h"

// Arms a fault for the nth call of op. For Read and Write, shortCount >= 0 makes the call move
// that many bytes (really read or written) and then report status; shortCount < 0 moves nothing.
void SeamInjectFault(TSeamOp op, uint32_t nth, uint32_t status, int64_t shortCount = -1);
// Clears every armed fault, the counters, the read log, the tick override and the pressed keys.
void SeamReset();
[[nodiscard]] uint32_t SeamCallCount(TSeamOp op);

// One entry per PlatRead call that reached the file (or the fault): bytes asked and delivered.
// Kept only from the first SeamReset on, so that a program that never asks for it does not grow a
// log with every block it reads.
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
// PlatInterrupted reports an interrupt from the given count of pumps on (0: never), on both
// backends, until SeamReset.
void SeamInterruptAfterPumps(uint32_t pumps);

#if !defined(_WIN32)
// POSIX stand-ins for the thread's message queue and for progress windows.
// A posted message is a callback that PlatPumpMessages runs (and removes) like a dispatched message.
void StandInPostMessage(std::function<void()> message);
// Registers the handler of a stand-in window: PlatSendProgress(window, id, word) calls it.
// An empty handler removes the window.
void StandInSetWindow(uint16_t window, std::function<void(int32_t commandId, uint16_t* word)> handler);
[[nodiscard]] size_t StandInPendingMessages();
#endif
