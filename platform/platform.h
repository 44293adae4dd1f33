// The platform seam: the only interface through which the catalogue, the engine, the decoders and
// the tools reach the operating system. Every operation that can fail reports a status: 0 for
// success, otherwise a Win32 error number (2 file not found, 3 path not found, 5 access denied,
// ...), and 101 for a write that wrote fewer bytes than asked. Both backends (win32/, posix/)
// report the same numbers, and both pass every call through the fault injection of seam_faults.h
// first, so that tests reach each failure deterministically on either platform.
//
// Paths are single-byte strings. On Win32 they go to the system unchanged. The POSIX backend
// accepts "\" and "/" as separators and maps a drive prefix "X:" onto a host folder (Z: is "/",
// as under Wine; other letters are mapped with PlatMapDrive).
#pragma once

#include <cstddef>
#include <cstdint>

using TPlatFile = intptr_t;             // a HANDLE on Win32, a file descriptor on POSIX
constexpr TPlatFile InvalidPlatFile = -1;

// Status values that callers compare against.
constexpr uint32_t PlatOk = 0;
constexpr uint32_t ErrFileNotFound = 2;
constexpr uint32_t ErrPathNotFound = 3;
constexpr uint32_t ErrTooManyOpenFiles = 4;
constexpr uint32_t ErrAccessDenied = 5;
constexpr uint32_t ErrInvalidHandle = 6;
constexpr uint32_t ErrNotEnoughMemory = 8;
constexpr uint32_t ErrWriteFault = 29;
constexpr uint32_t ErrReadFault = 30;
constexpr uint32_t ErrGenFailure = 31;
constexpr uint32_t ErrSharingViolation = 32;      // erasing a file that is open
constexpr uint32_t ErrInvalidParameter = 87;
constexpr uint32_t ErrShortWrite = 101;           // a write that reported success but wrote fewer bytes than asked
constexpr uint32_t ErrDiskFull = 112;
constexpr uint32_t ErrInvalidName = 123;          // e.g. a file name that ends in a separator
constexpr uint32_t ErrNegativeSeek = 131;
constexpr uint32_t ErrDirNotEmpty = 145;
constexpr uint32_t ErrAlreadyExists = 183;
constexpr uint32_t ErrFilenameTooLong = 206;
constexpr uint32_t ErrDirectoryName = 267;        // a file named where a folder is required

// Attribute bits, Win32 values.
constexpr uint32_t PlatAttrReadOnly = 0x01;
constexpr uint32_t PlatAttrHidden = 0x02;
constexpr uint32_t PlatAttrSystem = 0x04;
constexpr uint32_t PlatAttrDirectory = 0x10;
constexpr uint32_t PlatAttrArchive = 0x20;
constexpr uint32_t PlatAttrNormal = 0x80;
constexpr uint32_t PlatInvalidAttributes = 0xFFFFFFFFu;

// Files. Opened in units of one byte.
// Opens an existing file for reading only; others may go on reading and writing it.
[[nodiscard]] uint32_t PlatOpenRead(const char* path, TPlatFile* file);
// Creates a file, or truncates an existing one, for reading and writing, normal attributes,
// read and write sharing (CREATE_ALWAYS). A file this process holds open for reading is left as
// it is and refused with 32 (sharing violation): emptying it would destroy what is being read.
[[nodiscard]] uint32_t PlatCreate(const char* path, TPlatFile* file);
// Moves the position to an absolute offset from the start; a negative offset fails with 131.
[[nodiscard]] uint32_t PlatSeek(TPlatFile file, int64_t offset);
// Reads up to count bytes; *got receives the number read (0 at the end of the file, no error).
[[nodiscard]] uint32_t PlatRead(TPlatFile file, void* buffer, uint32_t count, uint32_t* got);
// Tells the backend that the reads from the file's position on will take about bytes bytes in
// all, so that one that reads ahead can read them at once. Changes nothing that reads give or
// report; a seek elsewhere forgets it. Not an operation of the fault injection.
void PlatExpectReads(TPlatFile file, uint32_t bytes);
// Writes count bytes; 101 when fewer were written without an error being reported.
[[nodiscard]] uint32_t PlatWrite(TPlatFile file, const void* buffer, uint32_t count);
// Closes the file. Closing InvalidPlatFile reports 6 and does nothing.
uint32_t PlatClose(TPlatFile file);
// The file's size in bytes.
[[nodiscard]] uint32_t PlatFileSize(TPlatFile file, uint64_t* size);
// Gives the open file the last-write time of a DOS date and time (date in the high 16 bits, time in
// the low 16 bits), taken as local time. A value that is not a valid calendar time changes nothing
// and reports 87 (invalid parameter).
uint32_t PlatSetFileTimeDos(TPlatFile file, uint32_t dosDateTime);
// The file's last-write time as a DOS date and time in local time (tests and tools).
[[nodiscard]] uint32_t PlatGetFileTimeDos(const char* path, uint32_t* dosDateTime);

// Names in the file system.
[[nodiscard]] uint32_t PlatErase(const char* path);                        // DeleteFileA
[[nodiscard]] uint32_t PlatSetAttributes(const char* path, uint32_t attributes);  // SetFileAttributesA
// GetFileAttributesA: PlatInvalidAttributes when the name does not exist or cannot be read.
[[nodiscard]] uint32_t PlatGetAttributes(const char* path);
[[nodiscard]] uint32_t PlatMakeFolder(const char* path);                   // CreateDirectoryA
[[nodiscard]] uint32_t PlatChangeFolder(const char* path);                 // SetCurrentDirectoryA
[[nodiscard]] uint32_t PlatRemoveFolder(const char* path);                 // RemoveDirectoryA (tools, tests)
// The current directory, with a trailing separator; false when it does not fit.
[[nodiscard]] bool PlatCurrentFolder(char* buffer, size_t size);

// Memory from the process heap, zero-filled. nullptr when the heap (or an injected fault) refuses.
[[nodiscard]] void* PlatAlloc(size_t size);
// The same without the zero fill, for a block whose every byte is written before it is read; a
// refusal, the count of calls that fault injection sees and the release are those of PlatAlloc.
[[nodiscard]] void* PlatAllocUnzeroed(size_t size);
void PlatFree(void* block);     // nullptr does nothing

// Time: milliseconds since the system started, wrapping at 2^32 (GetTickCount).
[[nodiscard]] uint32_t PlatTickCount();

// Messages and progress.
// Empties the thread's message queue: each message goes to IsDialogMessageA for progressWindow when
// that is not 0 and, if it is not a dialog message, through TranslateMessage and DispatchMessageA.
void PlatPumpMessages(uint16_t progressWindow);
// Sends WM_COMMAND (0x0111) to the window with wParam = commandId sign-extended and lParam = the
// address of *word; the window may overwrite the word.
void PlatSendProgress(uint16_t window, int16_t commandId, uint16_t* word);
// True when the key with this virtual-key code is down at this moment (GetAsyncKeyState < 0).
[[nodiscard]] bool PlatKeyDown(int16_t virtualKey);

// Tools: whether standard error (stream 2) or output (1) is a terminal; a fresh private folder
// below the system's temporary folder, returned with a trailing separator; removal of a folder
// with everything below it (0 or the first error).
[[nodiscard]] bool PlatIsTerminal(int stream);
[[nodiscard]] bool PlatMakeScratchFolder(char* buffer, size_t size);
uint32_t PlatRemoveTree(const char* path);

// Tools: renames a file, replacing a file that has the new name (MoveFileExA with
// MOVEFILE_REPLACE_EXISTING; rename). 0 or the error.
[[nodiscard]] uint32_t PlatRename(const char* from, const char* to);
// Tools: every name in a folder but "." and "..", in no particular order: visit is called with the
// name and whether it is a folder (a link counts as what it leads to). 0, or the error of opening
// the folder.
using TFolderVisitor = void (*)(const char* name, bool isFolder, void* context);
[[nodiscard]] uint32_t PlatListFolder(const char* path, TFolderVisitor visit, void* context);

// Tools: standard output and error write their bytes as given (on Win32 no CR is put before LF).
void PlatBinaryStdio();
// Tools: the width of the terminal on the stream in columns; 0 when it is no terminal or unknown.
[[nodiscard]] unsigned PlatTerminalColumns(int stream);
// Tools: hook is called at every PlatPumpMessages, before the queue is emptied (nullptr: none).
void PlatSetPumpHook(void (*hook)(void* context), void* context);

// Tools: a drive whose files go nowhere, named by any character (one that is no letter can stand
// for no real drive). PlatCreate of a path on it succeeds without
// touching the file system and hands out a file that takes every write and discards it; erasing,
// setting attributes and making or entering folders on it succeed and do nothing. 0 ends it.
void PlatSetSinkDrive(char letter);

// Tools: interrupts (Ctrl+C, termination, on POSIX also a hang-up or a closed pipe) no longer leave
// a partly written output behind. On POSIX the file created last is removed and the process ends
// by the signal as it would have; on Win32 the request is kept for PlatInterrupted and the
// process goes on, so that the caller can stop the extraction in the pump hook.
void PlatWatchInterrupts();
// Whether an interrupt was requested (Win32, or a test through the seam's fault injection; a real
// interrupt on POSIX ends the process instead).
[[nodiscard]] bool PlatInterrupted();
// The file created last is settled (complete, or erased): an interrupt no longer removes it.
void PlatOutputSettled();

#if !defined(_WIN32)
// POSIX only: makes the drive letter name a host folder ("C:\x" then means folder + "/x").
void PlatMapDrive(char letter, const char* hostFolder);
// POSIX only: makes hostFolder with every missing parent and maps the drive letter onto its real
// path, confined: no operation on a path below it goes through a symbolic link that stands there.
// A link, FIFO, device or socket at the name of a file being created is removed and replaced; a
// link in the place of a folder on the way fails the operation with 5 (a folder that is a link
// reads as missing). Links on the way to hostFolder itself are followed. 0, or the error of the
// folder that could not be made or resolved (267 when a file stands in its place).
[[nodiscard]] uint32_t PlatMapConfinedDrive(char letter, const char* hostFolder);
// POSIX only: turns a Win32-style path into the host path the backend would use.
[[nodiscard]] bool PlatHostPath(const char* path, char* buffer, size_t size);
// POSIX only: files were changed by other means than the seam (a test writing them directly), so
// the descriptor that the backend keeps for opening a closed file again is let go: the next open
// reads the file that the path names then.
void PlatForgetKeptFile();
#endif
