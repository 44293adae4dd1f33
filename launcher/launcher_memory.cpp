// The one place where a refused launcher allocation becomes EOutOfMemory.
#include "launcher/launcher_memory.h"

void RaiseOutOfMemory() { throw EOutOfMemory{CodeAddressHere()}; }
