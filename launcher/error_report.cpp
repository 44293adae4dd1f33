// The unhandled-error report's text, assembled by a small bounded formatter with no heap use.
#include "launcher/error_report.h"

#include <cstring>

namespace {

// Messages of the I/O error codes that have a text of their own.
struct TIoMessage {
  uint32_t Code;
  const char* Text;
};
constexpr TIoMessage IoMessages[] = {
    {2, "File not found"},
    {3, "Invalid filename"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {101, "Disk full"},
};
static_assert(sizeof IoMessages / sizeof IoMessages[0] == 5);

// Appends to a bounded buffer, keeping room for the terminating NUL.
class TAppender {
 public:
  TAppender(char* buffer, size_t size) : Buffer_(buffer), Size_(size) { Buffer_[0] = '\0'; }
  void Char(char c) {
    if (Length_ + 1 >= Size_) return;
    Buffer_[Length_++] = c;
    Buffer_[Length_] = '\0';
  }
  void Text(const char* text) {
    for (; text && *text; ++text) Char(*text);
  }
  void Hex8(uint32_t value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) Char(Digits[(value >> shift) & 15]);
  }
  void Decimal(int64_t value) {
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Long division by 10 over 16-bit limbs, most significant first: 32-bit arithmetic only, so
    // that a 32-bit program links no library routine for 64-bit division for this alone.
    uint32_t limbs[4];
    for (int i = 0; i < 4; ++i) limbs[i] = static_cast<uint32_t>(magnitude >> (48 - 16 * i)) & 0xFFFFu;
    char digits[24];
    int count = 0;
    bool more;
    do {
      uint32_t remainder = 0;
      more = false;
      for (uint32_t& limb : limbs) {
        const uint32_t part = remainder << 16 | limb;
        limb = part / 10;
        remainder = part % 10;
        more = more || limb != 0;
      }
      digits[count++] = static_cast<char>('0' + remainder);
    } while (more);
    if (value < 0) Char('-');
    while (count > 0) Char(digits[--count]);
  }
  [[nodiscard]] size_t Length() const { return Length_; }

 private:
  char* Buffer_;
  size_t Size_;
  size_t Length_ = 0;
};

}  // namespace

size_t FormatText(char* buffer, size_t size, const char* format, const TFormatArg* args, size_t argCount) {
  TAppender out(buffer, size);
  size_t next = 0;
  for (const char* f = format; *f; ++f) {
    if (*f != '%' || f[1] == '\0') {
      out.Char(*f);
      continue;
    }
    const char directive = *++f;
    if (directive == '%') {
      out.Char('%');
      continue;
    }
    if (next == argCount) continue;  // a directive without an argument is left out
    const TFormatArg& arg = args[next++];
    switch (directive) {
      case 's': out.Text(arg.Text); break;
      case 'p': out.Hex8(static_cast<uint32_t>(arg.Value)); break;
      case 'd': out.Decimal(arg.Value); break;
      default: break;
    }
  }
  return out.Length();
}

void IoErrorMessage(uint32_t code, char* buffer, size_t size) {
  for (const TIoMessage& m : IoMessages) {
    if (m.Code == code) {
      const TFormatArg text = TFormatArg::OfText(m.Text);
      FormatText(buffer, size, "%s", &text, 1);
      return;
    }
  }
  // "%d" shows the code as a signed 32-bit number.
  const TFormatArg number = TFormatArg::OfInteger(static_cast<int32_t>(code));
  FormatText(buffer, size, "I/O error %d", &number, 1);
}

const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '\\' || *c == ':') name = c + 1;
  return name;
}

uint32_t CodeOffset(const void* address, const void* loadAddress) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(loadAddress));
}

size_t FormatErrorReport(char* buffer, size_t size, const char* kind, const char* moduleName, uint32_t offset,
                         const char* message) {
  const size_t length = std::strlen(message);
  const bool endsWithStop = length > 0 && message[length - 1] == '.';
  const TFormatArg args[] = {
      TFormatArg::OfText(kind),    TFormatArg::OfText(moduleName),          TFormatArg::OfAddress(offset),
      TFormatArg::OfText(message), TFormatArg::OfText(endsWithStop ? "" : "."),
  };
  return FormatText(buffer, size, ErrorReportFormat, args, sizeof args / sizeof args[0]);
}
