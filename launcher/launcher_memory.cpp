#include "launcher/launcher_memory.h"

void RaiseOutOfMemory() { throw EOutOfMemory{CodeAddressHere()}; }
