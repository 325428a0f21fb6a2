// The public folder on real folders: what a listing shows, and a folder that cannot be listed.

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_fixture.h"
#include "posix_kit.h"
#include "winrules/name_rules.h"

namespace sweepmark {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // The POSIX test kit.

TEST_F(PosixPlatform, ListsFoldersLinksAndVisibleFiles) {
  const fs::path pub = scratch / "pub";
  fs::create_directories(pub / "sub");
  fs::create_directories(pub / ".hidden");
  fs::create_directories(scratch / "outside");
  write_file(pub / "file.txt", "12345");
  write_file(pub / ".dotfile", "");
  fs::create_directory_symlink(scratch / "outside", pub / "dirlink");
  fs::create_symlink(pub / "file.txt", pub / "filelink");
  fs::create_symlink(scratch / "nowhere", pub / "broken");

  FolderEntries list;
  ASSERT_TRUE(platform->open_folder(pub.string())->list(list));
  std::map<std::string, FolderEntry> found;
  for (const FolderEntry& entry : list) {
    // Keyed by name, so a name listed twice collapses into one entry and shows up as a size
    // mismatch below.
    found[entry.NAME] = entry;
  }
  // Each name maps to its expected attribute bits and link flag; .dotfile is absent, so a hidden
  // file is dropped while a hidden folder stays, carrying the hidden bit.
  const std::map<std::string, std::pair<int, bool>> expected = {
      {".", {k_attrib_directory, false}},
      {"..", {k_attrib_directory, false}},
      {"sub", {k_attrib_directory, false}},
      {".hidden", {k_attrib_directory | k_attrib_hidden, false}},
      {"file.txt", {k_attrib_archive, false}},
      {"dirlink", {k_attrib_directory, true}},
      {"filelink", {0, true}},
      {"broken", {0, true}},
  };
  ASSERT_EQ(found.size(), expected.size()) << "the hidden file is dropped";
  for (const auto& [name, attrib_link] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(found.count(name), 1u);
    // Links carry the directory bit only when they lead to a folder: dirlink does, while filelink
    // and broken carry 0, and only file.txt is marked archive.
    EXPECT_EQ(found[name].ATTRIB, attrib_link.first);
    EXPECT_EQ(found[name].LINK, attrib_link.second);
    // A name is its own short name where it is a valid 8.3 name, and has none otherwise.
    EXPECT_EQ(found[name].SHORTNAME.clipped(),
              is_short_name(name) || is_dot_name(name) ? name : std::string());
  }
  EXPECT_EQ(found["file.txt"].SIZE, 5);
  // These bounds check only that real stamps were filled in for the folder, not their exact
  // values.
  EXPECT_GT(found["sub"].DATE, 80000) << "a date in this century";
  EXPECT_GE(found["sub"].TIME, 1);
}

// A missing path and a plain file must both make list fail, and neither failed listing may add
// entries to the list.
TEST_F(PosixPlatform, FolderThatCannotBeListedIsReported) {
  write_file(scratch / "file", "");
  FolderEntries list;
  EXPECT_FALSE(platform->open_folder(at("missing"))->list(list));
  EXPECT_FALSE(platform->open_folder(at("file"))->list(list));
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace sweepmark
