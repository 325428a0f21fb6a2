// Child processes: launched detached with the Windows way of splitting arguments and nothing of
// ours, awaited for their exit codes, reaped, and a termination signal that ends a wait.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/platform.h"
#include "platform_fixture.h"
#include "posix_kit.h"

namespace sweepmark {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // The POSIX test kit.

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

}  // namespace
}  // namespace sweepmark
