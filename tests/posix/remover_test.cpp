// The POSIX backend's remover on real folders, started as the purge starts it: through the opened
// public folder. It deletes exactly the named subfolder, whatever its name; removes links as links
// at every depth; and stays in the folder as it was listed, whatever has since taken its path.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "posix_kit.h"

namespace sweepmark {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // The POSIX test kit.

// Deletions run detached; these tests wait for them to finish.
class PosixDeletion : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pub / "ASSETS");
    fs::create_directories(scratch / "decoy" / "keep");
    write_file(pub / "file.txt", "stays");
  }
  bool open_and_list(FolderEntries& list) {
    folder = platform->open_folder(pub.string());
    return folder->list(list);
  }
  void remove(const std::string& name, bool link = false) {
    if (!folder) {
      folder = platform->open_folder(pub.string());
    }
    ASSERT_EQ(folder->remove({name, link}).start, Start::started);
  }
  ScratchFolder scratch;
  std::unique_ptr<Platform> platform = make_real_platform();
  fs::path pub = scratch / "pub";
  std::unique_ptr<PublicFolder> folder;
};

TEST_F(PosixDeletion, RemovesExactlyTheNamedSubfolderWhateverItsName) {
  const std::vector<std::string> names = {
      "a b",
      "x & rm -rf .. & rm -rf decoy",
      "$(touch pwned)",
      "`touch pwned`",
      "-rf",
      "--help",
      "a;b|c>d<e",
      "'single'",
      "\"double\"",
      "%PATH%!x!",
      "*",
      "...",
      " leading",
      "trailing ",
      "new\nline",
      "back\\slash",
      "ASSETS.",
      "\xfc\xe9",
      "(x)^,;=",
      "-",
  };
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
  for (const std::string& name : names) {
    fs::create_directories(pub / name / "inner" / "deeper");
    write_file(pub / name / "inner" / "f", "x");
  }
  FolderEntries list;
  ASSERT_TRUE(open_and_list(list));
  for (const std::string& name : names) {
    remove(name);
  }
  EXPECT_TRUE(eventually([&] {
    return names_in(pub) == std::vector<std::string>{"ASSETS", "file.txt"};
  })) << "left: "
      << ::testing::PrintToString(names_in(pub));
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(scratch / "decoy" / "keep"));
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"decoy", "pub"}))
      << "no command but the deletions ran";
}

TEST_F(PosixDeletion, LinkIsRemovedAndWhatItLeadsToSurvives) {
  fs::create_directories(scratch / "outside" / "precious");
  write_file(scratch / "outside" / "precious" / "data", "keep me");
  fs::create_directory_symlink(scratch / "outside", pub / "link");
  fs::create_directory_symlink(scratch / "outside", pub / "listed-as-folder");
  FolderEntries list;
  ASSERT_TRUE(open_and_list(list));
  remove("link", true);
  // Even when a link is handed over as if it were a folder, the remover removes the link only.
  remove("listed-as-folder", false);
  EXPECT_TRUE(eventually([&] {
    return names_in(pub) == std::vector<std::string>{"ASSETS", "file.txt"};
  }));
  EXPECT_EQ(read_file(scratch / "outside" / "precious" / "data"), "keep me");
}

TEST_F(PosixDeletion, LinksDeepInsideAreRemovedAsLinksAndDeepTreesGoWhole) {
  fs::create_directories(scratch / "outside" / "precious");
  write_file(scratch / "outside" / "precious" / "data", "keep me");
  fs::create_directories(pub / "sub" / "a" / "b");
  fs::create_directory_symlink(scratch / "outside", pub / "sub" / "a" / "b" / "to-outside");
  fs::create_symlink(scratch / "outside" / "precious" / "data", pub / "sub" / "a" / "to-data");
  write_file(pub / "sub" / "a" / "file", "x");
  fs::path deep = pub / "deep";
  for (int level = 0; level < 300; ++level) {
    deep /= "d";
  }
  fs::create_directories(deep);
  write_file(deep / "file", "x");
  remove("sub");
  remove("deep");
  EXPECT_TRUE(eventually([&] {
    return names_in(pub) == std::vector<std::string>{"ASSETS", "file.txt"};
  })) << "left: "
      << ::testing::PrintToString(names_in(pub));
  EXPECT_EQ(read_file(scratch / "outside" / "precious" / "data"), "keep me");
}

TEST_F(PosixDeletion, StaysInsideTheFolderAsItWasListed) {
  fs::create_directories(pub / "victim");
  FolderEntries list;
  ASSERT_TRUE(open_and_list(list));
  // The public folder is swapped for a link to somewhere else after it was listed.
  fs::rename(pub, scratch / "moved");
  fs::create_directories(scratch / "elsewhere" / "victim" / "precious");
  fs::create_directory_symlink(scratch / "elsewhere", pub);
  remove("victim");
  EXPECT_TRUE(eventually([&] { return !fs::exists(scratch / "moved" / "victim"); }));
  EXPECT_TRUE(fs::exists(scratch / "elsewhere" / "victim" / "precious"));
}

TEST_F(PosixDeletion, FolderReplacedByALinkIsNotFollowed) {
  fs::create_directories(pub / "sub");
  fs::create_directories(scratch / "outside" / "precious");
  FolderEntries list;
  ASSERT_TRUE(open_and_list(list));
  fs::remove(pub / "sub");
  fs::create_directory_symlink(scratch / "outside", pub / "sub");
  remove("sub");
  EXPECT_TRUE(eventually([&] { return !fs::exists(fs::symlink_status(pub / "sub")); }));
  EXPECT_TRUE(fs::exists(scratch / "outside" / "precious"));
}

TEST_F(PosixDeletion, LinkReplacedByAFolderIsLeftAlone) {
  fs::create_directories(scratch / "outside");
  fs::create_directory_symlink(scratch / "outside", pub / "was-link");
  FolderEntries list;
  ASSERT_TRUE(open_and_list(list));
  fs::remove(pub / "was-link");
  fs::create_directories(pub / "was-link" / "content");
  remove("was-link", true);
  ::usleep(300'000);  // Time for the remover to have refused.
  EXPECT_TRUE(fs::exists(pub / "was-link" / "content"));
}

}  // namespace
}  // namespace sweepmark
