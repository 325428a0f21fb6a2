// The POSIX backend on real folders: settings files, path tests, listings, launches and the clock.
// Its remover has tests of its own (remover_test.cpp).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/platform.h"
#include "posix_kit.h"
#include "winrules/command_line.h"
#include "winrules/name_rules.h"

namespace sweepmark {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // The POSIX test kit.

class PosixPlatform : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (scratch / name).string(); }

  /// Waits for a started command to end; its exit code.
  std::uint32_t wait_for(const Started& started) {
    const std::optional<Ended> ended =
        platform->wait_any(std::span(&started.job, 1), std::chrono::seconds(60));
    return ended ? ended->exit_code : 999;
  }

  ScratchFolder scratch;
  std::unique_ptr<Platform> platform = make_real_platform();
};

TEST_F(PosixPlatform, CreatesTheSettingsFileWithWindowsLineEnds) {
  const std::string file = at("Sweepmark.ini");
  EXPECT_EQ(platform->read_setting("Q9Actions", "Restart", "", file), "");
  EXPECT_EQ(platform->read_setting("Q9Actions", "Restart", "\n", file), "\n");
  ASSERT_TRUE(platform->write_setting("Q9Actions", "Restart", "Y", file));
  EXPECT_EQ(read_file(file), "[Q9Actions]\r\nRestart=Y\r\n");
  EXPECT_EQ(platform->read_setting("Q9Actions", "Restart", "", file), "Y");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0666 & ~mask));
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

TEST_F(PosixPlatform, PathTestSeesFilesAndFoldersWithEitherSeparator) {
  write_file(scratch / "d:" / "pub" / "file", "");
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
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
  ASSERT_TRUE(platform->open_folder(pub.string())->list(list));
  std::map<std::string, FolderEntry> found;
  for (const FolderEntry& entry : list) {
    found[entry.NAME] = entry;
  }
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
  EXPECT_GT(found["sub"].DATE, 80000) << "a date in this century";
  EXPECT_GE(found["sub"].TIME, 1);
}

TEST_F(PosixPlatform, FolderThatCannotBeListedIsReported) {
  write_file(scratch / "file", "");
  FolderEntries list;
  EXPECT_FALSE(platform->open_folder(at("missing"))->list(list));
  EXPECT_FALSE(platform->open_folder(at("file"))->list(list));
  EXPECT_TRUE(list.empty());
}

TEST_F(PosixPlatform, LaunchesDetachedWithArgumentsSplitTheWindowsWay) {
  const fs::path bin = scratch / "bin";
  write_file(bin / "recorder",
             "#!/bin/sh\n"
             "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo;\n"
             "  ps -o sid= -p $$ | tr -d ' '; echo $$; readlink /proc/$$/fd/0; } > \"$0.tmp\"\n"
             "mv \"$0.tmp\" \"$0.log\"\n");
  fs::permissions(bin / "recorder", fs::perms::owner_all);
  const char* inherited = std::getenv("PATH");
  const std::string path = inherited != nullptr ? inherited : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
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
  const Started started = platform->launch(
      split_launch_text("sh -c \"a=$(readlink " + fd + "0 " + fd + "1 " + fd + "2); if [ -e " + fd +
                        std::to_string(inherited) +
                        " ]; then b=open; else b=closed; fi; echo $a $b > " + out + "\""));
  ::close(inherited);
  ASSERT_EQ(started.start, Start::started);
  ASSERT_EQ(wait_for(started), 0u);
  EXPECT_EQ(read_file(out), "/dev/null /dev/null /dev/null closed\n");
}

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
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) {
        continue;
      }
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
    platform->release(started.job);
  }
  // Only the platform's sleep reaps here. A child may end at any moment, a sleep later than the
  // others on a loaded machine, so the test sleeps until none is left; one left unreaped would be
  // a zombie for ever, and the sleeps would run out.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (children() != std::pair{0, 0} && std::chrono::steady_clock::now() < limit) {
    platform->sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(children(), (std::pair{0, 0})) << "children left (running, unreaped)";
}

TEST_F(PosixPlatform, SleepsOnAMonotonicClock) {
  const Ticks before = platform->clock();
  platform->sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(platform->clock() - before, std::chrono::milliseconds(50));
}

TEST_F(PosixPlatform, AppendsToARegularFileCreatingItWhenMissing) {
  const std::string file = at("run log.txt");
  {
    const std::unique_ptr<AppendFile> log = platform->open_append(file);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->size(), 0u);
    EXPECT_TRUE(log->append("one\r\n"));
    EXPECT_EQ(log->size(), 5u);
  }
  const std::unique_ptr<AppendFile> again = platform->open_append(file);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->size(), 5u);
  // Another writer in between: appends never overwrite what it wrote.
  write_file(file, read_file(file) + "other\r\n");
  EXPECT_TRUE(again->append("two\r\n"));
  EXPECT_EQ(read_file(file), "one\r\nother\r\ntwo\r\n");
}

TEST_F(PosixPlatform, NeverAppendsToAFifoADeviceOrAFolder) {
  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // With a reader the FIFO opens at once; without one it fails at once. Neither is written.
  EXPECT_EQ(platform->open_append(fifo), nullptr);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(platform->open_append(fifo), nullptr);
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written to the FIFO";
  ::close(reader);
  for (const std::string& other :
       {std::string("/dev/null"), scratch.path().string(), at("missing folder/log.txt")}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(platform->open_append(other), nullptr);
  }
}

TEST_F(PosixPlatform, RenameReplacesAnOlderFile) {
  write_file(scratch / "log", "new");
  write_file(scratch / "log.1", "old");
  EXPECT_TRUE(platform->rename_replacing(at("log"), at("log.1")));
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"log.1"});
  EXPECT_EQ(read_file(scratch / "log.1"), "new");
  EXPECT_FALSE(platform->rename_replacing(at("log"), at("log.1")));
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

TEST_F(PosixPlatform, LocalTimeIsTheWallClock) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(::localtime_r(&now, &local), nullptr);
  const LocalTime time = platform->local_time();
  // Readings a few seconds apart on a loaded machine, possibly either side of midnight.
  std::tm read{};
  read.tm_year = time.year - 1900;
  read.tm_mon = time.month - 1;
  read.tm_mday = time.day;
  read.tm_hour = time.hour;
  read.tm_min = time.minute;
  read.tm_sec = time.second;
  read.tm_isdst = -1;
  EXPECT_LE(std::abs(std::difftime(std::mktime(&read), now)), 5.0);
  EXPECT_GE(time.millisecond, 0);
  EXPECT_LE(time.millisecond, 999);
}

}  // namespace
}  // namespace sweepmark
