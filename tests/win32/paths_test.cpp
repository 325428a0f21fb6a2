// The Win32 backend's path test on the real Win32 API.

#include <windows.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "wine_support.h"

namespace sweepmark {
namespace {

// Trailing backslashes on folders must still count as present, and each absent path must clear the
// thread's last error.
TEST(PathTest, PresentForFilesAndFoldersAndLeavesNoErrorBehind) {
  const std::string folder = wine::scratch_folder();
  wine::make_folder(folder + "\\public");
  wine::write_file(folder + "\\file.txt", "x");
  wine::write_file(folder + "\\offline.txt", "x");
  // The offline row runs only when the attribute both sets and reads back, because some file
  // systems do not keep it.
  const bool offline_kept =
      SetFileAttributesA((folder + "\\offline.txt").c_str(), FILE_ATTRIBUTE_OFFLINE) &&
      (GetFileAttributesA((folder + "\\offline.txt").c_str()) & FILE_ATTRIBUTE_OFFLINE) != 0;
  const std::unique_ptr<Platform> platform = make_real_platform();

  const struct {
    std::string path;
    bool present;
  } rows[] = {
      {folder + "\\public\\", true},           {folder + "\\public", true},
      {folder + "\\file.txt", true},           {folder + "\\missing\\", false},
      {folder + "\\missing\\public\\", false}, {"q:\\AppBroker\\public\\", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // A nonzero seed lets the check at 281 tell a reset to 0 apart from a leftover 0.
    SetLastError(12345);
    EXPECT_EQ(platform->path_present(row.path), row.present);
    if (!row.present) {
      EXPECT_EQ(GetLastError(), 0u);
    }
  }
  if (offline_kept) {
    // An offline file counts as not present even though it exists.
    EXPECT_FALSE(platform->path_present(folder + "\\offline.txt"));
  } else {
    std::printf("note: this file system keeps no offline attribute; that row is not run\n");
  }
}

TEST(PathTest, ConvertsToOemWhereTheFileFunctionsReadOem) {
  const std::string folder = wine::scratch_folder();
  // "cafe" with an acute e in the ANSI code page; its OEM code differs.
  const std::string name = folder + "\\caf\xE9";
  wine::make_folder(name);
  char oem[8] = {};
  // CharToOemA maps the ANSI byte to its OEM code.
  CharToOemA("\xE9", oem);
  ASSERT_NE(oem[0], '\xE9') << "the test needs a character whose OEM code differs";
  // While the file functions read OEM, an ANSI name would miss the folder; ANSI mode is restored
  // before the assertion, so a failure never leaves the process in OEM mode.
  SetFileApisToOEM();
  const bool present = make_real_platform()->path_present(name + "\\");
  SetFileApisToANSI();
  EXPECT_TRUE(present);
}

}  // namespace
}  // namespace sweepmark
