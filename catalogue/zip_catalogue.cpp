// The central directory reader. Structures read, all little-endian:
//
//   end of central directory record (22 bytes + comment)
//     0 signature "PK" 5 6   10 total records   16 directory offset
//   central directory record (46 bytes + name n + extra m + comment k)
//     0 signature "PK" 1 2    5 host system     8 flags        10 method      12 time   14 date
//    16 CRC-32   20 compressed size   24 uncompressed size   28 n   30 m   32 k
//    38 external attributes (low byte = DOS attributes)      42 local header offset   46 name
//
// Block of a scan: DirBufferSize directory bytes; in paged mode (64000) a TPagedDirectory follows
// the window. Invariant while a scan is open: DirPos <= the end of the valid data (DirBufferSize,
// or TPagedDirectory::DataEnd when paged), and bytes past that end are never looked at.
#include "catalogue/zip_catalogue.h"

#include <cstddef>
#include <cstring>

#include "engine/engine_errors.h"
#include "platform/compiler.h"
#include "platform/little_endian.h"

namespace {

constexpr uint32_t EndRecordSize = 22;
constexpr uint32_t CentralRecordSize = 46;
constexpr uint32_t SearchBlockSize = 4096;
constexpr uint32_t SignatureSize = 4;

// "PK" 5 6 and "PK" 1 2.
constexpr uint8_t EndRecordSignature[SignatureSize] = {0x50, 0x4B, 0x05, 0x06};
constexpr uint8_t CentralRecordSignature[SignatureSize] = {0x50, 0x4B, 0x01, 0x02};
static_assert(sizeof EndRecordSignature == 4 && sizeof CentralRecordSignature == 4);

// What a paged scan keeps behind its window.
struct TPagedDirectory {
  TPlatFile File;    // the archive, open while the scan is open
  uint64_t ReadPos;  // file position at which the next top-up continues
  // Bytes at the window's start that hold data read from the file: 64000 until a read comes back
  // short at the end of the file, then less, and everything from there on counts as absent.
  uint32_t DataEnd;
};
// The window is followed directly by the state; 64000 keeps it aligned for any member.
static_assert(PagedDirBufferSize % alignof(TPagedDirectory) == 0);

bool HasSignature(const uint8_t* p, const uint8_t (&signature)[SignatureSize]) {
  return std::memcmp(p, signature, SignatureSize) == 0;
}

bool IsPaged(const TZipEntry* entry) { return entry->DirBufferSize == PagedDirBufferSize; }

TPagedDirectory* PagedState(TZipEntry* entry) {
  return reinterpret_cast<TPagedDirectory*>(entry->DirBuffer + PagedDirBufferSize);
}

// Whether a whole central record (fixed part, name, extra field and comment) lies in the
// available bytes at record; its lengths are read only once the fixed part is known to be there.
bool RecordFits(const uint8_t* record, uint32_t available) {
  if (available < CentralRecordSize) return false;
  uint32_t length = CentralRecordSize + Get16(record + 28) + Get16(record + 30) + Get16(record + 32);
  return length <= available;
}

// Releases a heap block on every way out unless it was handed on.
class TBlockGuard {
 public:
  explicit TBlockGuard(void* block) : Block_(block) {}
  ~TBlockGuard() { PlatFree(Block_); }
  TBlockGuard(const TBlockGuard&) = delete;
  TBlockGuard& operator=(const TBlockGuard&) = delete;
  [[nodiscard]] void* Release() {
    void* block = Block_;
    Block_ = nullptr;
    return block;
  }

 private:
  void* Block_;
};

// Closes the archive file on every way out unless it was handed on; a close error is of no use.
class TFileGuard {
 public:
  TFileGuard() = default;
  ~TFileGuard() { Close(); }
  TFileGuard(const TFileGuard&) = delete;
  TFileGuard& operator=(const TFileGuard&) = delete;
  TPlatFile* Target() { return &File_; }
  [[nodiscard]] TPlatFile Get() const { return File_; }
  [[nodiscard]] TPlatFile Release() {
    TPlatFile file = File_;
    File_ = InvalidPlatFile;
    return file;
  }
  void Close() {
    if (File_ != InvalidPlatFile) (void)PlatClose(Release());
  }

 private:
  TPlatFile File_ = InvalidPlatFile;
};

[[nodiscard]] uint8_t* AllocateOrRaise(size_t size) {
  void* block = PlatAlloc(size);
  if (!block) RaiseOutOfMemory(CodeAddressHere());
  return static_cast<uint8_t*>(block);
}

}  // namespace

int FindEndRecord(TPlatFile file, uint64_t fileSize, TZipEndRecord* record) {
  if (fileSize == 0) return 1;
  const uint32_t blockLength = fileSize > SearchBlockSize ? SearchBlockSize : static_cast<uint32_t>(fileSize);
  uint64_t blockStart = fileSize - blockLength;
  uint8_t* block = AllocateOrRaise(blockLength);
  TBlockGuard blockGuard(block);
  for (;;) {
    uint32_t got = 0;
    if (PlatSeek(file, static_cast<int64_t>(blockStart)) != PlatOk) return -1;
    if (PlatRead(file, block, blockLength, &got) != PlatOk || got < blockLength) return -1;
    // Only positions that leave a whole fixed record before the block's end are tested; the next
    // block overlaps this one by 22 bytes, so the positions skipped here are tested there.
    if (blockLength >= EndRecordSize) {
      for (uint32_t i = blockLength - EndRecordSize + 1; i-- > 0;) {
        const uint8_t* p = block + i;
        if (!HasSignature(p, EndRecordSignature)) continue;
        record->Position = blockStart + i;
        record->DiskNumber = Get16(p + 4);
        record->DirectoryDisk = Get16(p + 6);
        record->EntriesOnDisk = Get16(p + 8);
        record->TotalEntries = Get16(p + 10);
        record->DirectorySize = Get32(p + 12);
        record->DirectoryOffset = Get32(p + 16);
        record->CommentLength = Get16(p + 20);
        return 0;
      }
    }
    if (blockStart == 0) return 1;
    // Only a full block can lie above the start, so the step is 4074.
    const uint64_t step = blockLength - EndRecordSize;
    blockStart = blockStart > step ? blockStart - step : 0;
  }
}

int ZipFindFirst(const char* archivePath, TZipEntry* entry) {
  entry->DirBuffer = nullptr;
  TFileGuard file;
  if (PlatOpenRead(archivePath, file.Target()) != PlatOk) return -1;
  uint64_t fileSize = 0;
  if (PlatFileSize(file.Get(), &fileSize) != PlatOk || fileSize == 0) return -1;
  TZipEndRecord end{};
  if (FindEndRecord(file.Get(), fileSize, &end) != 0) return -1;
  if (end.Position < CentralRecordSize) return -2;
  // L = end position - directory offset + 4 is below 4 exactly when the offset lies past the end
  // record's start: nothing to walk.
  if (end.DirectoryOffset > end.Position) return 1;
  const uint64_t span = end.Position - end.DirectoryOffset + SignatureSize;
  const bool paged = span >= PagedDirBufferSize;
  const uint32_t bufferSize = paged ? PagedDirBufferSize : static_cast<uint32_t>(span);

  uint8_t* bytes = AllocateOrRaise(bufferSize + (paged ? sizeof(TPagedDirectory) : 0));
  TBlockGuard blockGuard(bytes);
  uint32_t got = 0;
  if (PlatSeek(file.Get(), end.DirectoryOffset) != PlatOk) return -1;
  if (PlatRead(file.Get(), bytes, bufferSize, &got) != PlatOk) return -1;

  // The end record lies at least 22 bytes before the file's end, so a short read here means the
  // file changed under us; what did not arrive is treated as absent.
  entry->DirBuffer = static_cast<uint8_t*>(blockGuard.Release());
  entry->DirPos = 0;
  if (paged) {
    entry->DirBufferSize = PagedDirBufferSize;
    TPagedDirectory* state = PagedState(entry);
    state->File = file.Release();
    state->ReadPos = end.DirectoryOffset + static_cast<uint64_t>(got);
    state->DataEnd = got;
  } else {
    entry->DirBufferSize = static_cast<uint16_t>(got);
    file.Close();
  }
  const int r = ReadCentralRecord(entry);
  if (r != 0) ZipFindClose(entry);
  return r;
}

int ReadCentralRecord(TZipEntry* entry) {
  uint8_t* dir = entry->DirBuffer;
  if (!dir) return 1;
  uint32_t pos = entry->DirPos;
  uint32_t dataEnd = entry->DirBufferSize;
  if (IsPaged(entry)) {
    TPagedDirectory* state = PagedState(entry);
    dataEnd = state->DataEnd;
    if (pos > dataEnd) return 1;
    if (!RecordFits(dir + pos, dataEnd - pos)) {
      // Move the unread tail to the front and refill exactly what was consumed; the state is
      // consistent again before the read, whatever it reports.
      const uint32_t tail = dataEnd - pos;
      std::memmove(dir, dir + pos, tail);
      entry->DirPos = 0;
      state->DataEnd = tail;
      uint32_t got = 0;
      const uint32_t status = PlatRead(state->File, dir + tail, pos, &got);
      state->ReadPos += got;
      state->DataEnd = tail + got;
      // With nothing consumed (pos 0) the record is larger than the whole window.
      if (status != PlatOk || pos + got < CentralRecordSize) return 1;
      pos = 0;
      dataEnd = state->DataEnd;
    }
  }
  if (pos > dataEnd) return 1;
  const uint8_t* record = dir + pos;
  const uint32_t available = dataEnd - pos;
  if (available >= SignatureSize && HasSignature(record, EndRecordSignature)) return 1;
  if (!RecordFits(record, available) || !HasSignature(record, CentralRecordSignature)) return 1;

  const uint32_t nameLength = Get16(record + 28);
  const uint32_t recordLength = CentralRecordSize + nameLength + Get16(record + 30) + Get16(record + 32);
  entry->PackFlags = Get16(record + 8);
  entry->PackMethod = Get16(record + 10);
  entry->FileDateTime = Get32(record + 12);
  entry->FileCrc = Get32(record + 16);
  entry->PackedSize = Get32(record + 20);
  entry->UnpackedSize = Get32(record + 24);
  entry->FileAttr = record[5] == 0 ? record[38] : 0;
  entry->HeaderOffset = Get32(record + 42);

  const char* name = reinterpret_cast<const char*>(record + CentralRecordSize);
  uint32_t kept = 0;
  while (kept < nameLength && kept < static_cast<uint32_t>(ZipNameMax) && name[kept] != '\0') {
    entry->FileName[kept] = name[kept] == '/' ? '\\' : name[kept];
    ++kept;
  }
  entry->FileName[kept] = '\0';

  entry->RecordPos = static_cast<uint16_t>(pos);
  entry->DirPos = static_cast<uint16_t>(pos + recordLength);
  return 0;
}

int ZipFindNext(TZipEntry* entry) {
  if (!entry->DirBuffer) return -2;
  const int r = ReadCentralRecord(entry);
  if (r != 0) ZipFindClose(entry);
  return r;
}

void ZipFindClose(TZipEntry* entry) {
  if (!entry->DirBuffer) return;
  if (IsPaged(entry)) (void)PlatClose(PagedState(entry)->File);
  PlatFree(entry->DirBuffer);
  entry->DirBuffer = nullptr;
}

const uint8_t* CurrentCentralRecord(const TZipEntry& entry, uint32_t* length) {
  const uint8_t* record = entry.DirBuffer + entry.RecordPos;
  *length = CentralRecordSize + Get16(record + 28) + Get16(record + 30) + Get16(record + 32);
  return record;
}

namespace {

// Closes the scan when the walk ends, also when the visitor raises.
class TScanGuard {
 public:
  explicit TScanGuard(TZipEntry* entry) : Entry_(entry) {}
  TScanGuard(const TScanGuard&) = delete;
  TScanGuard& operator=(const TScanGuard&) = delete;
  ~TScanGuard() { ZipFindClose(Entry_); }

 private:
  TZipEntry* Entry_;
};

}  // namespace

uint32_t WalkCentralDirectory(const char* archivePath, TEntryVisitor visit, void* context, int* stop) {
  TZipEntry entry;
  std::memset(&entry, 0, sizeof entry);
  TScanGuard scan(&entry);
  uint32_t visited = 0;
  int found = ZipFindFirst(archivePath, &entry);
  while (found == 0) {
    visit(entry, context);
    ++visited;
    found = ZipFindNext(&entry);
  }
  *stop = found;
  return visited;
}
