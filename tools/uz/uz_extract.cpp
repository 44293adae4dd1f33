// Placeholder until uz test and uz extract land.
#include "tools/uz/uz_commands.h"

int UzTest(int, char**) { return 1; }
int UzExtract(int, char**) { return 1; }
