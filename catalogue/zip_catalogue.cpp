// Placeholder until the reader lands.
#include "catalogue/zip_catalogue.h"

int ZipFindFirst(const char*, TZipEntry*) { return -1; }
int ZipFindNext(TZipEntry*) { return -2; }
void ZipFindClose(TZipEntry*) {}
int ReadCentralRecord(TZipEntry*) { return 1; }
