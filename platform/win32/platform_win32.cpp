// Win32 backend of the platform seam: the system calls with the access, sharing, creation and
// attribute flags the engine and the launcher rely on, each behind the seam's fault injection.
#include <windows.h>

#include "platform/dos_calendar.h"
#include "platform/platform.h"
#include "platform/seam_hooks.h"

namespace {

// Only real system handles may pass through here, so the operations below deal with SinkPlatFile
// before they convert.
HANDLE H(TPlatFile file) { return reinterpret_cast<HANDLE>(file); }

// The handles open for reading, which PlatCreate must not empty: they are opened with write
// sharing, so CREATE_ALWAYS over the same file would succeed and truncate it under its reader (an
// archive extracted over itself). A process reads a few files at once; one opened while every slot
// is taken is not guarded.
HANDLE ReadHandles[8];

// Volume serial and file index together identify a file however its path is spelled, so a relative
// path or a hard link still matches. A handle that can't be queried counts as a different file.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, HANDLE h) {
  BY_HANDLE_FILE_INFORMATION b;
  return GetFileInformationByHandle(h, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// True when the existing file at path is one of ReadHandles; asked without opening it for access.
bool OpenForReading(const char* path) {
  // Skips the free slots first, so that with nothing open for reading the target isn't opened at
  // all; the comparison then goes on from the first slot in use.
  HANDLE* const end = ReadHandles + sizeof ReadHandles / sizeof ReadHandles[0];
  HANDLE* slot = ReadHandles;
  while (slot != end && !*slot) ++slot;
  if (slot == end) return false;
  // Access 0 asks for metadata only, and sharing everything keeps this probe from conflicting with
  // handles already open.
  HANDLE target = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool open = false;
  if (GetFileInformationByHandle(target, &info))
    for (; slot != end && !open; ++slot) open = *slot && SameFile(info, *slot);
  CloseHandle(target);
  return open;
}

// Replaces the first slot that holds from: (nullptr, h) claims a free slot, (h, nullptr) gives it
// back. Without a match nothing changes, which covers both a full table and the closing of a
// handle that came from PlatCreate.
void NoteReadHandle(HANDLE from, HANDLE to) {
  for (HANDLE& slot : ReadHandles)
    if (slot == from) {
      slot = to;
      return;
    }
}

}  // namespace

uint32_t PlatOpenRead(const char* path, TPlatFile* file) {
  *file = InvalidPlatFile;
  if (TSeamFault fault = SeamFault(TSeamOp::OpenRead)) return fault.Status;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  *file = reinterpret_cast<TPlatFile>(h);
  NoteReadHandle(nullptr, h);
  SeamNoteOpen(1);
  return PlatOk;
}

uint32_t PlatCreate(const char* path, TPlatFile* file) {
  *file = InvalidPlatFile;
  if (TSeamFault fault = SeamFault(TSeamOp::Create)) return fault.Status;
  if (SeamIsSinkPath(path)) {
    *file = SinkPlatFile;
    // Sink files are counted like real ones, because PlatClose takes one off for them too.
    SeamNoteOpen(1);
    return PlatOk;
  }
  // Windows refuses to replace a read-only file (5). Wine run by root does not, as root may
  // truncate any file; asking first gives the same answer everywhere.
  DWORD existing = GetFileAttributesA(path);
  // A folder skips both checks and gets its error from CreateFileA. A file that is both open for
  // reading and read-only reports the sharing violation.
  if (existing != INVALID_FILE_ATTRIBUTES && !(existing & FILE_ATTRIBUTE_DIRECTORY)) {
    if (OpenForReading(path)) return ERROR_SHARING_VIOLATION;
    if (existing & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  }
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  *file = reinterpret_cast<TPlatFile>(h);
  SeamNoteOpen(1);
  return PlatOk;
}

uint32_t PlatSeek(TPlatFile file, int64_t offset) {
  if (TSeamFault fault = SeamFault(TSeamOp::Seek)) return fault.Status;
  // Tested before the sink, so a negative offset is refused there as well.
  if (offset < 0) return ErrNegativeSeek;
  if (file == SinkPlatFile) return PlatOk;
  LONG high = static_cast<LONG>(offset >> 32);
  // 0xFFFFFFFF is both the failure value and a valid low half, as for offset 4294967295. Only the
  // last error tells them apart, so it must be cleared before the call.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(H(file), static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return GetLastError();
  return PlatOk;
}

uint32_t PlatRead(TPlatFile file, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  // The fault is kept rather than returned at once, since it may still move bytes. With count 10,
  // a short count of 9 and status 0, 9 bytes are read and the call succeeds with *got = 9; a
  // negative short count never reaches ReadFile.
  const TSeamFault fault = SeamFault(TSeamOp::Read);
  uint32_t status = fault.Status;
  DWORD limit = fault.Limit(count);
  if (file == SinkPlatFile) limit = 0;
  DWORD done = 0;
  // A fired fault's status takes precedence over a real read error.
  if (limit > 0 && !ReadFile(H(file), buffer, limit, &done, nullptr) && !fault) status = GetLastError();
  *got = done;
  // Logs the count the caller asked for, not the limit a fault cut it to.
  SeamNoteRead(count, done);
  return status;
}

// The system reads ahead on its own.
void PlatExpectReads(TPlatFile, uint32_t) {}

uint32_t PlatWrite(TPlatFile file, const void* buffer, uint32_t count) {
  const TSeamFault fault = SeamFault(TSeamOp::Write);
  uint32_t status = fault.Status;
  DWORD limit = fault.Limit(count);
  // The sink takes everything, so only a fault can make limit smaller than count here.
  if (file == SinkPlatFile) return status == PlatOk && limit < count ? ErrShortWrite : status;
  DWORD done = 0;
  // An ordinary write of 0 bytes still goes to the system; only a fault that moves nothing skips
  // the call.
  if ((limit > 0 || !fault) && !WriteFile(H(file), buffer, limit, &done, nullptr))
    return fault ? status : GetLastError();
  // Unlike a read, a short write is an error even when the fault's status is 0: 4 of 10 bytes
  // gives ErrShortWrite.
  if (status == PlatOk && done < count) return ErrShortWrite;
  return status;
}

uint32_t PlatClose(TPlatFile file) {
  // An armed fault changes only the reported status: the handle is still closed and the count
  // still drops, so a simulated failure leaves nothing open.
  const TSeamFault fault = SeamFault(TSeamOp::Close);
  if (file == InvalidPlatFile) return ErrInvalidHandle;
  if (file == SinkPlatFile) {
    SeamNoteOpen(-1);
    return fault ? fault.Status : PlatOk;
  }
  // The slot is cleared while the handle is still ours, as Windows may reuse the value once it is
  // closed.
  NoteReadHandle(H(file), nullptr);
  BOOL ok = CloseHandle(H(file));
  SeamNoteOpen(-1);
  if (fault) return fault.Status;
  return ok ? PlatOk : GetLastError();
}

uint32_t PlatFileSize(TPlatFile file, uint64_t* size) {
  *size = 0;
  if (TSeamFault fault = SeamFault(TSeamOp::FileSize)) return fault.Status;
  if (file == SinkPlatFile) return PlatOk;
  DWORD high = 0;
  // As in PlatSeek, a low half of 0xFFFFFFFF can belong to a real size, so the last error decides.
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(H(file), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return GetLastError();
  *size = static_cast<uint64_t>(high) << 32 | low;
  return PlatOk;
}

uint32_t PlatSetFileTimeDos(TPlatFile file, uint32_t dosDateTime) {
  if (TSeamFault fault = SeamFault(TSeamOp::SetFileTime)) return fault.Status;
  // SystemTimeToFileTime refuses these on Windows, but Wine takes 29 February of any year.
  if (!dos_calendar::IsValid(dosDateTime)) return ERROR_INVALID_PARAMETER;
  if (file == SinkPlatFile) return PlatOk;
  // The date is in the high word and the time in the low one: 0x586F6DAF splits into 0x586F, 15
  // March 2024, and 0x6DAF, 13:45:30.
  WORD date = static_cast<WORD>(dosDateTime >> 16), time = static_cast<WORD>(dosDateTime & 0xFFFF);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>((date >> 9) + 1980);
  st.wMonth = static_cast<WORD>((date >> 5) & 15);
  st.wDay = static_cast<WORD>(date & 31);
  st.wHour = static_cast<WORD>(time >> 11);
  st.wMinute = static_cast<WORD>((time >> 5) & 63);
  // DOS time counts in steps of two seconds, so a stored 15 means 30.
  st.wSecond = static_cast<WORD>((time & 31) * 2);
  st.wDayOfWeek = 0;
  st.wMilliseconds = 0;
  FILETIME local, utc;
  // The fallback keeps a failure nonzero even if no last error was set.
  if (!SystemTimeToFileTime(&st, &local)) return GetLastError() ? GetLastError() : 87;
  // DOS times are local while file times are kept in UTC. Only the last write time is then set;
  // the null arguments leave creation and access times alone.
  if (!LocalFileTimeToFileTime(&local, &utc)) return GetLastError();
  if (!SetFileTime(H(file), nullptr, nullptr, &utc)) return GetLastError();
  return PlatOk;
}

uint32_t PlatErase(const char* path) {
  if (TSeamFault fault = SeamFault(TSeamOp::Erase)) return fault.Status;
  if (SeamIsSinkPath(path)) return PlatOk;
  return DeleteFileA(path) ? PlatOk : GetLastError();
}

uint32_t PlatSetAttributes(const char* path, uint32_t attributes) {
  if (TSeamFault fault = SeamFault(TSeamOp::SetAttributes)) return fault.Status;
  if (SeamIsSinkPath(path)) return PlatOk;
  return SetFileAttributesA(path, attributes) ? PlatOk : GetLastError();
}

uint32_t PlatGetAttributes(const char* path) {
  // The result is an attribute mask, not a status, so the fault's own status is dropped.
  if (SeamFault(TSeamOp::GetAttributes)) return PlatInvalidAttributes;
  return GetFileAttributesA(path);
}

uint32_t PlatMakeFolder(const char* path) {
  if (TSeamFault fault = SeamFault(TSeamOp::MakeFolder)) return fault.Status;
  if (SeamIsSinkPath(path)) return PlatOk;
  return CreateDirectoryA(path, nullptr) ? PlatOk : GetLastError();
}

uint32_t PlatChangeFolder(const char* path) {
  if (TSeamFault fault = SeamFault(TSeamOp::ChangeFolder)) return fault.Status;
  // Succeeds without moving the process's current folder.
  if (SeamIsSinkPath(path)) return PlatOk;
  return SetCurrentDirectoryA(path) ? PlatOk : GetLastError();
}

bool PlatCurrentFolder(char* buffer, size_t size) {
  if (size < 2) return false;
  // One byte is held back for the separator. With size 10 the call is offered 9, so a path has at
  // most 8 characters, and the backslash and terminator land at 8 and 9. A larger n is the size
  // needed, and is refused.
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(size - 1), buffer);
  if (n == 0 || n >= size - 1) return false;
  if (buffer[n - 1] != '\\') {
    buffer[n] = '\\';
    buffer[n + 1] = '\0';
  }
  return true;
}

void* PlatAlloc(size_t size) {
  if (SeamFault(TSeamOp::Alloc)) return nullptr;
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1);
  if (block) SeamNoteBlock(1);
  return block;
}

// The contents are undefined until written. It shares the Alloc counter with PlatAlloc, so a fault
// for the n-th allocation counts calls to both.
void* PlatAllocUnzeroed(size_t size) {
  if (SeamFault(TSeamOp::Alloc)) return nullptr;
  void* block = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
  if (block) SeamNoteBlock(1);
  return block;
}

void PlatFree(void* block) {
  // Returns before the live block count is touched, since a null pointer was never counted.
  if (!block) return;
  HeapFree(GetProcessHeap(), 0, block);
  SeamNoteBlock(-1);
}

uint32_t PlatTickCount() {
  uint32_t ticks;
  if (SeamTickOverride(&ticks)) return ticks;
  return GetTickCount();
}

void PlatPumpMessages(uint16_t progressWindow) {
  // The pump is counted before the tools' hook runs, and both come before any message is handled,
  // even when the queue is empty.
  SeamNotePump();
  SeamRunPumpHook();
  MSG msg;
  HWND dialog = reinterpret_cast<HWND>(static_cast<uintptr_t>(progressWindow));
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // IsDialogMessageA has already processed a message it accepts, so dispatching it again would
    // deliver it twice.
    if (progressWindow != 0 && IsDialogMessageA(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void PlatSendProgress(uint16_t window, int16_t commandId, uint16_t* word) {
  // SendMessageA returns only after the window has handled the message, so word need only stay
  // valid for this call and the handler may write its answer through it.
  SendMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), WM_COMMAND,
               static_cast<WPARAM>(static_cast<int32_t>(commandId)), reinterpret_cast<LPARAM>(word));
}

bool PlatKeyDown(int16_t virtualKey) {
  bool down = false;
  if (SeamKeyOverride(virtualKey, &down)) return down;
  // The top bit of the result means the key is down now, which makes the signed value negative;
  // the other bits are ignored.
  return GetAsyncKeyState(virtualKey) < 0;
}
