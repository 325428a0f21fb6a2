// The POSIX backend on real folders: settings files, path tests, listings, launches and the clock.
// Its remover has tests of its own (remover_test.cpp).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include "platform/platform.h"
#include "posix_kit.h"
#include "winrules/command_line.h"
#include "winrules/name_rules.h"

namespace sweepmark {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // The POSIX test kit.

/// Every path below `folder`, links not followed.
std::vector<std::string> tree(const fs::path& folder) {
  // Collects every path below `folder` relative to it; the directory iterator does not descend
  // through directory links by default, so a link is listed but what it leads to is not, and a
  // snapshot never reaches outside the scratch area.
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.push_back(entry.path().lexically_relative(folder).string());
  }
  // Sorted so that two snapshots compare equal exactly when nothing was made, removed or renamed,
  // whatever order the iterator yields entries in.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A fresh fixture per test: its own scratch folder and its own real platform, so nothing one test
// leaves in either reaches the next.
class PosixPlatform : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (scratch / name).string(); }

  /// Waits for a started command to end; its exit code.
  std::uint32_t wait_for(const Started& started) {
    // Waits on a one-element span holding the started job, for up to a minute.
    const std::optional<Ended> ended =
        platform->wait_any(std::span(&started.job, 1), std::chrono::seconds(60));
    // 999 stands for "no end seen in the minute"; it matches none of the exit codes the tests
    // expect, so a hung command shows as a mismatch instead of a hang.
    return ended ? ended->exit_code : 999;
  }

  ScratchFolder scratch;
  std::unique_ptr<Platform> platform = make_real_platform();
};

TEST_F(PosixPlatform, CreatesTheSettingsFileWithWindowsLineEndsWritableByItsOwnerAlone) {
  const std::string file = at("Sweepmark.ini");
  // A missing file reads as whatever default is passed, shown with two different defaults, an
  // empty one and one that is a line end.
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
  // Comments, blank lines, blanks round the equals sign, an inline "; here" and a section with
  // bare LF line ends, all of which must come back untouched.
  const std::string before =
      "; maintained by hand\r\n\r\n[Q9Actions]\r\nPublicPath = .\\pub ; here\r\n\r\n"
      "[Other]\nkey=value\n";
  write_file(file, before);
  // A mode other than the default, so the check below shows the old file's mode is carried over to
  // the new one.
  fs::permissions(file, static_cast<fs::perms>(0640));
  struct stat before_info {};
  ::stat(file.c_str(), &before_info);
  ASSERT_TRUE(platform->write_setting("Q9Actions", "Restart", "Y", file));
  // Restart goes in as the last key of its section, before the blank line that ends it, with a
  // CRLF end; the LF-only lines of [Other] stay as they were.
  EXPECT_EQ(read_file(file),
            "; maintained by hand\r\n\r\n[Q9Actions]\r\nPublicPath = .\\pub ; here\r\nRestart=Y\r\n"
            "\r\n[Other]\nkey=value\n");
  EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0640));
  struct stat after_info {};
  ::stat(file.c_str(), &after_info);
  // A different inode means the file was replaced by a new one rather than rewritten in place.
  EXPECT_NE(after_info.st_ino, before_info.st_ino) << "a new file took the old one's place";
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"Sweepmark.ini"})
      << "no temporary file is left behind";
  // The value keeps " ; here": the blank after the equals sign is dropped, but an inline semicolon
  // is not read as the start of a comment.
  EXPECT_EQ(platform->read_setting("Q9Actions", "PublicPath", "", file), ".\\pub ; here");
}

TEST_F(PosixPlatform, EverySpellingOfTheNameAddressesOneFile) {
  write_file(scratch / "Sweepmark.ini", "[Q9Actions]\r\nRestart=N\r\n");
  // The paths below are relative, so the current folder is moved into scratch and moved back
  // before any check that compares names.
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
  // A backslash separator and another letter case still address the one existing Sweepmark.ini.
  EXPECT_EQ(platform->read_setting("Q9Actions", "Restart", "", ".\\Sweepmark.INI"), "N");
  EXPECT_TRUE(platform->write_setting("__Dont_Touch_Me__", "Sectors", "0", ".\\Sweepmark.INI"));
  EXPECT_TRUE(platform->write_setting("Q9Actions", "PublicPath", "p", ".\\SWEEPMARK.ini"));
  fs::current_path(cwd);
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"Sweepmark.ini"});
  // Both writes land in the one file: PublicPath is appended to its section and the new section
  // goes at the end.
  EXPECT_EQ(read_file(scratch / "Sweepmark.ini"),
            "[Q9Actions]\r\nRestart=N\r\nPublicPath=p\r\n[__Dont_Touch_Me__]\r\nSectors=0\r\n");
}

TEST_F(PosixPlatform, NameReadBeforeTheFileExistedFindsItOnceWritten) {
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
  // This read happens while no file exists under any spelling.
  EXPECT_EQ(platform->read_setting("__Dont_Touch_Me__", "Sectors", "", ".\\Sweepmark.INI"), "");
  // The folder's times before the write, put back after it, so the folder looks unchanged when the
  // second write looks for the file.
  struct stat folder {};
  ::stat(".", &folder);
  EXPECT_TRUE(platform->write_setting("Q9Actions", "Restart", "Y", ".\\Sweepmark.ini"));
  // Folder time stamps are coarse: the write may well leave the folder's time as it was.
  const timespec times[2] = {folder.st_atim, folder.st_mtim};
  ::utimensat(AT_FDCWD, ".", times, 0);
  // Must find the file the first write made, not create a second file spelt "Sweepmark.INI"; the
  // name check that follows shows only one exists.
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
    // Expected value of Restart; empty wherever the file is refused.
    const char* read;  // what a read of Restart gives
  };
  // Only root can give a file away; lchown changes a link itself, not what it leads to. False
  // otherwise, which skips the row.
  const auto give = [](const fs::path& path, uid_t owner) {
    return running_as_root() && ::lchown(path.c_str(), owner, owner) == 0;
  };
  // Plants a differently spelt file reading "planted"; as root it is given to another user, and
  // without root it stays the runner's and the row still runs.
  const auto other_spelling = [&](const fs::path& f, const char* name) {
    write_file(f / name, "[Q9Actions]\r\nRestart=planted\r\n");
    return !running_as_root() || give(f / name, k_nobody);
  };
  const std::vector<Case> cases = {
      {"another spelling beside it, in a sticky folder",
       [&](const fs::path& f) {
         // Sticky and writable by anyone; with the exact name present the planted SWEEPMARK.INI is
         // ignored, unlike the plain 0777 folder further down, which is refused.
         fs::permissions(f, static_cast<fs::perms>(01777));
         return other_spelling(f, "SWEEPMARK.INI");
       },
       SettingsRefusal::none,
       {},
       "mine"},
      {"two other spellings and not the exact one",
       [&](const fs::path& f) {
         // Two candidate spellings and no exact one: none can be chosen, and both names are
         // reported, in byte order (upper case first).
         fs::remove(f / "Sweepmark.ini");
         return other_spelling(f, "sweepmark.ini") && other_spelling(f, "SWEEPMARK.INI");
       },
       SettingsRefusal::ambiguous,
       {"SWEEPMARK.INI", "sweepmark.ini"},
       ""},
      {"one other spelling and not the exact one",
       [](const fs::path& f) {
         // A single other spelling with no exact one is taken as the file, so reads give "mine".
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
         // Refused although the runner owns the file, because its group could write it.
         fs::permissions(f / "Sweepmark.ini", static_cast<fs::perms>(0664));
         return true;
       },
       SettingsRefusal::other_user,
       {"Sweepmark.ini"},
       ""},
      {"a file in a folder anyone may write",
       [](const fs::path& f) {
         // Anyone may write the folder and it is not sticky, so anyone could put another file in
         // place of the settings file.
         fs::permissions(f, static_cast<fs::perms>(0777));
         return true;
       },
       SettingsRefusal::other_user,
       {"Sweepmark.ini"},
       ""},
      {"a link of another user's to a file of the runner's",
       [&](const fs::path& f) {
         // The link is owned by another user even though the file it leads to is the runner's; the
         // link's owner decides.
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
    // A scratch area per row, and a fresh platform below, so nothing a previous row arranged or
    // the platform learned carries over.
    ScratchFolder place;
    const fs::path folder = place / "work";
    fs::create_directory(folder);
    fs::permissions(folder, static_cast<fs::perms>(0755));
    write_file(folder / "Sweepmark.ini", "[Q9Actions]\r\nRestart=mine\r\n");
    fs::permissions(folder / "Sweepmark.ini", static_cast<fs::perms>(0644));
    // Rows that need root print why they did not run and go on, rather than failing.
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
    // Snapshot after the check; a refused write below must leave the tree exactly as it is.
    const std::vector<std::string> before = tree(place.path());
    // Every spelling of the name addresses what the checked one does.
    EXPECT_EQ(fresh->read_setting("Q9Actions", "Restart", "", file), c.read);
    EXPECT_EQ(fresh->read_setting("Q9Actions", "Restart", "", (folder / "Sweepmark.INI").string()),
              c.read);
    // A write succeeds exactly when the file was not refused.
    EXPECT_EQ(static_cast<bool>(fresh->write_setting("Q9Actions", "PublicPath", "p", file)),
              c.refusal == SettingsRefusal::none);
    if (c.refusal != SettingsRefusal::none) {
      EXPECT_EQ(tree(place.path()), before) << "nothing was made";
    }
  }
}

// The write goes to the file the link leads to; the link itself stays a link.
TEST_F(PosixPlatform, LinkedSettingsFileIsReplacedBehindItsLink) {
  write_file(scratch / "real" / "settings.ini", "[Q9Actions]\r\n");
  fs::create_symlink(scratch / "real" / "settings.ini", scratch / "Sweepmark.ini");
  ASSERT_TRUE(platform->write_setting("Q9Actions", "Restart", "Y", at("Sweepmark.ini")));
  EXPECT_TRUE(fs::is_symlink(scratch / "Sweepmark.ini"));
  EXPECT_EQ(read_file(scratch / "real" / "settings.ini"), "[Q9Actions]\r\nRestart=Y\r\n");
}

TEST_F(PosixPlatform, UnreadableSettingsFileReadsEmptyAndIsNeverOverwritten) {
  // A folder at the settings file's name reads as empty, the write reports failure, and the folder
  // and what it holds stay.
  fs::create_directories(scratch / "Sweepmark.ini" / "inside");
  EXPECT_EQ(platform->read_setting("Q9Actions", "Restart", "", at("Sweepmark.ini")), "");
  EXPECT_FALSE(platform->write_setting("Q9Actions", "Restart", "Y", at("Sweepmark.ini")));
  EXPECT_TRUE(fs::is_directory(scratch / "Sweepmark.ini" / "inside"));
}

// Values are cut as a 1024-byte C buffer would hold them: 2000 characters read back as 1023, and a
// value is cut at its first NUL byte, so "ab", NUL, "cd" reads as "ab".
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
  // The changed value is seen, so no copy kept from the first read is used.
  EXPECT_EQ(platform->read_setting("S", "k", "", at("s.ini")), "22");
}

TEST_F(PosixPlatform, PathTestSeesFilesAndFoldersWithEitherSeparator) {
  write_file(scratch / "d:" / "pub" / "file", "");
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
  // Both separators work, a trailing backslash is allowed, and "d:" is an ordinary folder name on
  // this platform.
  EXPECT_TRUE(platform->path_present("d:\\pub\\"));
  EXPECT_TRUE(platform->path_present("d:\\pub\\file"));
  EXPECT_TRUE(platform->path_present("./d:/pub"));
  EXPECT_FALSE(platform->path_present("d:\\pub\\missing"));
  EXPECT_FALSE(platform->path_present("c:\\AppBroker\\public\\"));
  fs::current_path(cwd);
}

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
  // open_folder returns an object whose list fills `list` and reports whether the folder could be
  // listed.
  ASSERT_TRUE(platform->open_folder(pub.string())->list(list));
  std::map<std::string, FolderEntry> found;
  for (const FolderEntry& entry : list) {
    found[entry.NAME] = entry;
  }
  // Each name's expected attribute bits and whether it is a link: folders get the directory bit, a
  // dot-named folder also hidden, a regular file archive; a folder link keeps the directory bit
  // while file and broken links get none. ".dotfile" is missing on purpose.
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
    EXPECT_EQ(found[name].ATTRIB, attrib_link.first);
    EXPECT_EQ(found[name].LINK, attrib_link.second);
    // A name is its own short name where it is a valid 8.3 name, and has none otherwise.
    EXPECT_EQ(found[name].SHORTNAME.clipped(),
              is_short_name(name) || is_dot_name(name) ? name : std::string());
  }
  EXPECT_EQ(found["file.txt"].SIZE, 5);
  // These bounds only show that a real date and time were filled in, not zero.
  EXPECT_GT(found["sub"].DATE, 80000) << "a date in this century";
  EXPECT_GE(found["sub"].TIME, 1);
}

TEST_F(PosixPlatform, FolderThatCannotBeListedIsReported) {
  write_file(scratch / "file", "");
  FolderEntries list;
  // Neither a missing path nor a regular file can be listed, and a failed listing leaves the list
  // empty.
  EXPECT_FALSE(platform->open_folder(at("missing"))->list(list));
  EXPECT_FALSE(platform->open_folder(at("file"))->list(list));
  EXPECT_TRUE(list.empty());
}

TEST_F(PosixPlatform, LaunchesDetachedWithArgumentsSplitTheWindowsWay) {
  const fs::path bin = scratch / "bin";
  // Writes its arguments in brackets, its session id, its pid and where its standard input leads
  // into a .tmp file, then renames it to .log, so the log is never read half written.
  write_file(bin / "recorder",
             "#!/bin/sh\n"
             "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo;\n"
             "  ps -o sid= -p $$ | tr -d ' '; echo $$; readlink /proc/$$/fd/0; } > \"$0.tmp\"\n"
             "mv \"$0.tmp\" \"$0.log\"\n");
  fs::permissions(bin / "recorder", fs::perms::owner_all);
  const char* inherited = std::getenv("PATH");
  const std::string path = inherited != nullptr ? inherited : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  // Split the Windows way: the quoted part keeps its blanks; in `a\\"b c"` the backslash pair
  // before a quote gives one backslash and the quote opens a quoted part, giving `a\b c`; trailing
  // blanks add no argument.
  const Started started = platform->launch(
      split_launch_text("recorder stop \"Clarion Application Broker\" a\\\\\"b c\"   "));
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(started.start, Start::started);
  ASSERT_EQ(wait_for(started), 0u);
  std::istringstream log(read_file(bin / "recorder.log", Missing::empty));
  std::string arguments, session, pid, input;
  std::getline(log, arguments);
  std::getline(log, session);
  std::getline(log, pid);
  std::getline(log, input);
  EXPECT_EQ(arguments, "[stop][Clarion Application Broker][a\\b c]");
  // Session id equal to its own pid: the command leads a new session of its own.
  EXPECT_EQ(session, pid) << "a session of its own";
  EXPECT_EQ(input, "/dev/null");
}

TEST_F(PosixPlatform, LaunchedCommandsGetNothingOfOurs) {
  // A descriptor that would be inherited, as one left open by whoever started the program is.
  const int inherited = ::dup(STDOUT_FILENO);
  ASSERT_GE(inherited, 0);
  const std::string out = at("descriptors");
  // The shell looks before any redirection of its own: where its standard descriptors lead, and
  // whether the inherited one is open.
  const std::string fd = "/proc/$$/fd/";
  // All the readlinks and the test for the inherited descriptor run before the shell's own
  // redirection to `out`, so they see what the platform gave it.
  const Started started = platform->launch(
      split_launch_text("sh -c \"a=$(readlink " + fd + "0 " + fd + "1 " + fd + "2); if [ -e " + fd +
                        std::to_string(inherited) +
                        " ]; then b=open; else b=closed; fi; echo $a $b > " + out + "\""));
  ::close(inherited);
  ASSERT_EQ(started.start, Start::started);
  ASSERT_EQ(wait_for(started), 0u);
  EXPECT_EQ(read_file(out), "/dev/null /dev/null /dev/null closed\n");
}

// A program not found anywhere and a command line of blanks alone both report Start::failed.
TEST_F(PosixPlatform, LaunchOfAMissingProgramFailsQuietly) {
  EXPECT_EQ(platform->launch(split_launch_text("no-such-program-anywhere stop")).start,
            Start::failed);
  EXPECT_EQ(platform->launch(split_launch_text("     ")).start, Start::failed);
}

TEST_F(PosixPlatform, WaitsGiveEachCommandsExitCode) {
  struct Case {
    const char* command;
    std::uint32_t exit_code;
  };
  for (const Case c :
       {Case{"true", 0}, Case{"sh -c \"exit 3\"", 3}, Case{"sh -c \"kill -KILL $$\"", 128 + 9}}) {
    SCOPED_TRACE(c.command);
    const Started started = platform->launch(split_launch_text(c.command));
    ASSERT_EQ(started.start, Start::started);
    EXPECT_EQ(wait_for(started), c.exit_code);
  }
}

TEST_F(PosixPlatform, TerminationSignalEndsAWaitAndIsRecorded) {
  const Started started = platform->launch(split_launch_text("sleep 30"));
  ASSERT_EQ(started.start, Start::started);
  EXPECT_TRUE(platform->told_to_end().empty());
  // Blocked until the wait lets it in: it neither ends the process nor is lost.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  const Ticks before = platform->clock();
  // Returns no ended job, well inside the 20-second limit.
  EXPECT_FALSE(platform->wait_any(std::span(&started.job, 1), std::chrono::seconds(20)));
  EXPECT_LT(platform->clock() - before, std::chrono::seconds(10));
  EXPECT_EQ(platform->told_to_end(), "SIGTERM");
  ::kill(static_cast<pid_t>(started.job), SIGKILL);
  ::waitpid(static_cast<pid_t>(started.job), nullptr, 0);
}

TEST_F(PosixPlatform, ExitedChildrenAreReapedWhileItSleeps) {
  // Children of this process, and how many of them have ended without being reaped.
  const auto children = [] {
    int alive = 0;
    int zombies = 0;
    for (const auto& process : fs::directory_iterator("/proc")) {
      // Processes only: /proc also holds folders such as net/, whose "stat" is a folder.
      if (process.path().filename().string().find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      const std::string stat = read_file(process.path() / "stat", Missing::empty);
      // The command name in parentheses may itself hold blanks or parentheses, so the fields are
      // read from after the last ')'.
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) {
        continue;
      }
      // Skips ") " to the state letter, followed by the parent pid.
      std::istringstream fields(stat.substr(close + 2));
      char state = 0;
      int parent = 0;
      fields >> state >> parent;
      if (parent == ::getpid()) {
        ++(state == 'Z' ? zombies : alive);
      }
    }
    return std::pair{alive, zombies};
  };
  for (int i = 0; i < 20; ++i) {
    const Started started = platform->launch(split_launch_text("true"));
    ASSERT_EQ(started.start, Start::started);
    // Each job is released at once, so nothing waits on it and only the platform's sleep can reap
    // it.
    platform->release(started.job);
  }
  // Only the platform's sleep reaps here. A child may end at any moment, a sleep later than the
  // others on a loaded machine, so the test sleeps until none is left; one left unreaped would be
  // a zombie for ever, and the sleeps would run out.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Stops when no child is left or after 30 seconds; the count must then be (0, 0).
  while (children() != std::pair{0, 0} && std::chrono::steady_clock::now() < limit) {
    platform->sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(children(), (std::pair{0, 0})) << "children left (running, unreaped)";
}

TEST_F(PosixPlatform, SleepsOnAMonotonicClock) {
  const Ticks before = platform->clock();
  platform->sleep_for(std::chrono::milliseconds(50));
  // At least the requested 50 ms pass on the platform's clock.
  EXPECT_GE(platform->clock() - before, std::chrono::milliseconds(50));
}

TEST_F(PosixPlatform, AppendsToARegularFileCreatingItWithItsOwnModeWhateverTheUmask) {
  const std::string file = at("run log.txt");
  const mode_t mask = ::umask(0);
  {
    const std::unique_ptr<AppendFile> log = platform->open_append(file).file;
    ::umask(mask);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->size(), 0u);
    EXPECT_TRUE(log->append("one\r\n"));
    EXPECT_EQ(log->size(), 5u);
  }
  // 0640 with a umask of 0: the platform picks this mode itself.
  EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0640));
  const std::unique_ptr<AppendFile> again = platform->open_append(file).file;
  ASSERT_NE(again, nullptr);
  // Reopening finds the five bytes already there.
  EXPECT_EQ(again->size(), 5u);
  // Another writer in between: appends never overwrite what it wrote.
  const int other = ::open(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::write(other, "other\r\n", 7), 7);
  ::close(other);
  // Lands after "other", not at the end the platform last knew, so each write goes to the file's
  // current end.
  EXPECT_TRUE(again->append("two\r\n"));
  EXPECT_EQ(read_file(file), "one\r\nother\r\ntwo\r\n");
}

TEST_F(PosixPlatform, NeverAppendsToAFifoADeviceOrAFolder) {
  const std::string fifo = at("fifo");
  // A FIFO is refused before a reader exists and again with one, so it is never opened for
  // writing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // With a reader or without one, it is never opened, let alone written.
  EXPECT_EQ(platform->open_append(fifo).refusal, LogRefusal::not_a_file);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(platform->open_append(fifo).refusal, LogRefusal::not_a_file);
  char byte = 0;
  // The nonblocking read gets nothing (0 or -1), proving no byte went into the FIFO.
  EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written to the FIFO";
  ::close(reader);
  fs::create_directory(at("folder.log"));
  struct Case {
    std::string path;
    LogRefusal refusal;
  };
  // A folder, a path that ends in ".." and so names a folder, and a log in a folder that does not
  // exist, which is unavailable rather than not a file.
  std::vector<Case> cases = {{at("folder.log"), LogRefusal::not_a_file},
                             {at("folder.log") + "/..", LogRefusal::not_a_file},
                             {at("missing folder/log.txt"), LogRefusal::unavailable}};
  // A device node of its own, which only root can make.
  if (::mknod(at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    cases.push_back({at("null"), LogRefusal::not_a_file});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const LogOpening opening = platform->open_append(c.path);
    EXPECT_EQ(opening.file, nullptr);
    EXPECT_EQ(opening.refusal, c.refusal);
  }
}

/// The runner's log folder and what is in it, as one row of the table below arranges it.
struct Planted {
  const char* what;
  /// Arranges `folder` (which holds `log` as "run.log") and `victim` (a file of root's alone);
  /// false when this row needs root and the test is not root.
  std::function<bool(const fs::path& folder, const fs::path& victim)> arrange;
  // The refusal open_append must give, or none where the log may be opened.
  LogRefusal refusal;
};

TEST_F(PosixPlatform, NeverWritesWhatAnotherUserCouldHavePlanted) {
  const auto give = [](const fs::path& path, uid_t owner) {
    return running_as_root() && ::lchown(path.c_str(), owner, owner) == 0;
  };
  const std::vector<Planted> cases = {
      {"a dangling link at its name",
       [](const fs::path& f, const fs::path&) {
         // A link at the log's name is refused even where it leads nowhere.
         fs::create_symlink(f / "nowhere", f / "run.log");
         return true;
       },
       LogRefusal::link},
      {"a link to a file of root's alone",
       [](const fs::path& f, const fs::path& v) {
         fs::create_symlink(v, f / "run.log");
         return true;
       },
       LogRefusal::link},
      {"a second name of a file of root's alone",
       [](const fs::path& f, const fs::path& v) {
         // A second hard name of another file is refused on its own ground, apart from links.
         fs::create_hard_link(v, f / "run.log");
         return true;
       },
       LogRefusal::hard_link},
      {"a folder anyone may write",
       [](const fs::path& f, const fs::path&) {
         fs::permissions(f, static_cast<fs::perms>(0777));
         return true;
       },
       LogRefusal::open_folder},
      {"a folder its group may write",
       [](const fs::path& f, const fs::path&) {
         fs::permissions(f, static_cast<fs::perms>(0770));
         return true;
       },
       LogRefusal::open_folder},
      {"a folder of another user's",
       [&](const fs::path& f, const fs::path&) { return give(f, k_nobody); },
       LogRefusal::open_folder},
      {"a file of another user's in a sticky folder anyone may write",
       [&](const fs::path& f, const fs::path&) {
         // In a sticky folder anyone may write, a log that belongs to another user is refused by
         // its owner.
         fs::permissions(f, static_cast<fs::perms>(01777));
         write_file(f / "run.log", "");
         return give(f / "run.log", k_nobody);
       },
       LogRefusal::other_owner},
      {"a link on the way, in a folder anyone may write",
       [](const fs::path& f, const fs::path&) {
         // Builds logs -> open/logs -> real, where "open" may be written by anyone: a link on the
         // way through such a folder is refused even though the final folder is the runner's.
         fs::rename(f, f.parent_path() / "real");
         fs::create_directory(f.parent_path() / "open");
         fs::permissions(f.parent_path() / "open", static_cast<fs::perms>(0777));
         fs::create_directory_symlink(f.parent_path() / "real", f.parent_path() / "open" / "logs");
         fs::create_directory_symlink(f.parent_path() / "open" / "logs", f);
         return true;
       },
       LogRefusal::open_folder},
      // What the runner may keep its log in: the refusals above are real.
      {"a folder of the runner's", [](const fs::path&, const fs::path&) { return true; },
       LogRefusal::none},
      {"a sticky folder anyone may write",
       [](const fs::path& f, const fs::path&) {
         // Sticky and writable by anyone, but the log would be the runner's own, so it may be
         // opened.
         fs::permissions(f, static_cast<fs::perms>(01777));
         return true;
       },
       LogRefusal::none},
      {"a link on the way, in a folder of the runner's",
       [](const fs::path& f, const fs::path&) {
         fs::rename(f, f.parent_path() / "real");
         // A relative link inside the runner's own folder is followed without refusal.
         fs::create_directory_symlink("real", f);
         return true;
       },
       LogRefusal::none},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder place;
    const fs::path folder = place / "logs";
    const fs::path victim = place / "victim";
    fs::create_directory(folder);
    fs::permissions(folder, static_cast<fs::perms>(0755));
    write_file(victim, "root's alone\n");
    // The victim is readable by its owner alone; a refused open must leave its contents and mode
    // untouched.
    fs::permissions(victim, static_cast<fs::perms>(0600));
    if (!c.arrange(folder, victim)) {
      (void)std::fprintf(stderr, "*** NOT RUN: \"%s\" needs root, to give files away ***\n",
                         c.what);
      continue;
    }
    // Snapshot before the open; after a refusal the tree must be exactly this.
    const std::vector<std::string> before = tree(place.path());
    const LogOpening opening = platform->open_append((folder / "run.log").string());
    EXPECT_EQ(opening.refusal, c.refusal);
    EXPECT_EQ(opening.file != nullptr, c.refusal == LogRefusal::none);
    if (opening.file != nullptr) {
      // Where the log may be opened, one append is made and the row ends.
      EXPECT_TRUE(opening.file->append("line\r\n"));
      continue;
    }
    EXPECT_EQ(read_file(victim), "root's alone\n");
    EXPECT_EQ(fs::status(victim).permissions(), static_cast<fs::perms>(0600));
    EXPECT_EQ(tree(place.path()), before) << "nothing was made";
  }
}

TEST_F(PosixPlatform, SetsAsideOnlyTheFileItOpenedAndOnlyOverTheRunnersOwn) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& log)> meanwhile;
    // Whether the file is expected to be renamed to ".1".
    bool set_aside;
  };
  const std::vector<Case> cases = {
      {"nothing happened", [](const fs::path&) {}, true},
      {"the name now leads elsewhere",
       [](const fs::path& log) {
         // The name now leads to another file than the open one, so nothing is renamed.
         fs::rename(log, log.string() + ".moved");
         write_file(log, "another file");
       },
       false},
      {"the older name is a link",
       [](const fs::path& log) {
         // ".1" is a link to the victim; the set-aside must not go through it, and the victim
         // keeps "kept".
         fs::create_symlink(log.parent_path() / "victim", log.string() + ".1");
       },
       false},
      {"the older name is a folder",
       [](const fs::path& log) { fs::create_directory(log.string() + ".1"); }, false},
      {"an older log of the runner's",
       [](const fs::path& log) { write_file(log.string() + ".1", "old"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder place;
    const fs::path log = place / "run.log";
    write_file(place / "victim", "kept");
    std::unique_ptr<AppendFile> file = platform->open_append(log.string()).file;
    ASSERT_NE(file, nullptr);
    // The open file holds "full\r\n", which must be what ".1" holds after a set-aside.
    ASSERT_TRUE(file->append("full\r\n"));
    c.meanwhile(log);
    const std::vector<std::string> before = names_in(place.path());
    EXPECT_EQ(file->set_aside(), c.set_aside);
    EXPECT_EQ(read_file(place / "victim"), "kept");
    if (c.set_aside) {
      EXPECT_EQ(read_file(log.string() + ".1"), "full\r\n");
      // After the rename the log's own name no longer exists.
      EXPECT_FALSE(named(log));
    } else {
      // When nothing is set aside, the folder's names stay as they were just before the call.
      EXPECT_EQ(names_in(place.path()), before);
    }
  }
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
  // A different file, a missing name and the settings name plus ".1" do not.
  for (const char* name : {"other.log", "missing.log", "Sweepmark.ini.1"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform->is_settings_file(at(name), settings));
  }
}

TEST_F(PosixPlatform, LocalTimeIsTheWallClock) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(::localtime_r(&now, &local), nullptr);
  const LocalTime time = platform->local_time();
  // Readings a few seconds apart on a loaded machine, possibly either side of midnight.
  std::tm read{};
  // struct tm counts years from 1900 and months from 0.
  read.tm_year = time.year - 1900;
  read.tm_mon = time.month - 1;
  read.tm_mday = time.day;
  read.tm_hour = time.hour;
  read.tm_min = time.minute;
  read.tm_sec = time.second;
  // -1 lets mktime decide whether daylight saving time applies, as the platform's reading did.
  read.tm_isdst = -1;
  // Within five seconds either way, which also holds when the two readings fall either side of
  // midnight.
  EXPECT_LE(std::abs(std::difftime(std::mktime(&read), now)), 5.0);
  EXPECT_GE(time.millisecond, 0);
  EXPECT_LE(time.millisecond, 999);
}

}  // namespace
}  // namespace sweepmark
