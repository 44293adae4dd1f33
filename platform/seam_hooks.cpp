// The backends' way into the seam's bookkeeping, empty until seam_faults.cpp is linked; and the
// state of the seam's services for the tools (the pump hook, the sink drive), which every program
// may use.
#include "platform/seam_hooks.h"

#include "platform/platform.h"

const TSeamHooks* SeamHooks = nullptr;

namespace {

void (*PumpHook)(void*) = nullptr;
void* PumpHookContext = nullptr;
char SinkDrive = 0;  // lowercase letter, 0 for none

}  // namespace

void PlatSetPumpHook(void (*hook)(void* context), void* context) {
  PumpHook = hook;
  PumpHookContext = context;
}

void SeamRunPumpHook() {
  if (PumpHook) PumpHook(PumpHookContext);
}

void PlatSetSinkDrive(char letter) { SinkDrive = letter ? static_cast<char>(letter | 0x20) : 0; }

bool SeamIsSinkPath(const char* path) {
  return SinkDrive != 0 && path && path[0] != '\0' && static_cast<char>(path[0] | 0x20) == SinkDrive &&
         path[1] == ':';
}
