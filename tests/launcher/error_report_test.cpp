/*
 * Compares the texts of an error report, whole and character for character, with texts written out
 * here: a code becomes a message, the message and place of the error fill a fixed format, and a
 * small formatter does the filling. The cases aim at the edges, such as a buffer that is too
 * short, missing arguments and the ends of the number ranges. The tests share no state and can run
 * in any order.
 */
#include "launcher/error_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(ErrorReport, MessagesOfTheIoErrorCodes) {
  struct TRow {
    uint32_t Code;
    const char* Message;
  };
  // The unknown codes show that the number is printed as signed 32 bits: 0x80000000 gives
  // -2147483648. 112, a full disk to Win32, still gets the general text, while 101 gives "Disk
  // full".
  const TRow rows[] = {
      {2, "File not found"},      {3, "Invalid filename"}, {4, "Too many open files"},
      {5, "File access denied"},  {101, "Disk full"},      {0, "I/O error 0"},
      {6, "I/O error 6"},         {112, "I/O error 112"},  {100, "I/O error 100"},
      {0x80000000u, "I/O error -2147483648"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Code);
    char message[64];
    IoErrorMessage(row.Code, message, sizeof message);
    EXPECT_STREQ(message, row.Message);
  }
}

TEST(ErrorReport, FillsTheFormatWithTheFullStopRule) {
  struct TRow {
    const char* Kind;
    const char* Module;
    uint32_t Offset;
    const char* Message;
    const char* Text;
  };
  // The offset takes eight hexadecimal digits, padded with zeros, and an empty message still gets
  // its full stop.
  const TRow rows[] = {
      {"EInOutError", "Setup.exe", 0x1A2B, "File access denied",
       "Exception EInOutError in module Setup.exe at 00001A2B.\nFile access denied."},
      {"EOutOfMemory", "Setup.exe", 0x0004F00C, "Out of memory",
       "Exception EOutOfMemory in module Setup.exe at 0004F00C.\nOut of memory."},
      // A message that already ends with a full stop gets no second one.
      {"EInOutError", "setup.EXE", 0xFFFFFFFF, "Stopped.", "Exception EInOutError in module setup.EXE at FFFFFFFF.\nStopped."},
      {"EInOutError", "Setup.exe", 0, "", "Exception EInOutError in module Setup.exe at 00000000.\n."},
      // Percent signs in the filled-in texts are not directives.
      {"EInOutError", "100%s.exe", 0xABCDEF, "I/O error 112",
       "Exception EInOutError in module 100%s.exe at 00ABCDEF.\nI/O error 112."},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Text);
    char text[ErrorReportSize];
    const size_t length = FormatErrorReport(text, sizeof text, row.Kind, row.Module, row.Offset, row.Message);
    EXPECT_STREQ(text, row.Text);
    EXPECT_EQ(length, std::strlen(row.Text));
  }
}

TEST(ErrorReport, CutsALongTextToTheBuffer) {
  char text[16];
  std::memset(text, '#', sizeof text);
  // A size of 12 leaves room for 11 characters and the terminator: "Exception" is 9, the space 1
  // and "E" 1. The byte at index 12 must keep its '#'.
  const size_t length = FormatErrorReport(text, 12, "EInOutError", "Setup.exe", 1, "Disk full");
  EXPECT_EQ(length, 11u);
  EXPECT_STREQ(text, "Exception E");
  EXPECT_EQ(text[12], '#');

  // The report has room for a module name of any length a Win32 path allows.
  const std::string longName(900, 'n');
  char report[ErrorReportSize];
  FormatErrorReport(report, sizeof report, "EInOutError", longName.c_str(), 1, "Disk full");
  EXPECT_EQ(std::string(report), "Exception EInOutError in module " + longName + " at 00000001.\nDisk full.");
}

TEST(ErrorReport, FormatDirectives) {
  const TFormatArg args[] = {TFormatArg::OfText("a"), TFormatArg::OfAddress(0xBEEF), TFormatArg::OfInteger(-42)};
  char text[64];
  // "%%" uses up no argument, so the three arguments serve the first three directives and the last
  // "%s" finds none.
  FormatText(text, sizeof text, "%s|%p|%d|%%|%s", args, 3);
  // The directive after the last argument is left out.
  EXPECT_STREQ(text, "a|0000BEEF|-42|%|");
  // A lone percent sign at the end is copied as it stands.
  FormatText(text, sizeof text, "ends with %", args, 3);
  EXPECT_STREQ(text, "ends with %");
}

TEST(ErrorReport, DecimalNumbersOfEveryWidth) {
  // Digits carried across the 16-bit steps of the conversion, and both ends of the range.
  const struct {
    int64_t Value;
    const char* Text;
  } rows[] = {
      {0, "0"},
      {9, "9"},
      {65535, "65535"},
      {65536, "65536"},
      {4294967295, "4294967295"},
      {4294967296, "4294967296"},
      {-2147483648, "-2147483648"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  // INT64_MIN has no positive counterpart in int64_t, so a conversion that simply negated the
  // value would fail on that row.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Text);
    const TFormatArg number = TFormatArg::OfInteger(row.Value);
    char text[32];
    FormatText(text, sizeof text, "%d", &number, 1);
    EXPECT_STREQ(text, row.Text);
  }
}

TEST(ErrorReport, FileNamePartFollowsTheLastBackslashOrColon) {
  EXPECT_STREQ(FileNamePart("C:\\Users\\me\\Downloads\\Setup.exe"), "Setup.exe");
  EXPECT_STREQ(FileNamePart("Setup.exe"), "Setup.exe");
  EXPECT_STREQ(FileNamePart("C:Setup.exe"), "Setup.exe");
  // The colon comes after the last backslash here, so it decides where the name begins.
  EXPECT_STREQ(FileNamePart("\\\\server\\share\\a:b"), "b");
  EXPECT_STREQ(FileNamePart("C:\\folder\\"), "");
  EXPECT_STREQ(FileNamePart(""), "");
}

TEST(ErrorReport, CodeOffsetCountsFromTheLoadAddress) {
  // Both addresses must lie in one array for their distance to be defined; 0x1234 is well inside
  // 0x3000.
  static const char image[0x3000] = {};
  EXPECT_EQ(CodeOffset(image + 0x1234, image), 0x1234u);
  EXPECT_EQ(CodeOffset(image, image), 0u);
}
