// The entry extraction driver: one ZIP entry from its local header to a verified output file.
//
// Local file header, 30 bytes, little-endian, at the offset the caller takes from the central
// directory:
//   0 signature 50 4B 03 04     4 version needed (not read)   6 general-purpose flags
//   8 method                   10 DOS time                   12 DOS date
//  14 CRC-32                   18 compressed size (signed)   22 uncompressed size (signed)
//  26 name length              28 extra field length         30 name, extra field, then the data
// The output name comes from the caller, never from the header.
//
// Data descriptor (flag bit 3), after the compressed data: an optional signature 50 4B 07 08, the
// CRC-32, and sizes that are not read. Writers differ on the signature; four leading bytes that are
// not the signature are the CRC-32 itself. Its bytes are always those of the file right after the
// data, read through InBuf with refills past the compressed size where the last block ended short
// of them; a file that ends (or fails to read) before them fails the entry with UZ_READ_ERROR.
//
// A stored entry written to a stream that could not seek back has flag bit 3 and a compressed size
// of 0 in its local header, so only the central directory or its descriptor tells where its data
// ends. A caller that hands over the central directory's compressed size decides it: the data is
// that many bytes, as every reader that goes by the directory takes it. Without one, the data is
// scanned for the first position p at which a descriptor of exactly the p bytes before it begins: the
// optional signature, the CRC-32 of those bytes, then compressed and uncompressed sizes of p (two
// 32-bit fields, or the two 64-bit fields of a Zip64 descriptor). Both sizes and the CRC must agree,
// so data that merely contains the signature does not end the entry early. Once found, the entry is
// extracted as if its header had given p as both sizes; when no descriptor matches before the end of
// the file, it goes on with the sizes of 0, copies nothing and fails its CRC check.
//
// Busy guards the one process-wide TUnzipState. It stays true after a raised failure, so a later
// call can only tell a live extraction from a leftover flag by the age of the last pump stamp;
// Running, which this file alone sets, says whether an extraction is really executing (a handler
// called back from PumpMessages sees it true), and such a live extraction is never taken over.
#include "engine/unzip_entry.h"

#include <cstring>

#include "decoders/explode.h"
#include "decoders/inflate.h"
#include "decoders/unreduce.h"
#include "decoders/unshrink.h"
#include "engine/engine_errors.h"
#include "engine/unzip_result.h"
#include "engine/unzip_state.h"
#include "platform/compiler.h"
#include "platform/dos_calendar.h"
#include "platform/little_endian.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t LocalHeaderSignature = 0x04034B50u;
constexpr uint32_t DescriptorSignature = 0x08074B50u;
constexpr uint32_t LocalHeaderSize = 30;
constexpr uint32_t ExpectedNameAndExtra = 256;  // covers the names of almost every archive
// The longest descriptor: signature, CRC-32 and two 64-bit sizes. The shortest (no signature,
// 32-bit sizes) has 12 bytes.
constexpr uint32_t DescriptorLookahead = 24;
constexpr uint32_t ShortestDescriptor = 12;
constexpr uint32_t BusyStaleAfterMs = 30000;
constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagDescriptor = 0x0008;
// Bit m stands for method m: stored, shrunk, reduced 1 to 4, imploded, deflated.
constexpr uint32_t SupportedMethods = 0x17F;
constexpr size_t PathBufferSize = 260;  // 259 characters and the terminator
constexpr int16_t FinalPercent = 100;

// Splits text at separator in place, one token a call; a null text goes on where the previous call
// stopped. The remembered position is the rest still to be split, or null once the last token has
// been handed out.
char* TokenRest = nullptr;

char* NextPathToken(char* text, char separator) {
  char* start = text ? text : TokenRest;
  if (!start) return nullptr;
  char* cut = std::strchr(start, separator);
  if (cut) {
    *cut = '\0';
    TokenRest = cut + 1;
  } else {
    TokenRest = nullptr;
  }
  return start;
}

uint32_t ChangeFolder(const char* path) { return PlatChangeFolder(path); }
uint32_t MakeFolder(const char* path) { return PlatMakeFolder(path); }

// Enters (making where missing) every folder of path from its drive root down, relative to the
// folder entered before; stops at the first component that can be neither entered nor made. For a
// file path the last component, the file name, is left alone. An empty component after a drive or
// a folder (two separators in a row, as a destination followed by a name that begins with one
// gives) names no folder and is passed over, as the system passes over it when it opens the path;
// leading separators (a path rooted without a drive, a network path) stop the walk at once. Works
// on a copy, so path keeps its separators for the create that follows.
void WalkFolders(const char* path) {
  char walk[PathBufferSize];
  std::memcpy(walk, path, std::strlen(path) + 1);
  const char* lastSeparator = std::strrchr(walk, '\\');
  const char* last = lastSeparator ? lastSeparator + 1 : nullptr;
  char* token = NextPathToken(walk, '\\');
  bool entered = false;  // a drive root or a folder has been entered
  if (token && token[0] != '\0' && token[1] == ':') {
    char root[] = "c:\\";
    root[0] = token[0];
    (void)ChangeFolder(root);
    token = NextPathToken(nullptr, '\\');
    entered = true;
  }
  while (token && token != last) {
    if (token[0] == '\0' && entered) {
      token = NextPathToken(nullptr, '\\');
      continue;
    }
    uint32_t status = ChangeFolder(token);
    if (status != PlatOk) {
      status = MakeFolder(token);
      if (status == PlatOk) status = ChangeFolder(token);
    }
    if (status != PlatOk) break;
    entered = true;
    token = NextPathToken(nullptr, '\\');
  }
  TokenRest = nullptr;  // it pointed into walk
}

// Gives the open output the entry's last-write time, taken as local time. A value that is no
// calendar time leaves the file's time as it is; other failures are ignored as well.
void SetOutputTime(uint32_t dosDateTime) {
  if (!dos_calendar::IsValid(dosDateTime)) return;
  (void)PlatSetFileTimeDos(UnzipState.OutputFile, dosDateTime);
}

void SetOutputAttributes(const char* path, uint16_t attributes) {
  (void)PlatSetAttributes(path, static_cast<uint32_t>(attributes));
}

void SendPercent() {
  TUnzipState& s = UnzipState;
  if (s.ProgressWindow != 0)
    PlatSendProgress(s.ProgressWindow, s.ProgressId, reinterpret_cast<uint16_t*>(&s.LastPercent));
}

void CloseFile(TPlatFile* file) {
  if (*file == InvalidPlatFile) return;
  (void)PlatClose(*file);  // a failed close changes neither the result nor later calls
  *file = InvalidPlatFile;
}

// Whether a set Busy flag must still be honoured: the last pump stamp is missing or at most
// 30 seconds away from now. The tick values are subtracted as they are, without wrap-around, so
// after the counter wraps the distance is large and the flag counts as stale.
bool BusyIsLive() {
  const TUnzipState& s = UnzipState;
  if (s.LastActivityTick == 0) return true;
  int64_t d = static_cast<int64_t>(PlatTickCount()) - static_cast<int64_t>(s.LastActivityTick);
  return d >= -static_cast<int64_t>(BusyStaleAfterMs) && d <= static_cast<int64_t>(BusyStaleAfterMs);
}

// Ends one claimed extraction on every path: closes the archive, and unless the call ends in a
// raised failure that must leave the engine claimed, releases Slide and clears Busy. Running
// always ends with the call.
class TClaim {
 public:
  TClaim() {
    UnzipState.Busy = true;
    UnzipState.Running = true;
  }
  ~TClaim() {
    TUnzipState& s = UnzipState;
    CloseFile(&s.ArchiveFile);
    if (!KeepBusy_) {
      PlatFree(s.Slide);
      s.Slide = nullptr;
      s.Busy = false;
    }
    s.Running = false;
  }
  TClaim(const TClaim&) = delete;
  TClaim& operator=(const TClaim&) = delete;
  // Before a raise: Busy stays true and Slide stays allocated.
  void KeepBusy() { KeepBusy_ = true; }

 private:
  bool KeepBusy_ = false;
};

int32_t DecodeEntry(uint16_t method) {
  switch (method) {
    case 0: return CopyStored();
    case 1: return Unshrink();
    case 2: case 3: case 4: case 5: return Unreduce(method);
    case 6: return Explode();
    case 8: return Inflate();
    default: return UZ_NOT_SUPPORTED;  // refused before the output was made
  }
}

// The claim and the output path of the extraction whose decoder is running, for AbandonRunningEntry.
TClaim* RunningClaim = nullptr;
const char* RunningOutput = nullptr;

// Gives up the running entry before a failure raised inside its decoder leaves the engine: both
// files closed and the output erased, Busy left set and Slide kept for the next call to release, as
// after the driver's own raises. A failed erase is not reported on top of the failure being raised.
void AbandonRunningEntry() {
  TUnzipState& s = UnzipState;
  s.AbandonEntry = nullptr;
  CloseFile(&s.ArchiveFile);
  CloseFile(&s.OutputFile);
  (void)PlatErase(RunningOutput);
  RunningClaim->KeepBusy();
}

int32_t RunDecoder(uint16_t method, TClaim& claim, const char* outputPath) {
  TUnzipState& s = UnzipState;
  RunningClaim = &claim;
  RunningOutput = outputPath;
  s.AbandonEntry = &AbandonRunningEntry;
  int32_t result = DecodeEntry(method);
  s.AbandonEntry = nullptr;
  return result;
}

uint32_t ReadDescriptorWord() {
  const uint32_t low = TakeBits(16);
  const uint32_t high = TakeBits(16);
  return high << 16 | low;
}

// Before the descriptor is read, BitBuf and InBuf may hold only bytes of the file. A decoder can
// have drawn bytes of a block handed out again after its data was used up (the last block read
// ended more than 2 bytes past the data); while all of them still wait in BitBuf, untouched, they
// are dropped, and the next refill reads on from the file where the last real read stopped. False
// when the decoder took bytes that are not the file's.
bool DropBytesNotInTheFile() {
  TUnzipState& s = UnzipState;
  if (s.InBufStale == InBufFresh) return true;
  uint32_t repeated = static_cast<uint32_t>(s.InBufPos);
  if (s.InBufStale == InBufLost || repeated > s.BitCount / 8u) return false;
  s.BitCount = static_cast<uint8_t>(s.BitCount - 8u * repeated);
  s.BitBuf &= static_cast<uint32_t>((uint64_t{1} << s.BitCount) - 1u);
  MarkInBufEmpty();
  s.InBufStale = InBufFresh;
  return true;
}

// Reads the data descriptor from the bytes of the file that follow the entry's data, refilling
// InBuf past the entry's compressed size as needed, and gives its CRC-32 in *crc. afterBitReader:
// a decoder read the data through InBuf and the bit reader, which stand right after it.
// computedCrc is the CRC of the data written: when the leading word is the signature but also
// equals that CRC, it is read as a descriptor without signature whose CRC happens to look like
// one. False when the file has no such bytes: the decoder took bytes that are not the file's, or
// the file ends or fails to read before the CRC.
bool ReadDescriptorCrc(bool afterBitReader, uint32_t computedCrc, uint32_t* crc) {
  TUnzipState& s = UnzipState;
  if (!afterBitReader) {
    // The stored copy bypasses InBuf, and an empty entry runs no decoder: read on from the file
    // position right after the data.
    MarkInBufEmpty();
    s.WindowPos = 0;
    s.BitBuf = 0;
    s.BitCount = 0;
  } else {
    DumpBits(s.BitCount % 8u);  // the rest of the last, partly used byte
    if (!DropBytesNotInTheFile()) return false;
  }
  s.InputExhausted = false;
  s.ReadPastData = true;
  uint32_t first = ReadDescriptorWord();
  if (first == DescriptorSignature && first != computedCrc) first = ReadDescriptorWord();
  s.ReadPastData = false;
  *crc = first;
  return !s.InputExhausted;
}

// Whether the descriptor fields at fields (avail bytes of the file there) give p as both sizes,
// as 32-bit fields or as 64-bit ones. The CRC-32 in front of them is checked by the caller.
bool DescriptorSizesAre(const uint8_t* fields, uint32_t avail, uint32_t p) {
  if (avail < ShortestDescriptor || Get32(fields + 4) != p) return false;
  if (Get32(fields + 8) == p) return true;
  return avail >= DescriptorLookahead - 4 && Get32(fields + 8) == 0 && Get32(fields + 12) == p &&
         Get32(fields + 16) == 0;
}

// Measures the data of a stored entry whose local header gives no size (see the file comment),
// reading on from ArchiveFile's position, the first byte of the data, in chunks of up to 32768
// bytes through Slide; the messages are pumped after each chunk. No percentage is reported (the
// size is unknown until the end) and CompressedRead is left alone, so the stored copy that follows
// reports its progress from 0 as for any entry. The running CRC is brought forward a whole chunk
// at a time and, within a chunk, only to the positions whose sizes match; Crc is left as it was.
// UZ_OK with *found telling whether a descriptor was found and *dataSize its position; a failed
// read gives UZ_READ_ERROR.
int32_t FindStoredDataEnd(bool* found, int32_t* dataSize) {
  TUnzipState& s = UnzipState;
  uint8_t* buffer = s.Slide;
  const uint32_t savedCrc = s.Crc;
  s.Crc = 0xFFFFFFFFu;
  *found = false;
  int64_t base = 0;    // data position of buffer[0]
  uint32_t held = 0;   // bytes in the buffer
  int64_t folded = 0;  // data position up to which Crc has taken the bytes in
  int32_t result = UZ_OK;
  // A size beyond the signed 32-bit range cannot be an entry's size.
  constexpr int64_t LastPosition = 0x7FFFFFFF;
  for (bool atEnd = false; !atEnd && !*found && base <= LastPosition;) {
    uint32_t got = 0;
    if (PlatRead(s.ArchiveFile, buffer + held, SlideSize - held, &got) != PlatOk) {
      result = UZ_READ_ERROR;
      break;
    }
    PumpMessages();
    atEnd = got == 0;
    held += got;
    // The positions whose longest descriptor lies wholly in the buffer; at the end of the file,
    // every position left (a shorter descriptor may still fit).
    uint32_t testable = atEnd ? held : (held >= DescriptorLookahead ? held - (DescriptorLookahead - 1) : 0);
    if (base + testable > LastPosition + 1) testable = static_cast<uint32_t>(LastPosition + 1 - base);
    for (uint32_t i = 0; i < testable; ++i) {
      const uint8_t* at = buffer + i;
      uint32_t avail = held - i;
      uint32_t p = static_cast<uint32_t>(base + i);
      bool plain = DescriptorSizesAre(at, avail, p);
      bool withSignature = avail >= 4 && Get32(at) == DescriptorSignature && DescriptorSizesAre(at + 4, avail - 4, p);
      if (!plain && !withSignature) continue;
      UpdateCrc(buffer + (folded - base), static_cast<int32_t>(base + i - folded));
      folded = base + i;
      uint32_t crc = ~s.Crc;
      if ((plain && Get32(at) == crc) || (withSignature && Get32(at + 4) == crc)) {
        *found = true;
        *dataSize = static_cast<int32_t>(p);
        break;
      }
    }
    if (*found || atEnd) break;
    UpdateCrc(buffer + (folded - base), static_cast<int32_t>(base + testable - folded));
    folded = base + testable;
    // The last bytes may start a descriptor that the next chunk completes.
    std::memmove(buffer, buffer + testable, held - testable);
    base += testable;
    held -= testable;
  }
  s.Crc = savedCrc;
  return result;
}

// Gives a stored entry without sizes in its local header the size of its data, when a descriptor
// that matches the data is found, and leaves ArchiveFile at the first byte of the data again.
// UZ_READ_ERROR when the data cannot be read, UZ_ARCHIVE_ERROR when it cannot be reached again.
int32_t MeasureStoredEntry(int32_t dataOffset) {
  TUnzipState& s = UnzipState;
  bool found = false;
  int32_t dataSize = 0;
  int32_t result = FindStoredDataEnd(&found, &dataSize);
  if (result != UZ_OK) return result;
  if (found) {
    s.CompressedSize = dataSize;
    s.UncompressedSize = dataSize;
  }
  return PlatSeek(s.ArchiveFile, dataOffset) == PlatOk ? UZ_OK : UZ_ARCHIVE_ERROR;
}

// Bounds the output by the entry's declared size: UncompressedSize, taken as unsigned so that an
// entry of 2 to 4 GiB keeps its own (the local header's, or for a stored entry without local sizes
// the one it was measured or given); for another entry without local sizes (sizeUnknown), the
// central directory's when the caller handed it over, and otherwise nothing.
void BoundOutput(bool sizeUnknown, const TCentralSizes* central) {
  TUnzipState& s = UnzipState;
  s.OutputOverrun = false;
  s.OutputBounded = true;
  if (!sizeUnknown)
    s.OutputRoom = static_cast<uint32_t>(s.UncompressedSize);
  else if (central && central->UncompressedSize != CentralSizeUnknown)
    s.OutputRoom = central->UncompressedSize;
  else
    s.OutputBounded = false;
}

}  // namespace

int32_t UnzipEntry(const char* archivePath, const char* outputPath, uint16_t attributes,
                   int32_t headerOffset, uint16_t progressWindow, int16_t progressId,
                   const TCentralSizes* central) {
  TUnzipState& s = UnzipState;
  if (s.Busy) {
    if (BusyIsLive()) {
      s.AbortRequested = false;
      return UZ_BUSY;
    }
    // A stale stamp while the extraction still runs (a handler called back from its pump): hands
    // off, leaving its state and window exactly as they are.
    if (s.Running) return UZ_BUSY;
    s.Busy = false;
  }
  s.AbortRequested = false;

  TClaim claim;
  // A leftover window from a call that ended in a raised failure belongs to no one now.
  PlatFree(s.Slide);
  // Not zeroed: a match that reaches before the entry's first byte reads zeros, never the bytes of
  // the entry before, because the decoders with matches (inflate, explode, unreduce) produce those
  // zeros themselves (explode's and unreduce's window knows what it has not written before its first
  // flush; inflate zeroes its history at its start), and unshrink and the stored copy read only
  // what they wrote.
  s.Slide = static_cast<uint8_t*>(PlatAllocUnzeroed(SlideBlockSize));
  if (!s.Slide) {
    claim.KeepBusy();
    RaiseOutOfMemory(CodeAddressHere());
  }

  if (!archivePath || PlatOpenRead(archivePath, &s.ArchiveFile) != PlatOk) {
    s.ArchiveFile = InvalidPlatFile;
    return UZ_READ_ERROR;
  }
  if (PlatSeek(s.ArchiveFile, headerOffset) != PlatOk) return UZ_ARCHIVE_ERROR;
  if (central && central->CompressedSize != CentralSizeUnknown) {
    // What the entry will read: its header, a name and extra field of usual length, and its data
    // in whole blocks, the last of which may reach a few bytes past the data.
    const uint64_t blocks = (uint64_t{central->CompressedSize} + 8 + InBufSize - 1) / InBufSize;
    const uint64_t expected = LocalHeaderSize + ExpectedNameAndExtra + blocks * InBufSize;
    PlatExpectReads(s.ArchiveFile, expected < 0xFFFFFFFFu ? static_cast<uint32_t>(expected) : 0xFFFFFFFFu);
  }
  uint32_t got = 0;
  if (PlatRead(s.ArchiveFile, s.InBuf, LocalHeaderSize, &got) != PlatOk || got != LocalHeaderSize)
    return UZ_ARCHIVE_ERROR;
  const uint8_t* header = s.InBuf;
  if (Get32(header) != LocalHeaderSignature) return UZ_ARCHIVE_ERROR;

  // The data offset is a 32-bit sum, as the header's fields are; one that leaves the signed range
  // cannot be reached.
  int32_t dataOffset = static_cast<int32_t>(static_cast<uint32_t>(headerOffset) + LocalHeaderSize +
                                            Get16(header + 26) + Get16(header + 28));
  uint32_t dosDateTime = Get32(header + 10);
  uint16_t method = static_cast<uint16_t>(Get16(header + 8));
  s.CompressedSize = static_cast<int32_t>(Get32(header + 18));
  s.UncompressedSize = static_cast<int32_t>(Get32(header + 22));
  uint32_t expectedCrc = Get32(header + 14);
  s.EntryFlags = static_cast<uint16_t>(Get16(header + 6));
  const bool noLocalSizes = (s.EntryFlags & FlagDescriptor) && s.CompressedSize == 0;
  // Sizes of 0 make an empty file, whatever the method: in the local header without a descriptor
  // to come, or, where the local header gives none, in the central directory's sizes handed over.
  // No decoder runs, so none reads a first code or block header from the bytes that follow; a
  // descriptor is then read at the data's start.
  const bool emptyEntry =
      (!(s.EntryFlags & FlagDescriptor) && s.CompressedSize == 0 && s.UncompressedSize == 0) ||
      (noLocalSizes && central && central->CompressedSize == 0 && central->UncompressedSize == 0);
  bool measureStored = false;
  if (noLocalSizes && method != 0) {
    s.CompressedSize = UnknownSize;
    s.UncompressedSize = UnknownSize;
    expectedCrc = 0;  // the descriptor supplies it
  } else if (noLocalSizes) {
    if (central && central->CompressedSize != CentralSizeUnknown) {
      s.CompressedSize = static_cast<int32_t>(central->CompressedSize);
      s.UncompressedSize = static_cast<int32_t>(
          central->UncompressedSize != CentralSizeUnknown ? central->UncompressedSize : central->CompressedSize);
    } else {
      measureStored = true;
    }
  }
  if (method > 31 || !((SupportedMethods >> method) & 1u)) return UZ_NOT_SUPPORTED;
  if (s.EntryFlags & FlagEncrypted) return UZ_ENCRYPTED;
  s.CompressedRead = 0;
  if (PlatSeek(s.ArchiveFile, dataOffset) != PlatOk) return UZ_ARCHIVE_ERROR;

  // The output path, with the "\" that marks a folder entry given by its attributes, must fit the
  // 259 characters of a path; an empty path names nothing.
  char path[PathBufferSize];
  size_t length = outputPath ? std::strlen(outputPath) : 0;
  if (length == 0 || length >= PathBufferSize) return UZ_WRITE_ERROR;
  std::memcpy(path, outputPath, length + 1);
  if ((attributes & PlatAttrDirectory) && path[length - 1] != '\\') {
    if (length + 1 >= PathBufferSize) return UZ_WRITE_ERROR;
    path[length++] = '\\';
    path[length] = '\0';
  }
  bool folderEntry = path[length - 1] == '\\';

  uint32_t status = PlatCreate(path, &s.OutputFile);
  if (status == ErrPathNotFound || folderEntry) {
    CloseFile(&s.OutputFile);  // no system creates a file under a name that ends with "\"
    WalkFolders(path);
    if (folderEntry) return UZ_OK;  // whether or not every folder could be made
    status = PlatCreate(path, &s.OutputFile);
  }
  if (status != PlatOk) {
    s.OutputFile = InvalidPlatFile;
    return UZ_WRITE_ERROR;
  }

  s.InputExhausted = false;
  s.InBufStale = InBufFresh;
  s.ProgressWindow = progressWindow;
  s.ProgressId = progressId;
  PumpMessages();
  s.LastPercent = 0;
  SendPercent();  // the reply to the first message is not examined
  s.Crc = 0xFFFFFFFFu;

  int32_t result = UZ_OK;
  if (measureStored) result = MeasureStoredEntry(dataOffset);
  BoundOutput(noLocalSizes && method != 0, central);
  if (result == UZ_OK && !emptyEntry) result = RunDecoder(method, claim, path);
  if (s.OutputOverrun) result = UZ_ARCHIVE_ERROR;  // the decoder saw it as a failed write
  s.OutputBounded = false;
  if (result == UZ_OK && (s.EntryFlags & FlagDescriptor) &&
      !ReadDescriptorCrc(method != 0 && !emptyEntry, ~s.Crc, &expectedCrc))
    result = UZ_READ_ERROR;
  s.Crc = ~s.Crc;

  CloseFile(&s.ArchiveFile);
  SetOutputTime(dosDateTime);  // also for an output about to be erased
  CloseFile(&s.OutputFile);

  if (result != UZ_OK) {
    status = PlatErase(path);
    if (status != PlatOk) {
      // The damaged output cannot be removed: raised, with the engine left claimed; the busy
      // test's 30-second rule lets later calls in again.
      claim.KeepBusy();
      RaiseInOutError(status, CodeAddressHere());
    }
    return result;
  }
  if (expectedCrc != s.Crc) {
    (void)PlatErase(path);
    return UZ_CRC_ERROR;
  }
  s.LastPercent = FinalPercent;
  SendPercent();
  if (static_cast<uint16_t>(s.LastPercent) == 0xFFFFu) {
    (void)PlatErase(path);
    return UZ_USER_ABORT;
  }
  SetOutputAttributes(outputPath, attributes);
  return UZ_OK;
}
