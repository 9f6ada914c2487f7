#include "failure.hpp"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(ReasonText, OperationPathAndMessage) {
  EXPECT_EQ(
      reasonText({"fork/exec", R"(C:\My App\runtime\bin\javaw.exe)", 2}, "The system cannot find the file specified."),
      R"(fork/exec C:\My App\runtime\bin\javaw.exe: The system cannot find the file specified.)");
  EXPECT_EQ(reasonText({"open", "NUL", 5}, "Access is denied."), "open NUL: Access is denied.");
  EXPECT_EQ(reasonText({"fork/exec",
                        "C:\\\xC3\x9C"
                        "ber\\javaw.exe",
                        193},
                       "x"),
            "fork/exec C:\\\xC3\x9C"
            "ber\\javaw.exe: x");
}

TEST(TrimmedSystemMessage, CutsOnlyTrailingLineEnds) {
  EXPECT_EQ(trimmedSystemMessage(u"Access is denied.\r\n"), "Access is denied.");
  EXPECT_EQ(trimmedSystemMessage(u"%1 is not a valid Win32 application.\r\n"), "%1 is not a valid Win32 application.");
  EXPECT_EQ(trimmedSystemMessage(u"first\r\nsecond\n\r\r\n"), "first\r\nsecond");
  EXPECT_EQ(trimmedSystemMessage(u"\r\n"), "");
  EXPECT_EQ(trimmedSystemMessage(u"Zugriff verweigert \u00fc"), "Zugriff verweigert \xC3\xBC");
}

TEST(UnknownErrorText, DecimalCode) {
  EXPECT_EQ(unknownErrorText(0), "winapi error #0");
  EXPECT_EQ(unknownErrorText(206), "winapi error #206");
  EXPECT_EQ(unknownErrorText(0xFFFFFFFFu), "winapi error #4294967295");
}

}  // namespace
}  // namespace launcher
