// The text of the unhandled-error report: the stop box that ends the program after an I/O failure
// nothing handles (writing "Setup.dat", or the engine's failed erase) or after memory exhaustion.
//
// The text is "Exception <kind> in module <program file name> at <address>.\n<message><stop>",
// where the address is counted from the program's load address and shown as eight upper-case
// hexadecimal digits, and <stop> is "." unless the message already ends with a full stop.
// Formatting works on caller buffers only, so that it needs no memory when memory has run out.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char ErrorReportCaption[] = "Application Error";
constexpr uint32_t ErrorReportStyle = 0x2010;  // OK button, stop icon, task-modal
constexpr char ErrorReportFormat[] = "Exception %s in module %s at %p.\n%s%s";
constexpr char InOutErrorKind[] = "EInOutError";
constexpr char OutOfMemoryKind[] = "EOutOfMemory";
constexpr char OutOfMemoryMessage[] = "Out of memory";
// Room for the report with a module name of any length a Win32 path allows.
constexpr size_t ErrorReportSize = 1024;

// Writes format into buffer (size > 0), always NUL-terminated and cut to fit. "%s" takes the next
// text, "%p" the next value as eight upper-case hexadecimal digits, "%d" the next value as a
// signed decimal number; "%%" is a percent sign. Returns the length written.
struct TFormatArg {
  enum class TKind { Text, Address, Integer } Kind;
  const char* Text;
  int64_t Value;
  static TFormatArg OfText(const char* text) { return {TKind::Text, text, 0}; }
  static TFormatArg OfAddress(uint32_t value) { return {TKind::Address, nullptr, value}; }
  static TFormatArg OfInteger(int64_t value) { return {TKind::Integer, nullptr, value}; }
};
size_t FormatText(char* buffer, size_t size, const char* format, const TFormatArg* args, size_t argCount);

// The message for an I/O error code: the fixed texts for 2, 3, 4, 5 and 101, otherwise
// "I/O error <code>".
void IoErrorMessage(uint32_t code, char* buffer, size_t size);

// What follows the last "\" or ":" of a path (the whole path when it has neither).
[[nodiscard]] const char* FileNamePart(const char* path);

// The distance of a code address from the load address, as the report shows it (32 bits).
[[nodiscard]] uint32_t CodeOffset(const void* address, const void* loadAddress);

// The whole report text. Returns its length.
size_t FormatErrorReport(char* buffer, size_t size, const char* kind, const char* moduleName, uint32_t offset,
                         const char* message);
