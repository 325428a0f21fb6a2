// The settings file on real folders: writing it whole, keeping what it had, finding it by any
// spelling or link, and refusing what another user could have put there.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform_fixture.h"
#include "posix_kit.h"

namespace sweepmark {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // The POSIX test kit.

TEST_F(PosixPlatform, CreatesTheSettingsFileWithWindowsLineEndsWritableByItsOwnerAlone) {
  const std::string file = at("Sweepmark.ini");
  EXPECT_EQ(platform->read_setting("Q9Actions", "Restart", "", file), "");
  EXPECT_EQ(platform->read_setting("Q9Actions", "Restart", "\n", file), "\n");
  // Whatever the umask: a settings file its group or others may write would be refused.
  const mode_t mask = ::umask(0);
  const bool written =
      static_cast<bool>(platform->write_setting("Q9Actions", "Restart", "Y", file));
  ::umask(mask);
  ASSERT_TRUE(written);
  EXPECT_EQ(read_file(file), "[Q9Actions]\r\nRestart=Y\r\n");
  EXPECT_EQ(platform->read_setting("Q9Actions", "Restart", "", file), "Y");
  EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0644));
}

TEST_F(PosixPlatform, WriteReplacesTheFileWholeAndKeepsEverythingElse) {
  const std::string file = at("Sweepmark.ini");
  const std::string before =
      "; maintained by hand\r\n\r\n[Q9Actions]\r\nPublicPath = .\\pub ; here\r\n\r\n"
      "[Other]\nkey=value\n";
  write_file(file, before);
  fs::permissions(file, static_cast<fs::perms>(0640));
  struct stat before_info {};
  ::stat(file.c_str(), &before_info);
  ASSERT_TRUE(platform->write_setting("Q9Actions", "Restart", "Y", file));
  EXPECT_EQ(read_file(file),
            "; maintained by hand\r\n\r\n[Q9Actions]\r\nPublicPath = .\\pub ; here\r\nRestart=Y\r\n"
            "\r\n[Other]\nkey=value\n");
  EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0640));
  struct stat after_info {};
  ::stat(file.c_str(), &after_info);
  EXPECT_NE(after_info.st_ino, before_info.st_ino) << "a new file took the old one's place";
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"Sweepmark.ini"})
      << "no temporary file is left behind";
  EXPECT_EQ(platform->read_setting("Q9Actions", "PublicPath", "", file), ".\\pub ; here");
}

TEST_F(PosixPlatform, EverySpellingOfTheNameAddressesOneFile) {
  write_file(scratch / "Sweepmark.ini", "[Q9Actions]\r\nRestart=N\r\n");
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
  EXPECT_EQ(platform->read_setting("Q9Actions", "Restart", "", ".\\Sweepmark.INI"), "N");
  EXPECT_TRUE(platform->write_setting("__Dont_Touch_Me__", "Sectors", "0", ".\\Sweepmark.INI"));
  EXPECT_TRUE(platform->write_setting("Q9Actions", "PublicPath", "p", ".\\SWEEPMARK.ini"));
  fs::current_path(cwd);
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"Sweepmark.ini"});
  EXPECT_EQ(read_file(scratch / "Sweepmark.ini"),
            "[Q9Actions]\r\nRestart=N\r\nPublicPath=p\r\n[__Dont_Touch_Me__]\r\nSectors=0\r\n");
}

TEST_F(PosixPlatform, NameReadBeforeTheFileExistedFindsItOnceWritten) {
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
  EXPECT_EQ(platform->read_setting("__Dont_Touch_Me__", "Sectors", "", ".\\Sweepmark.INI"), "");
  struct stat folder {};
  ::stat(".", &folder);
  EXPECT_TRUE(platform->write_setting("Q9Actions", "Restart", "Y", ".\\Sweepmark.ini"));
  // Folder time stamps are coarse: the write may well leave the folder's time as it was.
  const timespec times[2] = {folder.st_atim, folder.st_mtim};
  ::utimensat(AT_FDCWD, ".", times, 0);
  EXPECT_TRUE(platform->write_setting("__Dont_Touch_Me__", "Sectors", "0", ".\\Sweepmark.INI"));
  fs::current_path(cwd);
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"Sweepmark.ini"});
}

TEST_F(PosixPlatform, OneSettingsFileAndTheRunnersOwn) {
  struct Case {
    const char* what;
    /// Arranges the folder; false when the row needs root and the test is not root.
    std::function<bool(const fs::path& folder)> arrange;
    SettingsRefusal refusal;
    std::vector<std::string> names;
    const char* read;  // what a read of Restart gives
  };
  const auto give = [](const fs::path& path, uid_t owner) {
    return running_as_root() && ::lchown(path.c_str(), owner, owner) == 0;
  };
  const auto other_spelling = [&](const fs::path& f, const char* name) {
    write_file(f / name, "[Q9Actions]\r\nRestart=planted\r\n");
    return !running_as_root() || give(f / name, k_nobody);
  };
  const std::vector<Case> cases = {
      {"another spelling beside it, in a sticky folder",
       [&](const fs::path& f) {
         fs::permissions(f, static_cast<fs::perms>(01777));
         return other_spelling(f, "SWEEPMARK.INI");
       },
       SettingsRefusal::none,
       {},
       "mine"},
      {"two other spellings and not the exact one",
       [&](const fs::path& f) {
         fs::remove(f / "Sweepmark.ini");
         return other_spelling(f, "sweepmark.ini") && other_spelling(f, "SWEEPMARK.INI");
       },
       SettingsRefusal::ambiguous,
       {"SWEEPMARK.INI", "sweepmark.ini"},
       ""},
      {"one other spelling and not the exact one",
       [](const fs::path& f) {
         fs::rename(f / "Sweepmark.ini", f / "SWEEPMARK.ini");
         return true;
       },
       SettingsRefusal::none,
       {},
       "mine"},
      {"a file of another user's",
       [&](const fs::path& f) { return give(f / "Sweepmark.ini", k_nobody); },
       SettingsRefusal::other_user,
       {"Sweepmark.ini"},
       ""},
      {"a file its group may write",
       [](const fs::path& f) {
         fs::permissions(f / "Sweepmark.ini", static_cast<fs::perms>(0664));
         return true;
       },
       SettingsRefusal::other_user,
       {"Sweepmark.ini"},
       ""},
      {"a file in a folder anyone may write",
       [](const fs::path& f) {
         fs::permissions(f, static_cast<fs::perms>(0777));
         return true;
       },
       SettingsRefusal::other_user,
       {"Sweepmark.ini"},
       ""},
      {"a link of another user's to a file of the runner's",
       [&](const fs::path& f) {
         fs::rename(f / "Sweepmark.ini", f / "real.ini");
         fs::create_symlink("real.ini", f / "Sweepmark.ini");
         return give(f / "Sweepmark.ini", k_nobody);
       },
       SettingsRefusal::other_user,
       {"Sweepmark.ini"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder place;
    const fs::path folder = place / "work";
    fs::create_directory(folder);
    fs::permissions(folder, static_cast<fs::perms>(0755));
    write_file(folder / "Sweepmark.ini", "[Q9Actions]\r\nRestart=mine\r\n");
    fs::permissions(folder / "Sweepmark.ini", static_cast<fs::perms>(0644));
    if (!c.arrange(folder)) {
      (void)std::fprintf(stderr, "*** NOT RUN: \"%s\" needs root, to give files away ***\n",
                         c.what);
      continue;
    }
    const std::unique_ptr<Platform> fresh = make_real_platform();
    const std::string file = (folder / "Sweepmark.ini").string();
    const SettingsCheck check = fresh->check_settings_file(file);
    EXPECT_EQ(check.refusal, c.refusal);
    EXPECT_EQ(check.names, c.names);
    const std::vector<std::string> before = tree(place.path());
    // Every spelling of the name addresses what the checked one does.
    EXPECT_EQ(fresh->read_setting("Q9Actions", "Restart", "", file), c.read);
    EXPECT_EQ(fresh->read_setting("Q9Actions", "Restart", "", (folder / "Sweepmark.INI").string()),
              c.read);
    EXPECT_EQ(static_cast<bool>(fresh->write_setting("Q9Actions", "PublicPath", "p", file)),
              c.refusal == SettingsRefusal::none);
    if (c.refusal != SettingsRefusal::none) {
      EXPECT_EQ(tree(place.path()), before) << "nothing was made";
    }
  }
}

TEST_F(PosixPlatform, LinkedSettingsFileIsReplacedBehindItsLink) {
  write_file(scratch / "real" / "settings.ini", "[Q9Actions]\r\n");
  fs::create_symlink(scratch / "real" / "settings.ini", scratch / "Sweepmark.ini");
  ASSERT_TRUE(platform->write_setting("Q9Actions", "Restart", "Y", at("Sweepmark.ini")));
  EXPECT_TRUE(fs::is_symlink(scratch / "Sweepmark.ini"));
  EXPECT_EQ(read_file(scratch / "real" / "settings.ini"), "[Q9Actions]\r\nRestart=Y\r\n");
}

TEST_F(PosixPlatform, UnreadableSettingsFileReadsEmptyAndIsNeverOverwritten) {
  fs::create_directories(scratch / "Sweepmark.ini" / "inside");
  EXPECT_EQ(platform->read_setting("Q9Actions", "Restart", "", at("Sweepmark.ini")), "");
  EXPECT_FALSE(platform->write_setting("Q9Actions", "Restart", "Y", at("Sweepmark.ini")));
  EXPECT_TRUE(fs::is_directory(scratch / "Sweepmark.ini" / "inside"));
}

TEST_F(PosixPlatform, ValuesAreReadAsAFixedBufferHoldsThem) {
  write_file(scratch / "s.ini",
             "[S]\nlong=" + std::string(2000, 'x') + "\nnul=ab" + std::string(1, '\0') + "cd\n");
  EXPECT_EQ(platform->read_setting("S", "long", "", at("s.ini")), std::string(1023, 'x'));
  EXPECT_EQ(platform->read_setting("S", "nul", "", at("s.ini")), "ab");
}

TEST_F(PosixPlatform, SettingsChangedBehindItsBackAreReadAfresh) {
  write_file(scratch / "s.ini", "[S]\nk=1\n");
  EXPECT_EQ(platform->read_setting("S", "k", "", at("s.ini")), "1");
  write_file(scratch / "s.ini", "[S]\nk=22\n");
  EXPECT_EQ(platform->read_setting("S", "k", "", at("s.ini")), "22");
}

TEST_F(PosixPlatform, KnowsTheSettingsFileByAnyNameThatLeadsToIt) {
  write_file(scratch / "Sweepmark.ini", "[Q9Actions]\r\n");
  write_file(scratch / "other.log", "");
  fs::create_symlink(scratch / "Sweepmark.ini", scratch / "link.log");
  fs::create_hard_link(scratch / "Sweepmark.ini", scratch / "hard.log");
  const std::string settings = at("Sweepmark.ini");
  for (const char* name :
       {"Sweepmark.ini", "SWEEPMARK.INI", "sweepmark.ini", "link.log", "hard.log"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(platform->is_settings_file(at(name), settings));
  }
  for (const char* name : {"other.log", "missing.log", "Sweepmark.ini.1"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform->is_settings_file(at(name), settings));
  }
}

}  // namespace
}  // namespace sweepmark
