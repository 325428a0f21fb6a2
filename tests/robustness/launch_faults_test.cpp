// Many subfolders, with and without a process limit that binds well below the program's own bound:
// every selected subfolder goes, nothing else does, no more than a few removers run at once, and
// the service is started again.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "clean/deletion_pool.h"
#include "posix_kit.h"

namespace sweepmark::testing {
namespace {

/// How many removers `user` runs now: processes of the program at a lower priority than the
/// program's, which is the test's own, since a remover lowers its own first thing. A child the
/// program starts to run another program (the service tool) bears the program's name, at the
/// program's priority, only until that program starts.
std::size_t removers_of(uid_t user) {
  const std::string program_nice = std::to_string(::getpriority(PRIO_PROCESS, 0));
  std::size_t count = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return 0;
  }
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    struct stat info {};
    if (::stat(("/proc/" + pid).c_str(), &info) != 0 || info.st_uid != user) {
      continue;
    }
    // The process may end at any moment: a failed read only means it is gone.
    char stat[512] = {};
    const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    const ssize_t got = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    const std::string_view text(stat, got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t close = text.rfind(')');
    if (!text.starts_with(pid + " (sweepmark)") || close == std::string_view::npos) {
      continue;
    }
    // After the name: state, then fields 4 to 19, of which the last is the nice value.
    std::istringstream fields(std::string(text.substr(close + 2)));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    count += field != program_nice ? 1U : 0U;
  }
  ::closedir(proc);
  return count;
}

struct LimitCase {
  std::optional<unsigned long> process_limit;
  const char* restart;
  // With no process to spare, nothing can start: every subfolder stays whole, the link stays
  // unexamined (the program never follows one itself), and the run says both.
  bool nothing_starts = false;
  // Files in each subfolder besides "keep": subfolders slow to delete, so that most are still
  // waiting for their turn when the start is due.
  int files = 0;
};

class ManySubfolders : public ::testing::TestWithParam<NamedCase<LimitCase>> {};

TEST_P(ManySubfolders, AreAllDeletedAFewAtATimeAndTheServiceStartsAgain) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root: the run goes as a user of its own, whose processes are counted";
  }
  const LimitCase& c = GetParam().kind;
  ScratchFolder scratch(Reach::any_user);
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  const std::string outside = scratch / "outside";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  std::vector<std::string> subfolders = {"ASSETS"};
  for (int i = 0; i < 2000; ++i) {
    subfolders.push_back("s" + std::to_string(10000 + i));
  }
  if (c.files > 0) {
    scratch.mount_tmpfs(scratch.path(), "1g");  // Far faster to fill and to empty.
  }
  make_folder(pub, subfolders);
  for (std::size_t i = 1; i < subfolders.size() && c.files > 0; ++i) {
    for (int file = 0; file < c.files; ++file) {
      const std::string path = pub + "/" + subfolders[i] + "/" + std::to_string(file);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << path;
      ::close(fd);
    }
  }
  write_file(pub + "/notes.txt", "kept");
  make_folder(outside, {"x"});
  ASSERT_EQ(::symlink(outside.c_str(), (pub + "/to-outside").c_str()), 0);
  write_file(work + "/Sweepmark.ini", settings_text(pub, c.restart));
  install_stand_in_sc(scratch / "bin");

  RunAs as = scratch.give_to(unused_uid());
  as.process_limit = c.process_limit;
  as.path_variable = (scratch / "bin").string() + ":/usr/bin:/bin";
  const uid_t user = *as.user;
  std::atomic<bool> done{false};
  std::size_t most = 0;
  std::thread watch([&] {
    while (!done) {
      most = std::max(most, removers_of(user));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const int exit_code = run_program(work, as);
  done = true;
  watch.join();

  if (c.nothing_starts) {
    EXPECT_EQ(exit_code, 8 | 16) << "a command could not be launched, a link was left unexamined";
    EXPECT_EQ(names_in(pub).size(), subfolders.size() + 2) << "with notes.txt and the link";
    EXPECT_TRUE(whole(outside + "/x"));
    for (const std::string& name : subfolders) {
      EXPECT_TRUE(whole(std::filesystem::path(pub) / name)) << name;
    }
    return;
  }
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(names_in(pub), (std::vector<std::string>{"ASSETS", "notes.txt"}));
  EXPECT_TRUE(whole(pub + "/ASSETS"));
  EXPECT_TRUE(whole(outside + "/x"));
  std::printf("removers running at once, at most: %zu\n", most);
  EXPECT_LE(most, k_deletions_at_once);
  EXPECT_EQ(service_commands(scratch / "bin"),
            std::string(c.restart) == "Y" ? "stop\nstart\n" : "");
  if (std::string(c.restart) == "Y") {
    // Whatever waits for its turn when the start is due is moved aside first: the service is down
    // for about six seconds however many subfolders there are (eight allow for a loaded machine).
    const double down = service_down_seconds(scratch / "bin");
    std::printf("service down: %.2f s\n", down);
    EXPECT_LE(down, 8.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ProcessLimit, ManySubfolders,
    ::testing::Values(NamedCase<LimitCase>{"NoLimit", {std::nullopt, "N"}},
                      // The program, the service tool and four removers: the limit binds long
                      // before the program's own bound does, and again when the start is due.
                      NamedCase<LimitCase>{"SixProcesses", {6, "N"}},
                      NamedCase<LimitCase>{"SixProcessesWithRestart", {6, "Y"}},
                      NamedCase<LimitCase>{"NoProcessToSpare", {1, "N", true}},
                      // Three hundred thousand files: far more than six seconds' deletions.
                      NamedCase<LimitCase>{"LargeSubfoldersWithRestart",
                                           {std::nullopt, "Y", false, 150}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace sweepmark::testing
