// A folder as a ZIP archive (see folder_archive.h).
#include "tools/mksetup/folder_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/platform.h"

namespace {

// Put32 writes the low byte first, so these values come out in the file as 50 4B 03 04, 50 4B 01
// 02 and 50 4B 05 06.
constexpr uint32_t LocalSignature = 0x04034B50u;
constexpr uint32_t CentralSignature = 0x02014B50u;
constexpr uint32_t EndSignature = 0x06054B50u;
constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;
constexpr uint32_t MaxEntries = 0xFFFF;
// Sizes and offsets are 32-bit fields in the headers, so this bounds a file, each entry's offset
// and the end of the directory.
constexpr uint64_t MaxEntryBytes = 0xFFFFFFFFu;
// 1980-01-01 00:00:00, for a file whose time a DOS date cannot hold.
constexpr uint32_t EarliestDosTime = (1u << 5 | 1u) << 16;
constexpr uint32_t ReadChunk = 1u << 20;
// Deeper than this is a loop of links, not a folder a vendor ships.
constexpr int MaxDepth = 64;

// Appends the low 16 bits of v, low byte first: 0x1234 becomes 34 12. Higher bits are dropped, so
// callers check ranges beforehand.
void Put16(TBytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(TBytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Name serves twice: appended to the root it is the path to read, and unchanged it is the name
// stored in the archive.
struct TFound {
  std::string Name;  // relative, "/" separated; a folder's ends with "/"
  bool Folder;
};

struct TListing {
  std::vector<std::pair<std::string, bool>> Names;
};

// The callback for PlatListFolder; context is the TListing that Walk passes. The name is copied
// into a string of its own.
void Collect(const char* name, bool isFolder, void* context) {
  static_cast<TListing*>(context)->Names.emplace_back(name, isFolder);
}

// Every file below root + relative, and every folder with nothing below it.
bool Walk(const std::string& root, const std::string& relative, int depth, std::vector<TFound>* found,
          std::string* error) {
  // The root has depth 0, so a folder 64 levels below it is still listed and one at level 65 is
  // refused.
  if (depth > MaxDepth) {
    *error = relative + ": folders nested too deeply";
    return false;
  }
  TListing listing;
  // relative is empty for the root and otherwise ends with "/", so the parts join without a
  // separator being added here.
  const uint32_t status = PlatListFolder((root + relative).c_str(), Collect, &listing);
  if (status != PlatOk) {
    *error = (relative.empty() ? root : relative) + ": cannot be listed (error " + std::to_string(status) + ")";
    return false;
  }
  // Only a folder with nothing in it gets an entry; the others are implied by the names below
  // them. An empty root gets none, which gives an archive without entries.
  if (listing.Names.empty() && !relative.empty()) found->push_back({relative, true});
  for (const auto& [name, isFolder] : listing.Names) {
    if (isFolder) {
      // Below "a/" a folder "b" is walked as "a/b/". A failure further down has already set *error
      // and ends the whole walk.
      if (!Walk(root, relative + name + "/", depth + 1, found, error)) return false;
    } else {
      found->push_back({relative + name, false});
    }
  }
  return true;
}

// The reason leaves out the file's name; ArchiveFolder puts it in front.
bool ReadFile(const std::string& path, TBytes* data, std::string* error) {
  uint64_t size = 0;
  const uint32_t status = ReadWholeFile(path, MaxEntryBytes, data, &size);
  if (status != PlatOk) {
    *error = "cannot be read (error " + std::to_string(status) + ")";
    return false;
  }
  // ReadWholeFile reports success for a file above the limit and leaves data empty. Without this
  // test such a file would be archived as an empty one.
  if (size > MaxEntryBytes) {
    *error = "larger than 4 GiB, which an archive without Zip64 cannot hold";
    return false;
  }
  return true;
}

// The raw deflate stream of data at zlib's best level; empty when it is not smaller than data.
TBytes Deflate(const TBytes& data) {
  TBytes out;
  if (data.empty()) return out;
  z_stream z{};
  // Negative window bits ask zlib for a raw stream with a 32 KiB window and no zlib header or
  // checksum, which is the form a ZIP entry holds.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  // deflateBound gives the worst-case size, so that a single call with Z_FINISH can complete the
  // stream.
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  deflateEnd(&z);
  // An equal size counts as no gain: 100 bytes that deflate to 100 are stored. A stream that did
  // not finish is dropped too, and the caller stores the data instead.
  if (result != Z_STREAM_END || produced >= data.size()) return {};
  out.resize(produced);
  return out;
}

}  // namespace

// When a read fails part way, *data already has its full size but only its first part is filled,
// so the status must be looked at before the data.
uint32_t ReadWholeFile(const std::string& path, uint64_t limit, TBytes* data, uint64_t* size) {
  data->clear();
  *size = 0;
  TPlatFile file = InvalidPlatFile;
  uint32_t status = PlatOpenRead(path.c_str(), &file);
  if (status != PlatOk) return status;
  status = PlatFileSize(file, size);
  if (status == PlatOk && *size <= limit) {
    data->resize(*size);
    // Advances by what was really read, so short reads are fine. A file of 2.5 MiB is asked for as
    // 1 MiB, 1 MiB and 0.5 MiB. Bytes added after the size was taken are not read.
    for (uint64_t done = 0; done < *size && status == PlatOk;) {
      uint32_t got = 0;
      const uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(ReadChunk, *size - done));
      status = PlatRead(file, data->data() + done, ask, &got);
      // A read of nothing would otherwise repeat this loop forever.
      if (status == PlatOk && got == 0) status = ErrReadFault;  // it shrank while being read
      done += got;
    }
  }
  (void)PlatClose(file);
  return status;
}

// One pass over the sorted names writes each local header and its data to *zip and builds the
// matching central record in a separate buffer, which is appended at the end. After a failure *zip
// may hold a partial archive.
bool ArchiveFolder(const std::string& folder, TBytes* zip, uint32_t* entries, std::string* error) {
  std::string root = folder;
  if (root.empty() || (root.back() != '/' && root.back() != '\\')) root += '/';
  std::vector<TFound> found;
  if (!Walk(root, "", 0, &found, error)) return false;
  // The order in which the system lists a folder must not reach the archive, so the names are
  // sorted before anything is written.
  std::sort(found.begin(), found.end(), [](const TFound& a, const TFound& b) { return a.Name < b.Name; });
  if (found.size() > MaxEntries) {
    *error = "more than 65535 files, which an archive without Zip64 cannot hold";
    return false;
  }
  const bool shown = PlatIsTerminal(2);
  TBytes central;
  zip->clear();
  for (size_t i = 0; i < found.size(); ++i) {
    const TFound& f = found[i];
    if (shown) std::fprintf(stderr, "\rmksetup: archiving %zu of %zu files", i + 1, found.size());
    TBytes data;
    // A folder's data stays empty, so it takes the same path as an empty file: CRC 0, size 0,
    // stored.
    if (!f.Folder && !ReadFile(root + f.Name, &data, error)) {
      *error = f.Name + ": " + *error;
      return false;
    }
    uint32_t dosTime = EarliestDosTime;
    if (PlatGetFileTimeDos((root + f.Name).c_str(), &dosTime) != PlatOk) dosTime = EarliestDosTime;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    const TBytes deflated = Deflate(data);
    const bool stored = deflated.empty();
    const TBytes& body = stored ? data : deflated;
    const uint16_t method = stored ? MethodStored : MethodDeflated;
    const uint16_t needed = stored ? 10 : 20;
    // Taken before the local header is appended, because the central record must point at that
    // header.
    const uint64_t offset = zip->size();
    // Guards the 32-bit casts below. The header's own bytes are not counted here, but they are
    // part of the next entry's offset, or of directoryAt after the last one.
    if (offset > MaxEntryBytes || offset + body.size() > MaxEntryBytes) {
      *error = "the archive would pass 4 GiB, which an archive without Zip64 cannot hold";
      return false;
    }
    // The run of fields that the local header and the central record share in the same order.
    // Writing both from here keeps them equal, as readers may compare them.
    auto common = [&](TBytes& b) {
      Put16(b, 0);  // flags
      Put16(b, method);
      Put32(b, dosTime);  // time in the low half, date in the high half, as the headers hold them
      Put32(b, crc);
      Put32(b, static_cast<uint32_t>(body.size()));
      Put32(b, static_cast<uint32_t>(data.size()));
      Put16(b, static_cast<uint32_t>(f.Name.size()));
      Put16(b, 0);  // extra field
    };
    Put32(*zip, LocalSignature);
    Put16(*zip, needed);
    common(*zip);
    zip->insert(zip->end(), f.Name.begin(), f.Name.end());
    zip->insert(zip->end(), body.begin(), body.end());

    Put32(central, CentralSignature);
    Put16(central, 20);  // made by: DOS, 2.0
    Put16(central, needed);
    common(central);
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    // 0x10 is the DOS attribute of a directory.
    Put32(central, f.Folder ? 0x10 : 0);
    Put32(central, static_cast<uint32_t>(offset));
    central.insert(central.end(), f.Name.begin(), f.Name.end());
  }
  if (shown && !found.empty()) std::fprintf(stderr, "\r\033[K");
  const uint64_t directoryAt = zip->size();
  // The directory's offset and size are 32-bit fields as well, so both are checked before the end
  // record is written.
  if (directoryAt + central.size() > MaxEntryBytes) {
    *error = "the archive would pass 4 GiB, which an archive without Zip64 cannot hold";
    return false;
  }
  zip->insert(zip->end(), central.begin(), central.end());
  Put32(*zip, EndSignature);
  Put16(*zip, 0);
  Put16(*zip, 0);
  // The count appears twice, for this disk and for the whole archive; with a single disk they are
  // equal.
  Put16(*zip, static_cast<uint32_t>(found.size()));
  Put16(*zip, static_cast<uint32_t>(found.size()));
  Put32(*zip, static_cast<uint32_t>(central.size()));
  Put32(*zip, static_cast<uint32_t>(directoryAt));
  Put16(*zip, 0);
  *entries = static_cast<uint32_t>(found.size());
  return true;
}
