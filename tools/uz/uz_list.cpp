// Placeholder until uz list lands.
#include "tools/uz/uz_commands.h"

int UzList(int, char**) { return 1; }
