// The public folder under faults: one that cannot be listed, one that is a link, one replaced by a
// link while the run works on it, and one with 100,000 subfolders. Deletions never leave the folder
// that was listed.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "clean/purge.h"
#include "platform/platform.h"
#include "posix_kit.h"

namespace sweepmark::testing {
namespace {

constexpr int k_folder_not_listed = 2;

enum class Unlistable { no_permission, not_searchable, a_file, missing };

using UnlistableCase = NamedCase<Unlistable>;

class UnlistablePublicFolder : public ::testing::TestWithParam<UnlistableCase> {};

TEST_P(UnlistablePublicFolder, DeletesNothingAndIsReported) {
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  const std::string text = settings_text(pub);
  write_file(work + "/Sweepmark.ini", text);
  RunAs as;
  switch (GetParam().kind) {
    case Unlistable::no_permission:
    case Unlistable::not_searchable:
      make_folder(pub, {"ASSETS", "a"});
      if (running_as_root()) {
        give_tree(scratch.path(), k_nobody);  // Root would list and search it anyway.
        as.user = k_nobody;
      }
      // Without read permission its subfolders can still be reached by name, but the folder
      // cannot be listed; without search permission its names can be read, but none of its
      // entries can be examined or reached.
      ASSERT_EQ(::chmod(pub.c_str(), GetParam().kind == Unlistable::no_permission ? 0311 : 0644),
                0);
      break;
    case Unlistable::a_file:
      write_file(pub, "not a folder");
      break;
    case Unlistable::missing:
      break;
  }

  EXPECT_EQ(run_program(work, as), k_folder_not_listed);
  if (GetParam().kind == Unlistable::no_permission ||
      GetParam().kind == Unlistable::not_searchable) {
    ASSERT_EQ(::chmod(pub.c_str(), 0755), 0);
    EXPECT_EQ(names_in(pub), (std::vector<std::string>{"ASSETS", "a"}));
    EXPECT_TRUE(whole(pub + "/a"));
  }
  // The run itself went through: the INI manager wrote its bookkeeping.
  EXPECT_EQ(read_file(work + "/Sweepmark.ini"), text + "[__Dont_Touch_Me__]\r\nSectors=0\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnlistablePublicFolder,
    ::testing::Values(UnlistableCase{"NoPermission", Unlistable::no_permission},
                      UnlistableCase{"NotSearchable", Unlistable::not_searchable},
                      UnlistableCase{"AFile", Unlistable::a_file},
                      UnlistableCase{"Missing", Unlistable::missing}),
    [](const auto& test) { return std::string(test.param.name); });

// A public folder reached through a link is cleaned where the link leads, as a junction is on
// Windows; a link inside it is removed as a link, and what it leads to stays.
TEST(LinkedPublicFolder, IsCleanedWhereItLeadsAndNothingBeyond) {
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string real = scratch / "real";
  const std::string outside = scratch / "outside";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_folder(real, {"ASSETS", "a", "b"});
  make_folder(outside, {"x"});
  ASSERT_EQ(::symlink(outside.c_str(), (real + "/to-outside").c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), (scratch / "pub").c_str()), 0);
  write_file(work + "/Sweepmark.ini", settings_text(scratch / "pub"));

  EXPECT_EQ(run_program(work), 0);
  EXPECT_EQ(names_in(real), std::vector<std::string>{"ASSETS"});
  EXPECT_TRUE(whole(real + "/ASSETS"));
  EXPECT_TRUE(whole(outside + "/x"));
  EXPECT_EQ(::access((scratch / "pub").c_str(), F_OK), 0) << "the link itself was removed";
}

// The backend's promise, step by step: deletions launched after a listing act on the folder that
// was listed, even when its path has since been taken over by a link to another folder.
TEST(ReplacedPublicFolder, DeletionsStayInTheFolderThatWasListed) {
  ScratchFolder scratch;
  const std::string pub = scratch / "pub";
  const std::string outside = scratch / "outside";
  make_folder(pub, {"ASSETS", "a", "b"});
  make_folder(outside, {"ASSETS", "a", "b"});

  {
    const std::unique_ptr<Platform> platform = make_real_platform();
    const std::unique_ptr<PublicFolder> folder = platform->open_folder(pub);
    FolderEntries listed;
    ASSERT_TRUE(folder->list(listed));
    ASSERT_EQ(::rename(pub.c_str(), (scratch / "listed").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), pub.c_str()), 0);
    for (const FolderEntry& entry : listed) {
      if (judge(entry, NameRules::posix, k_code_page_utf8) == Verdict::remove) {
        EXPECT_EQ(folder->remove({entry.NAME, entry.LINK}).start, Start::started);
      }
    }
    wait_for_all_children();
  }
  EXPECT_EQ(names_in(scratch / "listed"), std::vector<std::string>{"ASSETS"});
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"ASSETS", "a", "b"}));
  EXPECT_TRUE(whole(outside + "/a") && whole(outside + "/b"));
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The same end to end, with the swap racing the run: a thread keeps exchanging the public folder
// with a link to another folder while the program runs, again and again. Whichever folder a run
// lists, it must clean that one entirely and leave the other one whole.
TEST(ReplacedPublicFolder, RacingSwapsNeverSplitADeletion) {
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  const std::string decoy = scratch / "decoy";
  const std::string outside = scratch / "outside";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  write_file(work + "/Sweepmark.ini", settings_text(pub));
  const std::vector<std::string> names = {"ASSETS", "s1", "s2", "s3", "s4", "s5", "s6"};
  std::vector<std::string> outside_names = names;
  outside_names.push_back("z-only-outside");

  int listed_folder = 0;
  int listed_replacement = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    make_folder(pub, names);
    make_folder(outside, outside_names);
    ASSERT_EQ(::symlink(outside.c_str(), decoy.c_str()), 0);

    // "pub" and "decoy" swap places atomically: "pub" is always either the folder itself or the
    // link to the other one.
    std::atomic<bool> stop{false};
    std::thread racer([&] {
      while (!stop.load()) {
        ::renameat2(AT_FDCWD, pub.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
      }
    });
    const int exit_code = run_program(work);
    stop = true;
    racer.join();
    ASSERT_EQ(exit_code, 0);

    const std::string folder = is_directory(pub) ? pub : decoy;
    const std::vector<std::string> folder_left = names_in(folder);
    const std::vector<std::string> outside_left = names_in(outside);
    if (folder_left == std::vector<std::string>{"ASSETS"}) {
      ++listed_folder;
      EXPECT_EQ(outside_left, outside_names) << "a run deleted in both folders";
    } else {
      ++listed_replacement;
      EXPECT_EQ(folder_left, names) << "a run deleted in both folders";
      EXPECT_EQ(outside_left, std::vector<std::string>{"ASSETS"});
    }
    for (const std::string& path : {pub, decoy, outside}) {
      std::filesystem::remove_all(path);
    }
  }
  // Both outcomes are fine; the counts only show that the race was real.
  std::printf("runs that listed the folder: %d, its replacement: %d\n", listed_folder,
              listed_replacement);
}

// 100,000 subfolders: the real listing and selection, with every deletion recorded instead of
// launched (launching that many takes minutes; the end-to-end run is below, on request).
class RecordDeletions final : public PublicFolder {
 public:
  explicit RecordDeletions(PublicFolder& real) : m_real(real) {}
  std::vector<std::string> deleted;

  bool is_root() const override { return m_real.is_root(); }
  bool list(FolderEntries& list) override { return m_real.list(list); }
  Started remove(const Deletion& deletion) override {
    deleted.emplace_back(deletion.name);
    return {Start::started, 0};
  }
  NameRules name_rules() const override { return m_real.name_rules(); }
  CodePage code_page() const override { return m_real.code_page(); }
  bool can_remove(const Deletion& deletion) const override { return m_real.can_remove(deletion); }

 private:
  PublicFolder& m_real;
};

std::vector<std::string> numbered(int count) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    names.push_back("session-" + std::to_string(100000 + i));
  }
  return names;
}

TEST(HugePublicFolder, HundredThousandSubfoldersAreListedAndEachSelectedOnce) {
  ScratchFolder scratch;
  if (running_as_root()) {
    scratch.mount_tmpfs(scratch.path(), "64m");  // Far faster to fill and to empty.
  }
  const std::string pub = scratch / "pub";
  std::vector<std::string> names = numbered(100000);
  ASSERT_EQ(::mkdir(pub.c_str(), 0755), 0);
  for (const std::string& name : names) {
    ASSERT_EQ(::mkdir((std::filesystem::path(pub) / name).c_str(), 0755), 0);
  }
  ASSERT_EQ(::mkdir((pub + "/ASSETS").c_str(), 0755), 0);
  write_file(pub + "/notes.txt", "kept");

  const std::unique_ptr<Platform> system = make_real_platform();
  const std::unique_ptr<PublicFolder> real = system->open_folder(pub);
  RecordDeletions platform(*real);
  FolderEntries FolderList;
  DeletionPool pool(platform, *system);
  const Failures report = purge(platform, pub, FolderList, pool);

  EXPECT_EQ(FolderList.size(), names.size() + 4) << "with ASSETS, notes.txt, '.' and '..'";
  EXPECT_TRUE(report.none());
  std::sort(platform.deleted.begin(), platform.deleted.end());
  EXPECT_TRUE(platform.deleted == names) << platform.deleted.size() << " selected";
}

TEST(HugePublicFolder, HundredThousandSubfoldersAreDeletedEndToEnd) {
  if (std::getenv("SWEEPMARK_LONG_TESTS") == nullptr) {
    GTEST_SKIP() << "starts 100,000 deletions (minutes); set SWEEPMARK_LONG_TESTS=1 to run it";
  }
  ScratchFolder scratch;
  if (running_as_root()) {
    scratch.mount_tmpfs(scratch.path(), "64m");
  }
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(pub.c_str(), 0755), 0);
  for (const std::string& name : numbered(100000)) {
    ASSERT_EQ(::mkdir((std::filesystem::path(pub) / name).c_str(), 0755), 0);
  }
  make_folder(pub, {"ASSETS"});
  write_file(work + "/Sweepmark.ini", settings_text(pub));

  EXPECT_EQ(run_program(work), 0);
  EXPECT_EQ(names_in(pub), std::vector<std::string>{"ASSETS"});
  EXPECT_TRUE(whole(pub + "/ASSETS"));
}

}  // namespace
}  // namespace sweepmark::testing
