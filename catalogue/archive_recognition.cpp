// Placeholder until recognition lands.
#include "catalogue/archive_recognition.h"

bool IsZipArchive(const char*) { return false; }
uint32_t TryChangeDir(const char* path) { return PlatChangeFolder(path); }
bool ProbeSelfExtractor(uint8_t[10], TPlatFile) { return false; }
