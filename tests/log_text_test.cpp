// How the log writes names, exit codes and time stamps.

#include "app/log_text.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clean/failures.h"

namespace sweepmark {
namespace {

TEST(LogText, NamesAreQuotedSoThatNoShellOrBatchFileRunsThem) {
  struct Case {
    Deletion deletion;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {{"old build"}, "\"old build\""},
      {{"x "}, "\"x \""},
      {{"tab\there\nand CR\r"}, "\"tab\\x09here\\x0Aand CR\\x0D\""},
      {{"\x7F"}, "\"\\x7F\""},
      {{"caf\xE9"}, "\"caf\\xE9\""},
      {{"$(id>x)`id`"}, "\"\\x24(id\\x3Ex)\\x60id\\x60\""},
      {{"%PATH%!x!"}, "\"\\x25PATH\\x25\\x21x\\x21\""},
      {{"a^&b|c<d"}, "\"a\\x5E\\x26b\\x7Cc\\x3Cd\""},
      {{"\" & \"\\"}, "\"\\x22 \\x26 \\x22\\x5C\""},
      {{"'; rm -rf ~ #*?"}, "\"'; rm -rf ~ #*?\""},
      {{"\xEF\xBD\x8F\xEF\xBD\x8E\xEF\xBD\x85", false, NameForm::utf8},
       "\"\\uFF4F\\uFF4E\\uFF45\""},
      {{"a\xF0\x9F\x98\x80z", false, NameForm::utf8}, "\"a\\U0001F600z\""},
      {{"caf\xC3\xA9 $%", false, NameForm::utf8}, "\"caf\\u00E9 \\x24\\x25\""},
      {{"bad\xFF\xC3", false, NameForm::utf8}, "\"bad\\xFF\\xC3\""},
      {{"", false, NameForm::none}, "\"?\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string shown = log_name(c.deletion);
    EXPECT_EQ(shown, c.shown);
    // Between its quotes only printable ASCII that neither a POSIX shell nor cmd.exe reads as
    // anything inside double quotes.
    ASSERT_GE(shown.size(), 2u);
    for (const char byte : shown.substr(1, shown.size() - 2)) {
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << static_cast<int>(byte);
      EXPECT_EQ(std::string_view("$`%!^&|<>\"").find(byte), std::string_view::npos) << byte;
    }
  }
}

TEST(LogText, ExitCodesAreSpeltOutBitByBit) {
  Failures none;
  EXPECT_EQ(log_exit_code(none), "0 (the run did its work)");
  Failures all;
  for (unsigned bit = 1; bit <= 128; bit <<= 1) {
    all.note(static_cast<Failure>(bit));
  }
  EXPECT_EQ(log_exit_code(all),
            "255 = 1 (the settings file could not be written) + 2 (the public folder could not be "
            "listed) + 4 (PublicPath or the settings file was refused) + 8 (a command could not be "
            "launched) + 16 (a subfolder was left alone or is still there) + 32 (no public folder "
            "is known) + 64 (the service was to be stopped and started again, and is not running "
            "at the end of the run) + 128 (another run was going on; this one did nothing)");
}

TEST(LogText, TimeStampsCarryTheDateAndMilliseconds) {
  EXPECT_EQ(log_time_stamp({2027, 1, 2, 23, 59, 59, 999}), "2027-01-02 23:59:59.999");
  EXPECT_EQ(log_time_stamp({2026, 12, 11, 3, 4, 5, 6}), "2026-12-11 03:04:05.006");
}

}  // namespace
}  // namespace sweepmark
