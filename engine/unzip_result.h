// Result codes of UnzipEntry and of the decoders. The decoders return only 0 to 6.
#pragma once

#include <cstdint>

enum : int32_t {
  UZ_OK = 0,             // extracted, CRC-32 matched (also a folder entry once its walk ran)
  UZ_CRC_ERROR = 1,      // CRC-32 of the written data differs; also one inflate malformation
  UZ_WRITE_ERROR = 2,    // the output could not be created or written
  UZ_READ_ERROR = 3,     // the archive could not be opened, or its data ran out or failed to read
  UZ_ARCHIVE_ERROR = 4,  // local header unreachable or wrong, or malformed compressed data
  UZ_USER_ABORT = 5,     // the user asked to stop
  UZ_NOT_SUPPORTED = 6,  // a compression method the engine does not decode
  UZ_ENCRYPTED = 7,      // the entry is encrypted
  UZ_BUSY = -1,          // another extraction is in progress in this process
};

// "UZ_CRC_ERROR" and so on; "OK" for UZ_OK; "UZ_UNKNOWN" for anything else.
[[nodiscard]] constexpr const char* UnzipResultName(int32_t result) {
  switch (result) {
    case UZ_OK: return "OK";
    case UZ_CRC_ERROR: return "UZ_CRC_ERROR";
    case UZ_WRITE_ERROR: return "UZ_WRITE_ERROR";
    case UZ_READ_ERROR: return "UZ_READ_ERROR";
    case UZ_ARCHIVE_ERROR: return "UZ_ARCHIVE_ERROR";
    case UZ_USER_ABORT: return "UZ_USER_ABORT";
    case UZ_NOT_SUPPORTED: return "UZ_NOT_SUPPORTED";
    case UZ_ENCRYPTED: return "UZ_ENCRYPTED";
    case UZ_BUSY: return "UZ_BUSY";
    default: return "UZ_UNKNOWN";
  }
}
