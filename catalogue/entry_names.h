// Which entry names may be extracted below a destination folder: a name that has a ".." path
// component ("\" or "/" separated) could lead outside the folder, and one that holds a ":" could
// name a drive or an alternate data stream. Both are refused by every extraction front end.
#pragma once

[[nodiscard]] bool IsSafeEntryName(const char* name);
