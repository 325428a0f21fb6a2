// The command interpreter line that deletes one subfolder on Windows.

#include "winrules/deletion_command.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sweepmark {
namespace {

TEST(DeletionCommand, BuildsOneQuotedRmdirPerSubfolder) {
  struct Case {
    const char* folder;
    const char* name;
    bool link;
    std::optional<std::string> command;
  };
  const std::vector<Case> cases = {
      {"d:\\pub", "cache", false, R"(cmd.exe /d /e:ON /v:OFF /c rmdir "d:\pub\cache" /s /q)"},
      {"d:\\pub", "a b & rd ASSETS", false,
       R"(cmd.exe /d /e:ON /v:OFF /c rmdir "d:\pub\a b & rd ASSETS" /s /q)"},
      {"d:\\my pub", "%PATH%", false,
       R"(cmd.exe /d /e:ON /v:OFF /c rmdir "d:\my pub\%%cd:~,%PATH%%cd:~,%" /s /q)"},
      {"d:\\pub", "!x!^(1)", false, R"x(cmd.exe /d /e:ON /v:OFF /c rmdir "d:\pub\!x!^(1)" /s /q)x"},
      {"d:\\pub", "junction", true, R"(cmd.exe /d /e:ON /v:OFF /c rmdir "d:\pub\junction")"},
      {"d:\\pub\"", "x", false, std::nullopt},
      {"d:\\pub", "a\"b", false, std::nullopt},
      {"d:\\pub", "a\r\nb", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows_deletion_command(c.folder, c.name, c.link), c.command);
  }
}

TEST(DeletionCommand, CarriesEveryNameWholeAndByteForByte) {
  // ソフト and 表示 in code page 932, whose trail bytes read as '\'; full-width ｏｎｅ in UTF-8.
  const std::string software_932 = "\x83\x5C\x83\x74\x83\x67";
  const std::string display_932 = "\x95\x5C\x8E\xA6";
  const std::string full_one = "\xEF\xBD\x8F\xEF\xBD\x8E\xEF\xBD\x85";
  // Longer than 255 characters, and never cut.
  const std::string long_folder = "d:\\" + std::string(252, 'p');
  const std::string long_name(255, 'n');
  struct Case {
    std::string folder;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"d:\\pub", software_932}, {"d:\\pub", display_932}, {"d:\\pub", full_one},
      {"d:\\pub", ".hidden"},    {long_folder, long_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(windows_deletion_command(c.folder, c.name, false),
              "cmd.exe /d /e:ON /v:OFF /c rmdir \"" + c.folder + "\\" + c.name + "\" /s /q");
  }
}

}  // namespace
}  // namespace sweepmark
