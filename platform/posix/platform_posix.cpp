// POSIX backend of the platform seam: Win32 semantics mapped onto POSIX calls.
//
// Paths: "\" and "/" both separate; a leading "X:" names a drive, which maps onto a host folder
// (Z: is "/", as under Wine; others come from PlatMapDrive). errno values become the Win32 error
// numbers that the Win32 backend reports for the same situations; where POSIX is more permissive
// than Win32 (opening a folder as a file, truncating or deleting a read-only file) the backend
// refuses as Win32 does. Messages, progress windows, the abort key and the tick count are
// stand-ins that tests drive (seam_faults.h).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_calendar.h"
#include "platform/platform.h"
#include "platform/seam_faults.h"
#include "platform/seam_hooks.h"

namespace {

struct TDrive {
  std::string Folder;  // host folder without a trailing "/"; "" for the root
  bool Confined;       // no symbolic link below Folder is followed (PlatMapConfinedDrive)
};

// Never destroyed, so that paths still map while other static objects clean up at exit.
std::map<char, TDrive>& Drives() {
  static std::map<char, TDrive>* drives = new std::map<char, TDrive>{{'z', TDrive{"", false}}};
  return *drives;
}

bool AnyConfinedDrive() {
  for (const auto& [letter, drive] : Drives())
    if (drive.Confined) return true;
  return false;
}

bool MapPath(const char* path, std::string* out) {
  std::string& p = *out;
  p.clear();
  const char* rest = path;
  if (path[0] != '\0' && path[1] == ':') {
    char letter = static_cast<char>(path[0] | 0x20);
    auto it = Drives().find(letter);
    if (it == Drives().end()) return false;
    p.reserve(it->second.Folder.size() + 1 + std::strlen(path));
    p = it->second.Folder;
    rest = path + 2;
    if (*rest != '\\' && *rest != '/') p += '/';  // "C:x" is taken relative to the drive's root
  }
  // Copied whole, then each separator '\\' found (by memchr) turned to '/'.
  const size_t restStart = p.size();
  const size_t restLength = std::strlen(rest);
  p.append(rest, restLength);
  char* at = p.data() + restStart;
  char* const end = at + restLength;
  while ((at = static_cast<char*>(std::memchr(at, '\\', static_cast<size_t>(end - at)))) != nullptr) *at++ = '/';
  if (p.empty() && rest != path) p = "/";
  return true;
}

bool ParentExists(const std::string& hostPath) {
  std::string parent = hostPath;
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  size_t cut = parent.rfind('/');
  if (cut == std::string::npos) return true;  // relative to the current directory
  parent.resize(cut == 0 ? 1 : cut);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The single-byte path functions of Win32 refuse a name of more than this many characters with
// 206 before they look at the file system.
constexpr size_t MaxPathChars = 260;

// The host path of a Win32-style path for any operation: 206 when it is too long, 3 when its
// drive is not mapped.
uint32_t HostPath(const char* path, std::string* out) {
  if (std::strlen(path) > MaxPathChars) return ErrFilenameTooLong;
  return MapPath(path, out) ? PlatOk : ErrPathNotFound;
}

// The same for opening, creating and erasing a file: an empty name fails with 3, and a name that
// ends in a separator names no file (5 when it is a folder, 123 otherwise), as on Win32.
uint32_t HostFilePath(const char* path, std::string* out) {
  if (uint32_t status = HostPath(path, out)) return status;
  if (out->empty()) return ErrPathNotFound;
  if (out->back() == '/') {
    struct stat st;
    if (stat(out->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ErrAccessDenied;
    return ParentExists(*out) ? ErrInvalidName : ErrPathNotFound;
  }
  return PlatOk;
}

// Where a path lies below a confined drive's folder: the path made absolute and the length of the
// folder's part of it. False when it lies below none.
bool BelowConfinedFolder(const std::string& hostPath, std::string* absolute, size_t* rootLength) {
  if (!AnyConfinedDrive()) return false;
  if (!hostPath.empty() && hostPath[0] == '/') {
    *absolute = hostPath;
  } else {
    char current[4096];
    if (!getcwd(current, sizeof current)) return false;
    *absolute = std::string(current) + "/" + hostPath;
  }
  for (const auto& [letter, drive] : Drives()) {
    const std::string& root = drive.Folder;
    if (!drive.Confined || absolute->compare(0, root.size(), root) != 0) continue;
    if (absolute->size() == root.size() || (*absolute)[root.size()] == '/') {
      *rootLength = root.size();
      return true;
    }
  }
  return false;
}

// Folders below a confined drive's folder each of whose components, from that folder down, was
// found to be a real folder. A walk to a name directly inside one looks at that name alone. No
// operation of the seam puts a link where a folder stands, so what was found stays true. Kept to a
// bounded number; past it the set starts afresh.
constexpr size_t MaxVerifiedFolders = 4096;

// Looked up by a part of a path, without making a string of it.
struct TFolderHash {
  using is_transparent = void;
  size_t operator()(std::string_view folder) const { return std::hash<std::string_view>{}(folder); }
};
using TFolderSet = std::unordered_set<std::string, TFolderHash, std::equal_to<>>;

TFolderSet& VerifiedFolders() {
  static auto* folders = new TFolderSet;
  return *folders;
}

void NoteVerified(std::string_view folder) {
  if (VerifiedFolders().size() >= MaxVerifiedFolders) VerifiedFolders().clear();
  VerifiedFolders().emplace(folder);
}

// What a path below a confined folder meets: 5 when a symbolic link stands in the place of a
// folder on the way; otherwise 0, with *last telling what stands at the path's own name (false in
// *exists when nothing does, when a folder on the way is missing, or without lookAtName).
uint32_t WalkConfined(const std::string& absolute, size_t rootLength, struct stat* last, bool* exists,
                      bool lookAtName = true) {
  *exists = false;
  const size_t lastChar = absolute.find_last_not_of('/');
  if (lastChar == std::string::npos || lastChar < rootLength) return PlatOk;  // the folder itself
  const size_t nameStart = absolute.rfind('/', lastChar) + 1;
  const size_t parentEnd = absolute.find_last_not_of('/', nameStart - 1) + 1;
  const std::string_view parent(absolute.data(), parentEnd);
  const bool verified = VerifiedFolders().find(parent) != VerifiedFolders().end();
  size_t at = verified ? nameStart : rootLength;
  bool allFolders = true;
  while (at < absolute.size()) {
    while (at < absolute.size() && absolute[at] == '/') ++at;
    if (at == absolute.size()) break;
    size_t end = absolute.find('/', at);
    if (end == std::string::npos) end = absolute.size();
    size_t next = end;
    while (next < absolute.size() && absolute[next] == '/') ++next;
    const bool atName = next == absolute.size();
    if (atName && allFolders && !verified) NoteVerified(parent);
    if (atName && !lookAtName) return PlatOk;
    struct stat st;
    if (lstat(absolute.substr(0, end).c_str(), &st) != 0) return PlatOk;
    if (atName) {
      *last = st;
      *exists = true;
      return PlatOk;
    }
    if (S_ISLNK(st.st_mode)) return ErrAccessDenied;
    allFolders = allFolders && S_ISDIR(st.st_mode);
    at = next;
  }
  return PlatOk;
}

// Descriptors of folders below a confined drive's folder that files were made in lately, each
// under the folder's absolute host path as WalkConfined splits it off a file's path. A file is
// made relative to its folder's descriptor: the system then looks up one name instead of every
// component of the path, and the file lands in the folder that was opened, whatever is put at the
// folder's path afterwards. Each descriptor is opened one component at a time from the drive's
// folder without following a link, so it is the folder that the walk checked or none. Whatever
// the seam does to folders itself (removing or renaming one, mapping a drive) lets them all go,
// and making one lets go of those at its path or below it; a folder removed by other means is
// found when a create in it fails, and let go then.
//
// Opening a folder costs a call per component below the drive's folder (whose own descriptor is
// held too), which only pays when more files follow in it. A folder is held at a create that
// finds it not held when one of the last RecentMisses files made by path went into it: entries
// of one folder one after the other, or a few dozen folders in turn, are then served from the
// second file on, while the files of an archive that visits many folders at random are made by
// path as before, without a folder opened for each. A few dozen folders are held; when all places
// are taken, a new folder takes one chosen at random, which keeps some of them for folders
// visited in a cycle longer than the places.
constexpr size_t MaxHeldFolders = 64;
constexpr size_t RecentMisses = 64;

struct THeldFolder {
  std::string Folder;
  size_t Hash = 0;  // of Folder, compared first
  int Fd = -1;
};

struct THeldFolders {
  THeldFolder Places[MaxHeldFolders];
  size_t Count = 0;        // Places[0, Count) are taken
  uint32_t Choice = 2463534242u;  // xorshift state for the place a new folder takes
  size_t Missed[RecentMisses] = {};  // hashes of the folders of the last files made by path
  size_t NextMiss = 0;               // where the next one is written, round the ring
  std::string Root;                  // the drive's folder that RootFd is open on
  int RootFd = -1;
};

THeldFolders& HeldFolders() {
  static auto* held = new THeldFolders;
  return *held;
}

void ReleaseHeldFolders() {
  THeldFolders& held = HeldFolders();
  for (size_t i = 0; i < held.Count; ++i) {
    close(held.Places[i].Fd);
    held.Places[i].Fd = -1;
    held.Places[i].Folder.clear();
  }
  held.Count = 0;
  if (held.RootFd >= 0) close(held.RootFd);
  held.RootFd = -1;
  held.Root.clear();
}

// Lets go of the folder in place i, moving the last taken place into it.
void ReleaseHeldFolder(size_t i) {
  THeldFolders& held = HeldFolders();
  close(held.Places[i].Fd);
  --held.Count;
  if (i != held.Count) {
    held.Places[i].Fd = held.Places[held.Count].Fd;
    held.Places[i].Hash = held.Places[held.Count].Hash;
    held.Places[i].Folder.swap(held.Places[held.Count].Folder);
  }
  held.Places[held.Count].Fd = -1;
  held.Places[held.Count].Folder.clear();
}

// Lets go of the folders at folder's path or below it: a folder made there means that what they
// were opened by is no longer there.
void ReleaseHeldFoldersAt(std::string_view folder) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  const auto atOrBelow = [folder](const std::string& f) {
    return f.compare(0, folder.size(), folder) == 0 && (f.size() == folder.size() || f[folder.size()] == '/');
  };
  THeldFolders& held = HeldFolders();
  if (folder.empty() || (held.RootFd >= 0 && atOrBelow(held.Root))) return ReleaseHeldFolders();
  for (size_t i = held.Count; i-- > 0;)
    if (atOrBelow(held.Places[i].Folder)) ReleaseHeldFolder(i);
}

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

// Hands each component of path from character at on (the separators between them skipped) to
// take, until take returns false; false then, else true.
template <class TTake>
bool EachComponent(std::string_view path, size_t at, TTake take) {
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    if (at == path.size()) break;
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (!take(path.substr(at, end - at))) return false;
    at = end;
  }
  return true;
}

// True for a folder's path of which no component below the drive's folder is "." or "..", which
// would make the path name another folder than its components opened one at a time do.
bool PlainFolderBelow(std::string_view folder, size_t rootLength) {
  return EachComponent(folder, rootLength, [](std::string_view name) { return !IsDotName(name); });
}

#if defined(O_PATH)
constexpr int FolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no read permission
#else
constexpr int FolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens folder (the drive's folder's rootLength characters, then plain components) one component
// at a time from the held descriptor of the drive's folder; a link in the place of a component
// fails with ENOTDIR or ELOOP, as a file there does with ENOTDIR. -1 with errno on failure.
int OpenFolderBelow(std::string_view folder, size_t rootLength) {
  THeldFolders& held = HeldFolders();
  const std::string_view root = folder.substr(0, rootLength);
  if (held.RootFd < 0 || held.Root != root) {
    if (held.RootFd >= 0) close(held.RootFd);
    held.Root.assign(root);
    held.RootFd = open(rootLength == 0 ? "/" : held.Root.c_str(), FolderOpenFlags);
    if (held.RootFd < 0) return -1;
  }
  int fd = held.RootFd;
  std::string component;
  EachComponent(folder, rootLength, [&](std::string_view name) {
    component.assign(name);
    const int next = openat(fd, component.c_str(), FolderOpenFlags | O_NOFOLLOW);
    const int failure = errno;
    if (fd != held.RootFd) close(fd);
    fd = next;
    errno = failure;
    return fd >= 0;
  });
  // The drive's folder itself is held as a folder of its own.
  return fd == held.RootFd ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
}

// The descriptor of folder when it is held, with *place telling where; -1 otherwise.
int FindHeldFolder(std::string_view folder, size_t hash, size_t* place) {
  THeldFolders& held = HeldFolders();
  for (size_t i = 0; i < held.Count; ++i) {
    const THeldFolder& f = held.Places[i];
    if (f.Hash != hash || f.Folder != folder) continue;
    *place = i;
    return f.Fd;
  }
  return -1;
}

// Whether one of the last RecentMisses files made by path went into the folder of hash.
bool MadeByPathLately(size_t hash) {
  for (size_t missed : HeldFolders().Missed)
    if (missed == hash) return true;
  return false;
}

void NoteMadeByPath(size_t hash) {
  THeldFolders& held = HeldFolders();
  held.Missed[held.NextMiss] = hash;
  held.NextMiss = (held.NextMiss + 1) % RecentMisses;
}

// Opens folder and holds it; *place receives where. -1 with errno when it cannot be opened.
int HoldFolder(std::string_view folder, size_t hash, size_t rootLength, size_t* place) {
  THeldFolders& held = HeldFolders();
  const int fd = OpenFolderBelow(folder, rootLength);
  if (fd < 0) return -1;
  size_t i = held.Count;
  if (i < MaxHeldFolders) {
    ++held.Count;
  } else {
    held.Choice ^= held.Choice << 13;
    held.Choice ^= held.Choice >> 17;
    held.Choice ^= held.Choice << 5;
    i = held.Choice % MaxHeldFolders;
    close(held.Places[i].Fd);
  }
  held.Places[i].Fd = fd;
  held.Places[i].Hash = hash;
  held.Places[i].Folder.assign(folder);
  *place = i;
  return fd;
}

// True when an open failed for want of descriptors and held folders were let go, so that trying
// again may succeed: the held folders never make an open fail that would succeed without them.
bool ReleasedHeldFoldersFor(int failure) {
  if ((failure != EMFILE && failure != ENFILE) || (HeldFolders().Count == 0 && HeldFolders().RootFd < 0))
    return false;
  ReleaseHeldFolders();
  return true;
}

void ForgetVerified(std::string_view folder) {
  const auto it = VerifiedFolders().find(folder);
  if (it != VerifiedFolders().end()) VerifiedFolders().erase(it);
}

// What an operation on a host path meets below a confined folder (see WalkConfined); nothing,
// with *exists false, for a path below none (*below false then). *absolute receives the path made
// absolute.
uint32_t LookConfined(const std::string& hostPath, std::string* absolute, struct stat* last, bool* exists,
                      bool* below = nullptr) {
  *exists = false;
  size_t rootLength = 0;
  const bool confined = BelowConfinedFolder(hostPath, absolute, &rootLength);
  if (below) *below = confined;
  if (!confined) return PlatOk;
  return WalkConfined(*absolute, rootLength, last, exists);
}

// The confinement check of an operation on a host path: 5 when a link stands in the way; with
// linkAtName also when the name itself is a link (an operation that would follow it).
uint32_t CheckConfined(const std::string& hostPath, bool linkAtName) {
  std::string absolute;
  struct stat st;
  bool exists = false;
  if (uint32_t status = LookConfined(hostPath, &absolute, &st, &exists)) return status;
  return linkAtName && exists && S_ISLNK(st.st_mode) ? ErrAccessDenied : PlatOk;
}

uint32_t FromErrno(int e, const std::string& hostPath) {
  switch (e) {
    case 0: return PlatOk;
    case ENOENT: return ParentExists(hostPath) ? ErrFileNotFound : ErrPathNotFound;
    case ENOTDIR: return ErrPathNotFound;
    case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: return ErrAccessDenied;
    case ENOTEMPTY: return ErrDirNotEmpty;
    case EMFILE: case ENFILE: return ErrTooManyOpenFiles;
    case EBADF: return ErrInvalidHandle;
    case ENOMEM: return ErrNotEnoughMemory;
    case ENOSPC: case EDQUOT: return ErrDiskFull;
    case EEXIST: return ErrAlreadyExists;
    case ENAMETOOLONG: return ErrFilenameTooLong;
    case EINVAL: return ErrInvalidParameter;
    default: return ErrGenFailure;
  }
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

int Fd(TPlatFile file) { return static_cast<int>(file); }

// The files this process holds open, by descriptor. Win32 opens them without delete sharing, so
// that erasing an open file fails there; the POSIX backend refuses such an erase in the same way.
struct TFileId {
  dev_t Device;
  ino_t Inode;
  // False for a file that PlatCreate made anew, which no other open can be: its id is asked for
  // only when an erase needs it.
  bool Known = true;
};

// The records kept per descriptor (OpenIds, ReadAheads) keep the node of the last one erased and
// take it for the next one made, so that a file opened and closed per entry allocates no node.
template <class TMap>
typename TMap::node_type& SpareNode() {
  static auto* spare = new typename TMap::node_type;
  return *spare;
}

// map[fd], a record made afresh through the spare node when there is none.
template <class TMap>
typename TMap::mapped_type& RecordOf(TMap& map, int fd) {
  const auto it = map.find(fd);
  if (it != map.end()) return it->second;
  typename TMap::node_type& spare = SpareNode<TMap>();
  if (!spare) return map[fd];
  spare.key() = fd;
  spare.mapped() = typename TMap::mapped_type{};
  return map.insert(std::move(spare)).position->second;
}

template <class TMap>
void EraseRecord(TMap& map, typename TMap::iterator it) {
  typename TMap::node_type& spare = SpareNode<TMap>();
  if (spare)
    map.erase(it);
  else
    spare = map.extract(it);
}

std::map<int, TFileId>& OpenIds() {
  static std::map<int, TFileId> ids;
  return ids;
}

// known: the descriptor's status when the caller has it already, so that it is not asked twice.
void NoteOpened(int fd, const struct stat* known = nullptr) {
  struct stat st;
  if (known)
    RecordOf(OpenIds(), fd) = {known->st_dev, known->st_ino};
  else if (fstat(fd, &st) == 0)
    RecordOf(OpenIds(), fd) = {st.st_dev, st.st_ino};
  SeamNoteOpen(1);
}

bool IsOpen(const struct stat& st) {
  for (auto& [fd, id] : OpenIds()) {
    struct stat own;
    if (!id.Known && fstat(fd, &own) == 0) id = TFileId{own.st_dev, own.st_ino};
    if (id.Known && id.Device == st.st_dev && id.Inode == st.st_ino) return true;
  }
  return false;
}

std::deque<std::function<void()>>& Queue() {
  static std::deque<std::function<void()>> queue;
  return queue;
}

std::map<uint16_t, std::function<void(int32_t, uint16_t*)>>& Windows() {
  static std::map<uint16_t, std::function<void(int32_t, uint16_t*)>> windows;
  return windows;
}

}  // namespace

void PlatMapDrive(char letter, const char* hostFolder) {
  std::string folder = hostFolder;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  Drives()[static_cast<char>(letter | 0x20)] = TDrive{folder, false};
  ReleaseHeldFolders();
}

uint32_t PlatMapConfinedDrive(char letter, const char* hostFolder) {
  std::string folder = hostFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return ErrPathNotFound;
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    // A file in the way is reported by the stat below.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST && errno != ENOTDIR) return FromErrno(errno, part);
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return errno == ENOTDIR ? ErrDirectoryName : FromErrno(errno, folder);
  if (!S_ISDIR(st.st_mode)) return ErrDirectoryName;
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) return FromErrno(errno, folder);
  std::string resolved = real;
  std::free(real);
  while (!resolved.empty() && resolved.back() == '/') resolved.pop_back();
  Drives()[static_cast<char>(letter | 0x20)] = TDrive{resolved, true};
  VerifiedFolders().clear();
  ReleaseHeldFolders();
  return PlatOk;
}

bool PlatHostPath(const char* path, char* buffer, size_t size) {
  std::string p;
  if (!MapPath(path, &p) || p.size() + 1 > size) return false;
  std::memcpy(buffer, p.c_str(), p.size() + 1);
  return true;
}

namespace {

// Read-ahead for files opened for reading: the engine asks for its input in 2048-byte blocks and
// reads an entry's 30-byte local header before its data, and one system call per block costs more
// than the decoding of data that barely compresses. Reads are served from a buffer filled by one
// call; callers see the same bytes, counts and statuses, and every PlatRead still passes the fault
// injection and the read log. Only files this process cannot write through are buffered.
//
// The first read-ahead after opening or after a seek out of the buffer takes 4 KiB, or what
// PlatExpectReads announced (an entry's header, name and data), and each further one twice the one
// before, up to 64 KiB: a small entry then costs one read, and a large one reads at most twice
// what it needs before the reads reach full size. A read that asks for at least the next
// read-ahead's size, or for 16 KiB, goes straight to the file. A seek to a position the buffer
// holds (from a local header to its entry's data) keeps the buffer.
//
// A regular file is read with pread at a position kept here, so that a seek (two per entry: to
// the local header and past it) costs no system call. A seek that lands at the end of what was
// read ahead (the next entry's header, right after the last one's data) keeps the size the
// read-ahead has reached, so that entries read one after the other cost a read per 64 KiB and not
// one each.
constexpr size_t ReadAheadSize = 65536;
constexpr size_t FirstReadAheadSize = 4096;
constexpr size_t StraightReadSize = 16384;
// What a read-ahead that reads on from the end of the last one keeps of it: the engine's last
// input block of an entry reaches past the entry's data, so the next entry's header lies up to a
// block before the end of what was read.
constexpr size_t KeptBehindSize = 4096;

struct TReadAhead {
  std::unique_ptr<uint8_t[]> Data;  // ReadAheadSize + KeptBehindSize bytes, allocated at the first read-ahead
  size_t Pos = 0;
  size_t Len = 0;
  // Regular files: the file offset of Data[0] while Len is not 0. Pos may equal Len with the file
  // position elsewhere (a file taken from TKeptFile starts at 0): what Data holds is then handed
  // out only after a seek into it.
  off_t DataStart = 0;
  size_t Next = FirstReadAheadSize;  // the size of the next read-ahead
  // Regular files: Offset is the file position of the next byte handed out, and the descriptor's
  // own position is not used. Other files are read and seeked through the descriptor.
  bool Positioned = false;
  off_t Offset = 0;
  // Set once the process opened the same file for writing: every read goes to the file.
  bool Unbuffered = false;
  // The host path it was opened by (regular files only), under which its descriptor is kept when
  // it is closed (see TKeptFile).
  std::string HostPath;
};

// The buffer of a closed file's read-ahead, kept for the next file that reads ahead: opening and
// closing a file per entry then allocates none. What it holds is never handed out again (a record
// starts empty).
std::unique_ptr<uint8_t[]>& SpareReadAheadBuffer() {
  static auto* spare = new std::unique_ptr<uint8_t[]>;
  return *spare;
}

std::map<int, TReadAhead>& ReadAheads() {
  static auto* readAheads = new std::map<int, TReadAhead>;
  return *readAheads;
}

ssize_t ReadAt(int fd, TReadAhead& ahead, uint8_t* buffer, size_t count) {
  if (!ahead.Positioned) return read(fd, buffer, count);
  ssize_t r = pread(fd, buffer, count, ahead.Offset);
  if (r > 0) ahead.Offset += r;
  return r;
}

// read(2) with the read-ahead in between; asked is the size of the whole PlatRead that count is
// the rest of.
ssize_t ReadThrough(int fd, uint8_t* buffer, size_t count, size_t asked) {
  auto it = ReadAheads().find(fd);
  if (it == ReadAheads().end()) return read(fd, buffer, count);
  TReadAhead& ahead = it->second;
  if (ahead.Pos == ahead.Len) {
    // A large read (the stored copy's 32 KiB) goes to the file, also for the rest that the buffer
    // did not hold: copying it through the buffer would cost more than the call it could save.
    if (count >= ahead.Next || asked >= StraightReadSize || ahead.Unbuffered) return ReadAt(fd, ahead, buffer, count);
    if (!ahead.Data) {
      ahead.Data = std::move(SpareReadAheadBuffer());
      if (!ahead.Data) ahead.Data = std::make_unique_for_overwrite<uint8_t[]>(ReadAheadSize + KeptBehindSize);
    }
    // Reading on from the end of the buffer, its last bytes stay in front of the new ones.
    size_t behind = 0;
    if (ahead.Positioned && ahead.Len != 0 && ahead.Offset == ahead.DataStart + static_cast<off_t>(ahead.Len)) {
      behind = ahead.Len < KeptBehindSize ? ahead.Len : KeptBehindSize;
      std::memmove(ahead.Data.get(), ahead.Data.get() + ahead.Len - behind, behind);
    }
    ahead.Pos = ahead.Len = behind;
    ahead.DataStart = ahead.Offset - static_cast<off_t>(behind);
    ssize_t r = ReadAt(fd, ahead, ahead.Data.get() + behind, ahead.Next);
    ahead.Next = ahead.Next * 2 < ReadAheadSize ? ahead.Next * 2 : ReadAheadSize;
    if (r <= 0) return r;
    // Offset counts what is handed out, not what was read ahead.
    if (ahead.Positioned) ahead.Offset -= r;
    ahead.Len += static_cast<size_t>(r);
  }
  size_t n = ahead.Len - ahead.Pos < count ? ahead.Len - ahead.Pos : count;
  std::memcpy(buffer, ahead.Data.get() + ahead.Pos, n);
  ahead.Pos += n;
  ahead.Offset += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

// True when a file that this process holds open for reading is the file of st. Win32 opens such a
// file with write sharing, so that a create over it would empty it under its reader (an archive
// extracted over itself); PlatCreate refuses that create, as it would be refused without write
// sharing. A descriptor kept after its close (TKeptFile) is a closed file here, as for an erase.
bool OpenForReading(const struct stat& st) {
  for (const auto& [fd, ahead] : ReadAheads()) {
    const auto id = OpenIds().find(fd);
    if (id != OpenIds().end() && id->second.Known && id->second.Device == st.st_dev && id->second.Inode == st.st_ino)
      return true;
  }
  return false;
}

// Moves a buffered file to offset: within the bytes read ahead the buffer is kept; elsewhere it is
// dropped and the read-ahead starts small again. False when the file is read through its
// descriptor, whose own position the caller then sets.
bool SeekReadAhead(TReadAhead& ahead, int64_t offset) {
  if (ahead.Positioned) {
    const off_t bufferStart = ahead.DataStart;
    const off_t target = static_cast<off_t>(offset);
    if (ahead.Len != 0 && target >= bufferStart && target <= bufferStart + static_cast<off_t>(ahead.Len)) {
      ahead.Pos = static_cast<size_t>(target - bufferStart);
      ahead.Offset = target;
      return true;
    }
  }
  ahead.Pos = ahead.Len = 0;
  ahead.Next = FirstReadAheadSize;
  if (!ahead.Positioned) return false;
  ahead.Offset = static_cast<off_t>(offset);
  return true;
}

// A regular file closed after reading keeps its descriptor here, with what it read ahead, so
// that opening the same path string again (the archive, once for every entry) costs no system call
// and the next entry's bytes, read ahead with the last one's, are not read again. The kept
// descriptor is trusted for as long as the process holds it, without a look at what the path
// names now: a run reads every entry at offsets taken from the directory of the file it opened,
// so reading them from another file put at the path meanwhile would only give wrong bytes. What
// this process does itself to the file or its name drops it: an erase, a rename, a folder
// removed or a change of the current folder (for a relative path), and a create or a write
// through a descriptor of the same file (PlatCreate, PlatOpenRead). The seam counts it closed: it
// is no open file for an erase, and SeamOpenFiles does not count it.
struct TKeptFile {
  int Fd = -1;
  std::string HostPath;
  TFileId Id{};
  TReadAhead Ahead;  // the read-ahead as the close left it (Data, DataStart, Len and Next)
};

TKeptFile& KeptFile() {
  static auto* kept = new TKeptFile;
  return *kept;
}

void DropKeptFile() {
  TKeptFile& kept = KeptFile();
  if (kept.Fd < 0) return;
  close(kept.Fd);
  kept.Fd = -1;
  kept.HostPath.clear();
  if (kept.Ahead.Data && !SpareReadAheadBuffer()) SpareReadAheadBuffer() = std::move(kept.Ahead.Data);
  kept.Ahead = TReadAhead{};
}

// A relative path names another file once the current folder changed.
void DropKeptFileOfRelativePath() {
  const TKeptFile& kept = KeptFile();
  if (kept.Fd >= 0 && kept.HostPath[0] != '/') DropKeptFile();
}

// Called before the file of st is truncated or written through a descriptor of its own.
void DropKeptFileOf(const struct stat& st) {
  const TKeptFile& kept = KeptFile();
  if (kept.Fd >= 0 && kept.Id.Device == st.st_dev && kept.Id.Inode == st.st_ino) DropKeptFile();
}

// True when a descriptor that this process writes through (any open file that does not read
// ahead: PlatCreate's) is the file of st.
bool OpenForWriting(const struct stat& st) {
  for (auto& [fd, id] : OpenIds()) {
    if (ReadAheads().count(fd) != 0) continue;
    struct stat own;
    if (!id.Known && fstat(fd, &own) == 0) id = TFileId{own.st_dev, own.st_ino};
    if (id.Known && id.Device == st.st_dev && id.Inode == st.st_ino) return true;
  }
  return false;
}

}  // namespace

void PlatForgetKeptFile() { DropKeptFile(); }

uint32_t PlatOpenRead(const char* path, TPlatFile* file) {
  *file = InvalidPlatFile;
  if (TSeamFault fault = SeamFault(TSeamOp::OpenRead)) return fault.Status;
  std::string p;
  if (uint32_t bad = HostFilePath(path, &p)) return bad;
  TKeptFile& kept = KeptFile();
  if (kept.Fd >= 0 && kept.HostPath == p) {
    // Taken as it was left, at position 0, with the status it was opened with.
    const int fd = kept.Fd;
    kept.Fd = -1;
    *file = fd;
    RecordOf(OpenIds(), fd) = kept.Id;
    SeamNoteOpen(1);
    TReadAhead& ahead = RecordOf(ReadAheads(), fd);
    ahead = std::move(kept.Ahead);
    kept.Ahead = TReadAhead{};
    ahead.Pos = ahead.Len;
    ahead.Offset = 0;
    ahead.HostPath.swap(kept.HostPath);
    return PlatOk;
  }
  DropKeptFile();
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && ReleasedHeldFoldersFor(errno)) fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno, p);
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    close(fd);
    return ErrAccessDenied;
  }
  *file = fd;
  // Before the record below, which makes it a file that reads ahead.
  const bool written = known && OpenForWriting(st);
  NoteOpened(fd, known ? &st : nullptr);
  TReadAhead& ahead = RecordOf(ReadAheads(), fd);
  ahead = TReadAhead{};
  ahead.Positioned = known && S_ISREG(st.st_mode);
  ahead.Unbuffered = written;
  if (ahead.Positioned) ahead.HostPath = std::move(p);
  return PlatOk;
}

namespace {

// The output an interrupt removes (PlatWatchInterrupts): its absolute host path, valid while
// OutputPending is set. Written only with OutputPending clear, so the handler never reads a path
// half made.
volatile sig_atomic_t WatchingInterrupts = 0;
volatile sig_atomic_t OutputPending = 0;
char PendingOutput[4096];

void NotePendingOutput(const std::string& hostPath) {
  if (!WatchingInterrupts) return;
  OutputPending = 0;
  std::string relative;
  const std::string* absolute = &hostPath;
  if (hostPath.empty() || hostPath[0] != '/') {
    char current[4096];
    if (!getcwd(current, sizeof current)) return;
    relative = std::string(current) + "/" + hostPath;
    absolute = &relative;
  }
  if (absolute->size() >= sizeof PendingOutput) return;
  std::memcpy(PendingOutput, absolute->c_str(), absolute->size() + 1);
  OutputPending = 1;
}

void OnInterrupt(int signalNumber) {
  if (OutputPending) unlink(PendingOutput);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

void PlatWatchInterrupts() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signalNumber, &action, nullptr);
  WatchingInterrupts = 1;
}

bool PlatInterrupted() { return SeamInterruptOverride(); }

void PlatOutputSettled() { OutputPending = 0; }

namespace {

// The file that PlatCreate opened last, by descriptor and host path while it is open, and by host
// path alone once it was closed, until the next operation of the seam on a path (ClosedPath empty
// then). PlatCreate hands out no file without its owner's write permission, so right after such
// a file was closed, making it writable (the attributes an extracted entry mostly gets) has
// nothing to change and needs no look at the file.
struct TLastOutput {
  int Fd = -1;
  std::string HostPath;
  std::string ClosedPath;
};

TLastOutput& LastOutput() {
  static auto* last = new TLastOutput;
  return *last;
}

// Every operation of the seam on a path but PlatCreate's own open calls this first.
void ForgetClosedOutput() { LastOutput().ClosedPath.clear(); }

// The mode of a file that open makes with 0666: what the process's file mode creation mask leaves
// of it. The mask is read once; nothing in this process changes it.
mode_t NewFileMode() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return static_cast<mode_t>(0666 & ~mask);
}

// The part of OpenToCreate below a confined folder: the folders on the way are checked, and a new
// name is made exclusively, which can follow no link, relative to the descriptor of its folder
// (HeldFolders) when the folder can be opened so, else by its path. -1 with *status when the
// check refuses, -1 with errno (*status 0) when the open fails. mayRetry: a held folder that was
// removed by other means may be let go and the whole done once more.
int CreateBelowConfined(const std::string& hostPath, const std::string& absolute, size_t rootLength, uint32_t* status,
                        bool* fresh, bool mayRetry) {
  struct stat st;
  bool exists = false;
  const size_t nameStart = absolute.rfind('/') + 1;
  const std::string_view parent(absolute.data(), absolute.find_last_not_of('/', nameStart - 1) + 1);
  const char* const name = absolute.c_str() + nameStart;
  // A name that a held folder can serve lies below the drive's folder and is no "." or "..".
  const bool servable = nameStart > rootLength && !IsDotName(name);
  const size_t hash = servable ? std::hash<std::string_view>{}(parent) : 0;
  size_t place = 0;
  // A held folder was opened by a walk that follows no link, which makes the walk's look at the
  // folders on the way needless.
  int folderFd = servable ? FindHeldFolder(parent, hash, &place) : -1;
  bool lately = false;
  if (folderFd < 0) {
    if ((*status = WalkConfined(absolute, rootLength, &st, &exists, false)) != PlatOk) return -1;
    lately = servable && MadeByPathLately(hash);
    if (lately && PlainFolderBelow(parent, rootLength)) {
      folderFd = HoldFolder(parent, hash, rootLength, &place);
      const int failure = errno;
      // A missing folder is the ordinary case before the folders are made, and the open by path
      // reports it. A link or a file met in the place of a folder found to be one before was put
      // there by other means: the walk looks again and refuses a link.
      if (folderFd < 0 && !ReleasedHeldFoldersFor(failure) && failure != ENOENT) {
        ForgetVerified(parent);
        if ((*status = WalkConfined(absolute, rootLength, &st, &exists, false)) != PlatOk) return -1;
      }
    }
  }
  constexpr int NewFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = folderFd >= 0 ? openat(folderFd, name, NewFlags, 0666) : open(hostPath.c_str(), NewFlags, 0666);
  if (fd < 0 && folderFd >= 0 && errno == ENOENT && mayRetry) {
    ReleaseHeldFolder(place);
    ForgetVerified(parent);
    return CreateBelowConfined(hostPath, absolute, rootLength, status, fresh, false);
  }
  if (fd < 0 && ReleasedHeldFoldersFor(errno)) {
    folderFd = -1;
    fd = open(hostPath.c_str(), NewFlags, 0666);
  }
  *fresh = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    if (folderFd >= 0)
      exists = fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    else if ((*status = WalkConfined(absolute, rootLength, &st, &exists)) != PlatOk)
      return -1;
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
        (folderFd >= 0 ? unlinkat(folderFd, name, 0) : unlink(absolute.c_str())) != 0) {
      *status = ErrAccessDenied;
      return -1;
    }
    constexpr int ExistingFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    fd = folderFd >= 0 ? openat(folderFd, name, ExistingFlags, 0666) : open(hostPath.c_str(), ExistingFlags, 0666);
  }
  if (fd >= 0 && folderFd < 0 && servable && !lately) NoteMadeByPath(hash);
  return fd;
}

// Opens the file of PlatCreate, not yet truncated; -1 with *status when it cannot be. Below a
// confined folder (CreateBelowConfined) the folders on the way are checked first and a new name is
// made exclusively. At a name that exists, anything but a regular file or a folder (a link, FIFO,
// device or socket) is removed and replaced, so that it is never written through or waited on;
// O_NOFOLLOW refuses a link put there after the look. *fresh tells whether the open made the file
// (the exclusive open below a confined folder).
int OpenToCreate(const std::string& hostPath, uint32_t* status, bool* fresh) {
  std::string absolute;
  size_t rootLength = 0;
  int fd = -1;
  *fresh = false;
  *status = PlatOk;
  if (!BelowConfinedFolder(hostPath, &absolute, &rootLength)) {
    fd = open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && ReleasedHeldFoldersFor(errno)) fd = open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } else {
    fd = CreateBelowConfined(hostPath, absolute, rootLength, status, fresh, true);
    if (fd < 0 && *status != PlatOk) return -1;
  }
  if (fd < 0) *status = FromErrno(errno, hostPath);
  return fd;
}

}  // namespace

uint32_t PlatCreate(const char* path, TPlatFile* file) {
  *file = InvalidPlatFile;
  if (TSeamFault fault = SeamFault(TSeamOp::Create)) return fault.Status;
  if (SeamIsSinkPath(path)) {
    *file = SinkPlatFile;
    SeamNoteOpen(1);
    return PlatOk;
  }
  ForgetClosedOutput();
  std::string p;
  if (uint32_t bad = HostFilePath(path, &p)) return bad;
  // Opened without truncation first: a read-only file (which root could open for writing) or a
  // folder is refused untouched, and a new file needs no further call.
  uint32_t refused = PlatOk;
  bool fresh = false;
  // A file made at the kept file's path is another file from now on.
  if (p == KeptFile().HostPath) DropKeptFile();
  int fd = OpenToCreate(p, &refused, &fresh);
  if (fd < 0) {
    // A read-only file open for reading is refused as open, so that no caller takes its read-only
    // attribute off to try again.
    struct stat st;
    if (refused == ErrAccessDenied && !ReadAheads().empty() && stat(p.c_str(), &st) == 0 && OpenForReading(st))
      return ErrSharingViolation;
    return refused;
  }
  bool known = false;
  if (fresh) {
    // Made by this open: an empty regular file that nothing else has open, with the mode that the
    // process's file mode creation mask leaves of 0666, so no status call is needed to know it.
    if (!(NewFileMode() & S_IWUSR)) {
      close(fd);
      return ErrAccessDenied;
    }
    RecordOf(OpenIds(), fd) = TFileId{0, 0, false};
    SeamNoteOpen(1);
  } else {
    struct stat st;
    known = fstat(fd, &st) == 0;
    if (known && OpenForReading(st)) {
      close(fd);
      return ErrSharingViolation;
    }
    if (known && (S_ISDIR(st.st_mode) || IsReadOnly(st))) {
      close(fd);
      return ErrAccessDenied;
    }
    if (known)
      DropKeptFileOf(st);
    else
      DropKeptFile();
    if ((!known || st.st_size != 0) && ftruncate(fd, 0) != 0) {
      uint32_t failed = FromErrno(errno, p);
      close(fd);
      return failed;
    }
    NoteOpened(fd, known ? &st : nullptr);
  }
  *file = fd;
  NotePendingOutput(p);
  if ((fresh || known) && p[0] == '/') {
    // Assigned in place: the strings keep their storage from one output to the next.
    TLastOutput& last = LastOutput();
    last.Fd = fd;
    last.HostPath = p;
    last.ClosedPath.clear();
  }
  return PlatOk;
}

uint32_t PlatSeek(TPlatFile file, int64_t offset) {
  if (TSeamFault fault = SeamFault(TSeamOp::Seek)) return fault.Status;
  if (offset < 0) return ErrNegativeSeek;
  if (file == SinkPlatFile) return PlatOk;
  auto ahead = ReadAheads().find(Fd(file));
  if (ahead != ReadAheads().end() && SeekReadAhead(ahead->second, offset)) return PlatOk;
  if (lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) < 0) return FromErrno(errno, "");
  return PlatOk;
}

uint32_t PlatRead(TPlatFile file, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  const TSeamFault fault = SeamFault(TSeamOp::Read);
  uint32_t status = fault.Status;
  uint32_t limit = fault.Limit(count);
  if (file == SinkPlatFile) limit = 0;
  uint32_t done = 0;
  while (done < limit) {
    ssize_t r = ReadThrough(Fd(file), static_cast<uint8_t*>(buffer) + done, limit - done, limit);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (!fault) status = FromErrno(errno, "");
      break;
    }
    if (r == 0) break;
    done += static_cast<uint32_t>(r);
  }
  *got = done;
  SeamNoteRead(count, done);
  return status;
}

void PlatExpectReads(TPlatFile file, uint32_t bytes) {
  auto ahead = ReadAheads().find(Fd(file));
  if (ahead == ReadAheads().end() || ahead->second.Pos != ahead->second.Len) return;
  // Too small a read-ahead would only cost more calls.
  constexpr uint32_t SmallestReadAhead = 512;
  const size_t wanted = bytes < SmallestReadAhead ? SmallestReadAhead : bytes < ReadAheadSize ? bytes : ReadAheadSize;
  // At the end of what was read ahead (reads going on one after the other) the size reached stays.
  if (ahead->second.Len != 0 && wanted < ahead->second.Next) return;
  ahead->second.Next = wanted;
}

uint32_t PlatWrite(TPlatFile file, const void* buffer, uint32_t count) {
  const TSeamFault fault = SeamFault(TSeamOp::Write);
  uint32_t status = fault.Status;
  uint32_t limit = fault.Limit(count);
  if (file == SinkPlatFile) return status == PlatOk && limit < count ? ErrShortWrite : status;
  uint32_t done = 0;
  while (done < limit) {
    ssize_t w = write(Fd(file), static_cast<const uint8_t*>(buffer) + done, limit - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (fault) return status;
      // A handle opened for reading only is refused as WriteFile refuses it.
      if (errno == EBADF && fcntl(Fd(file), F_GETFD) != -1) return ErrAccessDenied;
      return FromErrno(errno, "");
    }
    done += static_cast<uint32_t>(w);
  }
  if (status == PlatOk && done < count) return ErrShortWrite;
  return status;
}

uint32_t PlatClose(TPlatFile file) {
  const TSeamFault fault = SeamFault(TSeamOp::Close);
  if (file == InvalidPlatFile) return ErrInvalidHandle;
  if (file == SinkPlatFile) {
    SeamNoteOpen(-1);
    return fault ? fault.Status : PlatOk;
  }
  // An injected failure still releases the descriptor, as a failed CloseHandle leaves nothing to
  // close again; only the status differs.
  const int fd = Fd(file);
  auto ahead = ReadAheads().find(fd);
  auto id = OpenIds().find(fd);
  int r = 0;
  if (ahead != ReadAheads().end() && !ahead->second.HostPath.empty() && id != OpenIds().end()) {
    DropKeptFile();
    TKeptFile& kept = KeptFile();
    kept.Fd = fd;
    kept.HostPath = std::move(ahead->second.HostPath);
    kept.Id = id->second;
    kept.Ahead = std::move(ahead->second);
  } else {
    r = close(fd);
  }
  TLastOutput& last = LastOutput();
  if (fd == last.Fd) {
    last.Fd = -1;
    last.ClosedPath.swap(last.HostPath);
    last.HostPath.clear();
  }
  if (id != OpenIds().end()) EraseRecord(OpenIds(), id);
  if (ahead != ReadAheads().end()) {
    if (ahead->second.Data && !SpareReadAheadBuffer()) SpareReadAheadBuffer() = std::move(ahead->second.Data);
    EraseRecord(ReadAheads(), ahead);
  }
  SeamNoteOpen(-1);
  if (fault) return fault.Status;
  return r == 0 ? PlatOk : FromErrno(errno, "");
}

uint32_t PlatFileSize(TPlatFile file, uint64_t* size) {
  *size = 0;
  if (TSeamFault fault = SeamFault(TSeamOp::FileSize)) return fault.Status;
  if (file == SinkPlatFile) return PlatOk;
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return FromErrno(errno, "");
  *size = static_cast<uint64_t>(st.st_size);
  return PlatOk;
}

namespace {

bool DosToTm(uint32_t dosDateTime, struct tm* tm) {
  if (!dos_calendar::IsValid(dosDateTime)) return false;
  uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFFu;
  int year = static_cast<int>(date >> 9) + 1980, month = static_cast<int>((date >> 5) & 15),
      day = static_cast<int>(date & 31);
  int hour = static_cast<int>(time >> 11), minute = static_cast<int>((time >> 5) & 63),
      second = static_cast<int>(time & 31) * 2;
  std::memset(tm, 0, sizeof *tm);
  tm->tm_year = year - 1900;
  tm->tm_mon = month - 1;
  tm->tm_mday = day;
  tm->tm_hour = hour;
  tm->tm_min = minute;
  tm->tm_sec = second;
  tm->tm_isdst = -1;
  return true;
}

// Seconds since 1970 of a proleptic Gregorian date and time taken as UTC.
int64_t CivilSeconds(const struct tm& tm) {
  int64_t y = tm.tm_year + 1900, m = tm.tm_mon + 1;
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + tm.tm_mday - 1;
  const int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// The UTC offset of local time at t, in seconds east.
long UtcOffsetAt(time_t t) {
  struct tm local;
  return localtime_r(&t, &local) ? local.tm_gmtoff : 0;
}

// What mktime gives for a local time with tm_isdst -1. mktime reads the zone rules again on every
// call (a status call on the zone file for each entry); localtime_r reads them once per run. Where
// the offset is the same two days before and after, the time is neither skipped nor repeated and
// the answer is that offset's; near a change of offset mktime decides.
time_t LocalTimeToUtc(struct tm* tm) {
  const int64_t civil = CivilSeconds(*tm);
  const int64_t window = 2 * 86400;
  const long before = UtcOffsetAt(static_cast<time_t>(civil - window));
  if (before == UtcOffsetAt(static_cast<time_t>(civil + window))) {
    const time_t t = static_cast<time_t>(civil - before);
    if (UtcOffsetAt(t) == before) return t;
  }
  return mktime(tm);
}

// The last DOS time converted and what it gave, with the value of TZ it was converted under (the
// entries of one archive mostly share a few times). The C library's zone rules change only with
// TZ, at a tzset or the next conversion, so an answer for the same time under the same TZ is the
// one LocalTimeToUtc would give again.
struct TLastConversion {
  bool Valid = false;
  uint32_t DosDateTime = 0;
  time_t Utc = 0;
  bool ZoneSet = false;
  std::string Zone;
};

TLastConversion& LastConversion() {
  static auto* last = new TLastConversion;
  return *last;
}

time_t DosTimeToUtc(uint32_t dosDateTime, struct tm* tm) {
  const char* zone = std::getenv("TZ");
  TLastConversion& last = LastConversion();
  if (last.Valid && last.DosDateTime == dosDateTime && last.ZoneSet == (zone != nullptr) &&
      (!zone || last.Zone == zone))
    return last.Utc;
  const time_t t = LocalTimeToUtc(tm);
  last.Valid = t != static_cast<time_t>(-1);
  last.DosDateTime = dosDateTime;
  last.Utc = t;
  last.ZoneSet = zone != nullptr;
  last.Zone = zone ? zone : "";
  return t;
}

}  // namespace

uint32_t PlatSetFileTimeDos(TPlatFile file, uint32_t dosDateTime) {
  if (TSeamFault fault = SeamFault(TSeamOp::SetFileTime)) return fault.Status;
  struct tm tm;
  if (!DosToTm(dosDateTime, &tm)) return ErrInvalidParameter;
  if (file == SinkPlatFile) return PlatOk;
  time_t t = DosTimeToUtc(dosDateTime, &tm);
  if (t == static_cast<time_t>(-1)) return ErrInvalidParameter;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  if (futimens(Fd(file), times) != 0) return FromErrno(errno, "");
  return PlatOk;
}

uint32_t PlatGetFileTimeDos(const char* path, uint32_t* dosDateTime) {
  *dosDateTime = 0;
  std::string p;
  if (uint32_t bad = HostPath(path, &p)) return bad;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return FromErrno(errno, p);
  struct tm tm;
  time_t t = st.st_mtime;
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) return ErrInvalidParameter;
  uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  *dosDateTime = date << 16 | time;
  return PlatOk;
}

uint32_t PlatErase(const char* path) {
  if (TSeamFault fault = SeamFault(TSeamOp::Erase)) return fault.Status;
  ForgetClosedOutput();
  if (SeamIsSinkPath(path)) return PlatOk;
  std::string p;
  if (uint32_t bad = HostFilePath(path, &p)) return bad;
  if (uint32_t refused = CheckConfined(p, false)) return refused;
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return FromErrno(errno, p);
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return ErrAccessDenied;
  if (IsOpen(st)) return ErrSharingViolation;
  DropKeptFile();
  if (unlink(p.c_str()) != 0) return FromErrno(errno, p);
  return PlatOk;
}

uint32_t PlatSetAttributes(const char* path, uint32_t attributes) {
  if (TSeamFault fault = SeamFault(TSeamOp::SetAttributes)) return fault.Status;
  if (SeamIsSinkPath(path)) return PlatOk;
  std::string p;
  if (uint32_t bad = HostPath(path, &p)) {
    ForgetClosedOutput();
    return bad;
  }
  const bool justClosed = p == LastOutput().ClosedPath;
  ForgetClosedOutput();
  if (justClosed && !(attributes & PlatAttrReadOnly)) return PlatOk;
  // Below a confined drive the look at the name serves as the stat, and a link there is refused.
  std::string absolute;
  struct stat st;
  bool exists = false, below = false;
  if (uint32_t refused = LookConfined(p, &absolute, &st, &exists, &below)) return refused;
  if (below && exists && S_ISLNK(st.st_mode)) return ErrAccessDenied;
  if (!(below && exists) && stat(p.c_str(), &st) != 0) return FromErrno(errno, p);
  // On Win32 a folder's read-only attribute does not stop anyone from creating, changing or
  // erasing what it holds (Wine ignores it for folders altogether); taking the folder's write
  // permission away here would, so folders keep theirs.
  if (S_ISDIR(st.st_mode)) return PlatOk;
  mode_t mode = st.st_mode & 07777;
  if (attributes & PlatAttrReadOnly)
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else
    mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && chmod(p.c_str(), mode) != 0) return FromErrno(errno, p);
  return PlatOk;
}

uint32_t PlatGetAttributes(const char* path) {
  if (SeamFault(TSeamOp::GetAttributes)) return PlatInvalidAttributes;
  std::string p;
  if (HostPath(path, &p) != PlatOk) return PlatInvalidAttributes;
  if (CheckConfined(p, true) != PlatOk) return PlatInvalidAttributes;
  struct stat st;
  if (p.empty() || stat(p.c_str(), &st) != 0) return PlatInvalidAttributes;
  uint32_t attributes = S_ISDIR(st.st_mode) ? PlatAttrDirectory : PlatAttrArchive;
  if (IsReadOnly(st)) attributes |= PlatAttrReadOnly;
  return attributes;
}

uint32_t PlatMakeFolder(const char* path) {
  if (TSeamFault fault = SeamFault(TSeamOp::MakeFolder)) return fault.Status;
  ForgetClosedOutput();
  if (SeamIsSinkPath(path)) return PlatOk;
  std::string p;
  if (uint32_t bad = HostPath(path, &p)) return bad;
  if (p.empty()) return ErrPathNotFound;
  std::string absolute;
  struct stat st;
  bool exists = false, below = false;
  if (uint32_t refused = LookConfined(p, &absolute, &st, &exists, &below)) return refused;
  if (mkdir(p.c_str(), 0777) != 0) return FromErrno(errno, p);
  // A folder held at the path, or below it, stood where nothing was until now: it was removed or
  // renamed by other means, and its descriptor is not the folder that the path names now.
  if (below)
    ReleaseHeldFoldersAt(absolute);
  else
    ReleaseHeldFolders();
  return PlatOk;
}

uint32_t PlatChangeFolder(const char* path) {
  if (TSeamFault fault = SeamFault(TSeamOp::ChangeFolder)) return fault.Status;
  ForgetClosedOutput();
  if (SeamIsSinkPath(path)) return PlatOk;
  std::string p;
  if (uint32_t bad = HostPath(path, &p)) return bad;
  if (p.empty()) return ErrInvalidName;
  if (uint32_t refused = CheckConfined(p, true)) return refused;
  DropKeptFileOfRelativePath();
  if (chdir(p.c_str()) != 0) {
    // SetCurrentDirectoryA on a file reports 267 (the directory name is invalid).
    if (errno == ENOTDIR) {
      struct stat st;
      if (stat(p.c_str(), &st) == 0) return ErrDirectoryName;
    }
    return FromErrno(errno, p);
  }
  return PlatOk;
}

uint32_t PlatRemoveFolder(const char* path) {
  ForgetClosedOutput();
  std::string p;
  if (uint32_t bad = HostPath(path, &p)) return bad;
  DropKeptFile();
  ReleaseHeldFolders();
  if (rmdir(p.c_str()) != 0) {
    // RemoveDirectoryA on a file reports 267, as SetCurrentDirectoryA does.
    struct stat st;
    if (errno == ENOTDIR && stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return ErrDirectoryName;
    return FromErrno(errno, p);
  }
  return PlatOk;
}

bool PlatCurrentFolder(char* buffer, size_t size) {
  if (size < 2 || !getcwd(buffer, size - 1)) return false;
  size_t n = std::strlen(buffer);
  if (n == 0 || buffer[n - 1] != '/') {
    buffer[n] = '/';
    buffer[n + 1] = '\0';
  }
  return true;
}

void* PlatAlloc(size_t size) {
  if (SeamFault(TSeamOp::Alloc)) return nullptr;
  void* block = std::calloc(1, size ? size : 1);
  if (block) SeamNoteBlock(1);
  return block;
}

void* PlatAllocUnzeroed(size_t size) {
  if (SeamFault(TSeamOp::Alloc)) return nullptr;
  void* block = std::malloc(size ? size : 1);
  if (block) SeamNoteBlock(1);
  return block;
}

void PlatFree(void* block) {
  if (!block) return;
  std::free(block);
  SeamNoteBlock(-1);
}

uint32_t PlatTickCount() {
  uint32_t ticks;
  if (SeamTickOverride(&ticks)) return ticks;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void PlatPumpMessages(uint16_t) {
  SeamNotePump();
  SeamRunPumpHook();
  while (!Queue().empty()) {
    std::function<void()> message = std::move(Queue().front());
    Queue().pop_front();
    message();
  }
}

void PlatSendProgress(uint16_t window, int16_t commandId, uint16_t* word) {
  auto it = Windows().find(window);
  if (it != Windows().end() && it->second) it->second(static_cast<int32_t>(commandId), word);
}

bool PlatKeyDown(int16_t virtualKey) {
  bool down = false;
  if (SeamKeyOverride(virtualKey, &down)) return down;
  return false;
}

void StandInPostMessage(std::function<void()> message) { Queue().push_back(std::move(message)); }

void StandInSetWindow(uint16_t window, std::function<void(int32_t, uint16_t*)> handler) {
  if (handler)
    Windows()[window] = std::move(handler);
  else
    Windows().erase(window);
}

size_t StandInPendingMessages() { return Queue().size(); }

bool PlatIsTerminal(int stream) { return isatty(stream) == 1; }

unsigned PlatTerminalColumns(int stream) {
  struct winsize size;
  if (ioctl(stream, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void PlatBinaryStdio() {}

bool PlatMakeScratchFolder(char* buffer, size_t size) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/uz-XXXXXX";
  std::string made = templ;
  if (!mkdtemp(made.data())) return false;
  made += '/';
  if (made.size() + 1 > size) {
    rmdir(made.c_str());
    return false;
  }
  std::memcpy(buffer, made.c_str(), made.size() + 1);
  return true;
}

uint32_t PlatRename(const char* from, const char* to) {
  ForgetClosedOutput();
  std::string f, t;
  if (uint32_t bad = HostFilePath(from, &f)) return bad;
  if (uint32_t bad = HostFilePath(to, &t)) return bad;
  DropKeptFile();
  ReleaseHeldFolders();
  if (rename(f.c_str(), t.c_str()) != 0) return FromErrno(errno, t);
  return PlatOk;
}

uint32_t PlatListFolder(const char* path, TFolderVisitor visit, void* context) {
  std::string p;
  if (uint32_t bad = HostPath(path, &p)) return bad;
  DIR* dir = opendir(p.c_str());
  if (!dir && ReleasedHeldFoldersFor(errno)) dir = opendir(p.c_str());
  if (!dir) return FromErrno(errno, p);
  if (!p.empty() && p.back() != '/') p += '/';
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    const bool folder = stat((p + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    visit(e->d_name, folder, context);
  }
  closedir(dir);
  return PlatOk;
}

uint32_t PlatRemoveTree(const char* path) {
  ForgetClosedOutput();
  std::string p;
  if (!MapPath(path, &p)) return ErrPathNotFound;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  DropKeptFile();
  ReleaseHeldFolders();
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return FromErrno(errno, p);
  if (!S_ISDIR(st.st_mode)) return unlink(p.c_str()) == 0 ? PlatOk : FromErrno(errno, p);
  // Read-only entries must not stop the removal of a scratch folder.
  chmod(p.c_str(), 0700);
  uint32_t first = PlatOk;
  if (DIR* dir = opendir(p.c_str())) {
    while (struct dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      uint32_t s = PlatRemoveTree((p + "/" + e->d_name).c_str());
      if (first == PlatOk) first = s;
    }
    closedir(dir);
  }
  if (rmdir(p.c_str()) != 0 && first == PlatOk) first = FromErrno(errno, p);
  return first;
}
