// The public folder under faults: one that cannot be listed, one that is a link, one replaced by a
// link while the run works on it, one with 100,000 subfolders, and one that leads to a file system
// that never answers. Deletions never leave the folder that was listed, and nothing holds the run.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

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
  ScratchFolder scratch(Reach::any_user);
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
        as = scratch.give_to(k_nobody);  // Root would list and search it anyway.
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
  Outcome list(FolderEntries& list) override { return m_real.list(list); }
  Started remove(const Deletion& deletion) override {
    deleted.emplace_back(deletion.name);
    return {Start::started, 0, {}};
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
  std::vector<Deletion> doomed;
  const Failures report = purge(platform, pub, FolderList, doomed);
  for (const Deletion& deletion : doomed) {
    platform.remove(deletion);
  }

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

// A file system that never answers: a hard-mounted share whose server has gone, here a FUSE file
// system that leaves every request unanswered. It is reached through a link in the public folder,
// or mounted in it.
enum class Silent { link_into_it, links_into_it, mounted_inside, link_into_it_twice };

using SilentCase = NamedCase<Silent>;

#ifdef SWEEPMARK_SILENT_FS
// What a run beside the silent file system came to, as its harness records it.
struct SilentRun {
  int exit_code = -1;  // -1: the program had not ended within the harness's limit.
  double seconds = 0;
  // Processes of the run still alive once the program and its commands have had time to end.
  int left_waiting = -1;
};

constexpr int k_subfolder_skipped = 16;

/// The processes whose parent is `parent`, zombies left out.
int live_children_of(pid_t parent, pid_t except) {
  int count = 0;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == except) {
      continue;
    }
    // "pid (name) state ppid ...": the name may hold anything, so the fields follow its last ')'.
    const std::string stat = read_file(process.path() / "stat", Missing::empty);
    const std::size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos &&
        std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
        state != 'Z') {
      ++count;
    }
  }
  return count;
}

/// The harness, in a process of its own with a private mount namespace: mounts the silent file
/// system at `mount_point`, runs the program `runs` times in `work` with `path_variable` as its
/// PATH, gives its commands time to end (until at most `may_be_left` of them are alive), then
/// kills the file system (by its process ID) and unmounts it, waits for everything it started,
/// writes what happened to `report` (the last run's exit code and time) and exits.
[[noreturn]] void run_beside_silent_file_system(const std::string& mount_point,
                                                const std::string& work,
                                                const std::string& path_variable,
                                                const std::string& report, int may_be_left,
                                                int runs) {
  // Whatever happens to the test, this process goes with it, and the file system with this one.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    ::_exit(1);
  }
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ::_exit(1);
  }
  const pid_t file_system = ::fork();
  if (file_system == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(ready[1], STDOUT_FILENO);
    ::execl(SWEEPMARK_SILENT_FS, SWEEPMARK_SILENT_FS, mount_point.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(ready[1]);
  // Used only once it has mounted, which it says on its output.
  char said[16] = {};
  pollfd wait_for_it{ready[0], POLLIN, 0};
  const bool mounted = ::poll(&wait_for_it, 1, 10000) == 1 &&
                       ::read(ready[0], said, sizeof said - 1) > 0 &&
                       std::string_view(said) == "mounted\n";
  SilentRun run;
  if (mounted) {
    std::vector<std::string> variables = {"PATH=" + path_variable};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (!std::string_view(*variable).starts_with("PATH=")) {
        variables.emplace_back(*variable);
      }
    }
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& variable : variables) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    for (int round = 0; round < runs; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const pid_t program = ::fork();
      if (program == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        char* const argv[] = {const_cast<char*>(program_path()), nullptr};
        if (::chdir(work.c_str()) == 0) {
          ::execve(program_path(), argv, envp.data());
        }
        ::_exit(127);
      }
      // The limit only keeps a broken build from hanging the test; the assertion is far tighter.
      int status = 0;
      while (::waitpid(program, &status, WNOHANG) == 0 &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (::kill(program, 0) == 0 && ::waitpid(program, &status, WNOHANG) == 0) {
        ::kill(program, SIGKILL);
      } else if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
      }
    }
    // The program's commands (removers, sc) end on their own; what is still alive after that is
    // waiting on the file system.
    eventually(
        [&] {
          while (::waitpid(-1, nullptr, WNOHANG) > 0) {
          }
          return live_children_of(::getpid(), file_system) <= may_be_left;
        },
        std::chrono::seconds(20));
    run.left_waiting = live_children_of(::getpid(), file_system);
  }
  // Killing the file system ends its connection: whoever still waits on it gets an error.
  ::kill(file_system, SIGKILL);
  ::umount2(mount_point.c_str(), MNT_DETACH);
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  const std::string line = std::to_string(run.exit_code) + " " + std::to_string(run.seconds) + " " +
                           std::to_string(run.left_waiting) + "\n";
  const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::_exit(fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())
              ? 0
              : 1);
}
#endif

class SilentFileSystem : public ::testing::TestWithParam<SilentCase> {};

// Neither a link into it nor its mount point holds the run: it ends as it would without them,
// every other subfolder goes, sc gets stop and then start, and nothing the run started is left
// waiting on it but, for the link, the one examiner given up on.
TEST_P(SilentFileSystem, HoldsNothingUpAndSparesNothingElse) {
#ifndef SWEEPMARK_SILENT_FS
  GTEST_SKIP() << "NOT RUN: built without libfuse3 (scripts/install-deps installs libfuse3-dev "
                  "and fuse3)";
#else
  if (!running_as_root()) {
    GTEST_SKIP() << "NOT RUN: mounting a FUSE file system in a mount namespace needs root";
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "NOT RUN: this machine has no /dev/fuse";
  }
  const Silent kind = GetParam().kind;
  const bool link = kind != Silent::mounted_inside;
  const int runs = kind == Silent::link_into_it_twice ? 2 : 1;
  // Each link that does not answer leaves its examiner waiting on the file system, up to three,
  // and a later run asks no link again that one of them is stuck on.
  const int links = kind == Silent::links_into_it ? 8 : link ? 1 : 0;
  const int may_be_left = std::min(links, 3);
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  const std::string bin = scratch / "bin";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_folder(pub, {"ASSETS", "a", "b"});
  std::string mount_point;
  if (link) {
    mount_point = scratch / "silent";
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
    for (int i = 0; i < links; ++i) {
      const std::string number = i == 0 ? "" : std::to_string(i);
      std::string target = mount_point;
      target.append("/deep").append(number);
      std::string link_path = pub;
      link_path.append("/into").append(number);
      ASSERT_EQ(::symlink(target.c_str(), link_path.c_str()), 0);
    }
  } else {
    mount_point = pub + "/mounted";
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
  }
  install_stand_in_sc(bin);
  write_file(work + "/Sweepmark.ini", settings_text(pub, "Y") + "LogFile=run.log\r\n");
  const std::string report = scratch / "report";

  const pid_t harness = ::fork();
  ASSERT_GE(harness, 0);
  if (harness == 0) {
    run_beside_silent_file_system(mount_point, work, bin + ":/usr/bin:/bin", report, may_be_left,
                                  runs);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(harness, &status, 0), harness);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the harness could not run";
  SilentRun run;
  std::istringstream(read_file(report)) >> run.exit_code >> run.seconds >> run.left_waiting;

  // The link's target is unknown, so it is left and reported; a mount point is removed as a link,
  // which leaves it, and it is reported as still there.
  EXPECT_EQ(run.exit_code, k_subfolder_skipped);
  // Six seconds of restart wait, and two for each of at most three links; far from for ever.
  EXPECT_LT(run.seconds, 30.0);
  EXPECT_GE(run.left_waiting, 0);
  EXPECT_LE(run.left_waiting, may_be_left) << "processes of the run left waiting";
  std::vector<std::string> left = names_in(pub);
  const auto kept_links =
      std::erase_if(left, [](const std::string& name) { return name.starts_with("into"); });
  EXPECT_EQ(kept_links, static_cast<std::size_t>(links)) << "every link stays";
  const std::vector<std::string> expected_left =
      link ? std::vector<std::string>{"ASSETS"} : std::vector<std::string>{"ASSETS", "mounted"};
  EXPECT_EQ(left, expected_left);
  EXPECT_TRUE(whole(pub + "/ASSETS"));
  std::string service;
  for (int round = 0; round < runs; ++round) {
    service += "stop\nstart\n";
  }
  EXPECT_EQ(service_commands(bin), service);
  if (runs > 1) {
    // The second run knew the first one's examiner was stuck still, and asked nothing again.
    const std::string log = read_file(work + "/run.log");
    EXPECT_NE(log.find(" link examiners of earlier runs still stuck: 1; not examined again, as "
                       "one of them is stuck on it: \"into\"\r\n"),
              std::string::npos)
        << log;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Faults, SilentFileSystem,
                         ::testing::Values(SilentCase{"LinkIntoIt", Silent::link_into_it},
                                           SilentCase{"EightLinksIntoIt", Silent::links_into_it},
                                           SilentCase{"MountedInside", Silent::mounted_inside},
                                           SilentCase{"LinkIntoItTwice",
                                                      Silent::link_into_it_twice}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace sweepmark::testing
