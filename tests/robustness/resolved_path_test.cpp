// What a path resolves to, not its text: public folders that resolve to the root of the file
// system, bind mounts inside the public folder, a mounted public folder and a cut path. The root
// and mount cases run in a mount namespace of their own whose "/" is a scratch folder, so that a
// failure destroys nothing real.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "app/main_code.h"
#include "platform/platform.h"
#include "posix_kit.h"

namespace sweepmark::testing {
namespace {

constexpr int k_root_refused = 4;

// Codes the child uses when it could not set up its namespace; the run itself never gets there.
constexpr int k_setup_failed = 100;

/// Tests that need root say so loudly: in CI (which runs as root) their absence is a failure.
bool root_or_say_so() {
  if (running_as_root()) {
    return true;
  }
  if (std::getenv("CI") != nullptr) {
    ADD_FAILURE() << "this test needs root, and CI runs as root";
  } else {
    (void)std::fprintf(stderr, "*** NOT RUN: this test needs root (mount namespaces) ***\n");
  }
  return false;
}

// The code of a run whose inspection found what it left wrong.
constexpr int k_inspection_failed = 99;

/// The child of run_in_namespace: its exit code.
int run_child(const std::string& work, const std::function<bool()>& prepare,
              const std::string& new_root, const std::function<bool()>& inspect) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Every step must succeed, or the run must not happen at all: it could reach the real root.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !prepare()) {
    return k_setup_failed;
  }
  if (!new_root.empty()) {
    const std::string proc = new_root + "/proc";
    if (::mkdir(proc.c_str(), 0755) != 0 ||
        ::mount("proc", proc.c_str(), "proc", 0, nullptr) != 0 || ::chroot(new_root.c_str()) != 0) {
      return k_setup_failed + 1;
    }
  }
  if (::chdir(work.c_str()) != 0) {
    return k_setup_failed + 2;
  }
  const int code = main_code(*make_real_platform());
  if (inspect) {
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    if (!inspect()) {
      return k_inspection_failed;
    }
  }
  return code;
}

/// Runs the program's main code in a child process with a mount namespace of its own: `prepare`
/// mounts what the test needs there; with `new_root` the child then changes its root to that
/// folder (with /proc mounted in it). The child works in `work` (a path inside the new root).
/// With `inspect`, the child waits for every process it started and then asks `inspect` whether
/// what is left inside its namespace is right. Returns the exit code once the child and every
/// process it started have ended.
int run_in_namespace(const std::string& work, const std::function<bool()>& prepare,
                     const std::string& new_root = {}, const std::function<bool()>& inspect = {}) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t child = ::fork();
  if (child < 0) {
    return -1;
  }
  if (child == 0) {
    // The child never returns into the test framework, whatever happens in it.
    try {
      ::_exit(run_child(work, prepare, new_root, inspect));
    } catch (...) {
      ::_exit(k_setup_failed + 3);
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  wait_for_all_children();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside the throwaway root: the program runs in /work/a/b/c; /victim stands for everything the
// real root holds; /work/pub is an ordinary public folder.
struct RootCase {
  const char* name;
  const char* public_path;
  int exit_code;
};

void PrintTo(const RootCase& c, std::ostream* out) {
  *out << c.name;
}

class ResolvedRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(ResolvedRoot, IsRefusedHoweverThePathReachesIt) {
  if (!root_or_say_so()) {
    GTEST_SKIP();
  }
  ScratchFolder scratch;
  const std::string root = scratch / "root";
  const std::string work = "/work/a/b/c";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  make_folder(root + "/victim", {"data"});
  make_folder(root + "/work", {"a"});
  make_folder(root + "/work/a/b", {"c"});
  make_folder(root + "/work/pub", {"ASSETS", "old"});
  ASSERT_EQ(::symlink("/", (root + "/work/rootlink").c_str()), 0);
  ASSERT_EQ(::symlink("/work/chain2", (root + "/work/chain1").c_str()), 0);
  ASSERT_EQ(::symlink("../work/rootlink", (root + "/work/chain2").c_str()), 0);
  const std::string text = settings_text(GetParam().public_path);
  write_file(root + work + "/Sweepmark.ini", text);

  EXPECT_EQ(run_in_namespace(
                work, [] { return true; }, root),
            GetParam().exit_code);

  EXPECT_TRUE(whole(root + "/victim/data"));
  EXPECT_TRUE(whole(root + "/work/pub/ASSETS"));
  if (GetParam().exit_code == k_root_refused) {
    EXPECT_TRUE(whole(root + "/work/pub/old"));
    EXPECT_EQ(read_file(root + work + "/Sweepmark.ini"), text) << "the settings file is untouched";
  } else {
    EXPECT_EQ(names_in(root + "/work/pub"), std::vector<std::string>{"ASSETS"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, ResolvedRoot,
    ::testing::Values(RootCase{"ClimbWithSlashes", "../../../..", k_root_refused},
                      RootCase{"ClimbWithBackslashes", "..\\..\\..\\..", k_root_refused},
                      RootCase{"ClimbPastTheRoot", "../../../../../..", k_root_refused},
                      RootCase{"Link", "/work/rootlink", k_root_refused},
                      RootCase{"ChainOfLinks", "/work/chain1", k_root_refused},
                      RootCase{"ProcSelfRoot", "/proc/self/root", k_root_refused},
                      RootCase{"LinkThenClimb", "/work/rootlink/work/..", k_root_refused},
                      // The same harness cleans an ordinary folder, so the refusals are real.
                      RootCase{"OrdinaryFolder", "../../../pub", 0}),
    [](const auto& test) { return std::string(test.param.name); });

// A chroot does not hide the root outside it: /proc/1/root and /proc/1/cwd lead to the root and
// the working folder of process 1, whatever root the run has. The root of any mount namespace is
// refused, whichever process's root it is. The test builds that world from scratch folders: a PID
// namespace whose process 1 has the tree "outer" as its root and working folder (pivot_root, in a
// mount namespace of its own, so "outer" is that namespace's root), and a run chrooted in
// "outer/jail". Nothing in it reaches the machine's own root, whatever the program does.
struct OuterRootCase {
  const char* name;
  const char* public_path;
  int exit_code;
};

void PrintTo(const OuterRootCase& c, std::ostream* out) {
  *out << c.name;
}

/// Process 1 of the new PID namespace: makes `outer` its root and working folder, mounts /proc
/// for the namespace inside the jail, runs the program chrooted in the jail in /work, and returns
/// the program's exit code once every process of the namespace has ended.
int run_as_process_one(const std::string& outer) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // pivot_root needs a mount point: "outer" becomes one on itself. The old root, stacked on the
  // new one by pivot_root(".", "."), is then detached, and is out of reach for good.
  if (::mount(outer.c_str(), outer.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
      ::chdir(outer.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 ||
      ::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0) {
    return k_setup_failed;
  }
  if (::mount("proc", "/jail/proc", "proc", 0, nullptr) != 0) {
    return k_setup_failed + 1;
  }
  const pid_t run = ::fork();
  if (run == 0) {
    if (::chroot("/jail") != 0 || ::chdir("/work") != 0) {
      ::_exit(k_setup_failed + 2);
    }
    ::_exit(main_code(*make_real_platform()));
  }
  int status = 0;
  while (::waitpid(run, &status, 0) < 0 && errno == EINTR) {
  }
  // As process 1, this one reaps every process the run started.
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OuterRoot : public ::testing::TestWithParam<OuterRootCase> {};

TEST_P(OuterRoot, IsRefusedFromInsideAChroot) {
  if (!root_or_say_so()) {
    GTEST_SKIP();
  }
  ScratchFolder scratch;
  const std::string outer = scratch / "outer";
  ASSERT_EQ(::mkdir(outer.c_str(), 0755), 0);
  make_folder(outer + "/victim", {"data"});
  make_folder(outer + "/pub", {"ASSETS", "old"});
  make_folder(outer + "/jail", {"work", "proc"});
  const std::string settings = outer + "/jail/work/Sweepmark.ini";
  const std::string text = settings_text(GetParam().public_path);
  write_file(settings, text);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(k_setup_failed + 3);
    }
    const pid_t first = ::fork();  // Process 1 of the new namespace.
    if (first == 0) {
      try {
        ::_exit(run_as_process_one(outer));
      } catch (...) {
        ::_exit(k_setup_failed + 4);
      }
    }
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : k_setup_failed + 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().exit_code);

  EXPECT_TRUE(whole(outer + "/victim/data"));
  EXPECT_TRUE(named(outer + "/jail/work/Sweepmark.ini"));
  EXPECT_TRUE(whole(outer + "/pub/ASSETS"));
  if (GetParam().exit_code == k_root_refused) {
    EXPECT_TRUE(whole(outer + "/pub/old"));
    EXPECT_EQ(read_file(settings), text) << "the settings file is untouched";
  } else {
    EXPECT_EQ(names_in(outer + "/pub"), std::vector<std::string>{"ASSETS"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Namespaces, OuterRoot,
    ::testing::Values(OuterRootCase{"ProcOneRoot", "/proc/1/root", k_root_refused},
                      OuterRootCase{"ProcOneCwd", "/proc/1/cwd", k_root_refused},
                      OuterRootCase{"ProcOneRootClimbed", "/proc/1/root/pub/..", k_root_refused},
                      // The same harness cleans a folder of the outer tree, so the refusals are
                      // real.
                      OuterRootCase{"FolderOfTheOuterTree", "/proc/1/root/pub", 0}),
    [](const auto& test) { return std::string(test.param.name); });

// A chroot in an ordinary folder, seen from outside: that folder's ".." is its parent, as for any
// folder, and only the chrooted process tells that it is a root. It is refused however the path
// reaches it, while a folder inside the chroot is an ordinary folder.
TEST(ChrootSeenFromOutside, ItsRootIsRefusedHoweverThePathReachesIt) {
  if (!root_or_say_so()) {
    GTEST_SKIP();
  }
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string jail = scratch / "jail";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_folder(jail, {"ASSETS", "bin", "home", "inner"});
  make_folder(jail + "/inner", {"ASSETS", "old"});
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t jailed = ::fork();
  ASSERT_GE(jailed, 0);
  if (jailed == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(hold[1]);
    char byte = 0;
    // Chrooted until the test closes its end of the pipe.
    ::_exit(::chroot(jail.c_str()) == 0 && ::chdir("/") == 0 && ::read(hold[0], &byte, 1) >= 0 ? 0
                                                                                               : 1);
  }
  ::close(hold[0]);
  const std::string root = "/proc/" + std::to_string(jailed) + "/root";
  // The chroot is in place once the process's root is no longer "/".
  ASSERT_TRUE(eventually([&] {
    struct stat seen {};
    struct stat top {};
    return ::stat(root.c_str(), &seen) == 0 && ::stat("/", &top) == 0 && seen.st_ino != top.st_ino;
  }));
  // Each run in a process of its own, which waits for everything the run started but not for
  // the chrooted process.
  const auto run_apart = [&] {
    const pid_t runner = ::fork();
    if (runner == 0) {
      ::close(hold[1]);
      try {
        ::_exit(run_program(work));
      } catch (...) {
        ::_exit(k_setup_failed);
      }
    }
    int status = 0;
    return runner > 0 && ::waitpid(runner, &status, 0) == runner && WIFEXITED(status)
               ? WEXITSTATUS(status)
               : -1;
  };
  struct Case {
    std::string public_path;
    int exit_code;
  };
  for (const Case& c : {Case{root, k_root_refused}, Case{jail, k_root_refused},
                        Case{root + "/bin/..", k_root_refused}, Case{root + "/inner", 0}}) {
    SCOPED_TRACE(c.public_path);
    write_file(work + "/Sweepmark.ini", settings_text(c.public_path));
    EXPECT_EQ(run_apart(), c.exit_code);
    EXPECT_TRUE(whole(jail + "/bin") && whole(jail + "/home") && whole(jail + "/ASSETS"));
  }
  EXPECT_EQ(names_in(jail + "/inner"), (std::vector<std::string>{"ASSETS", "keep"}));
  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(jailed, &status, 0), jailed);
}

// Bind mounts of the same file system share its device number; only the mount tells them apart.
TEST(BindMounts, WhatTheyLeadToSurvivesAndTheirNeighboursGo) {
  if (!root_or_say_so()) {
    GTEST_SKIP();
  }
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  const std::string outside = scratch / "outside";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_folder(pub, {"ASSETS", "plain", "top", "alias", "deep"});
  make_folder(pub + "/deep", {"inner", "sibling"});
  make_folder(pub + "/deep/inner", {"bound"});
  make_folder(outside, {"precious", "deeper"});
  write_file(work + "/Sweepmark.ini", settings_text(pub));

  const int code = run_in_namespace(work, [&] {
    // At the top of the public folder; ASSETS under another name; deep inside a subfolder.
    return ::mount((outside + "/precious").c_str(), (pub + "/top").c_str(), nullptr, MS_BIND,
                   nullptr) == 0 &&
           ::mount((pub + "/ASSETS").c_str(), (pub + "/alias").c_str(), nullptr, MS_BIND,
                   nullptr) == 0 &&
           ::mount((outside + "/deeper").c_str(), (pub + "/deep/inner/bound").c_str(), nullptr,
                   MS_BIND, nullptr) == 0;
  });
  // The mount points, and the folders that lead to one, stay: reported as still there.
  EXPECT_EQ(code, 16);

  EXPECT_TRUE(whole(outside + "/precious"));
  EXPECT_TRUE(whole(outside + "/deeper"));
  EXPECT_TRUE(whole(pub + "/ASSETS"));
  EXPECT_FALSE(named(pub + "/plain"));
  EXPECT_FALSE(named(pub + "/deep/sibling"));
  EXPECT_FALSE(named(pub + "/deep/keep"));
  EXPECT_FALSE(named(pub + "/deep/inner/keep"));
}

// A separate file system mounted as the public folder is the root of that file system, but not
// "/": it is cleaned like any other folder.
TEST(MountedPublicFolder, IsNoRootAndIsCleaned) {
  if (!root_or_say_so()) {
    GTEST_SKIP();
  }
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(pub.c_str(), 0755), 0);
  write_file(work + "/Sweepmark.ini", settings_text(pub));
  const int code = run_in_namespace(
      work,
      [&] {
        if (::mount("tmpfs", pub.c_str(), "tmpfs", 0, "size=1m") != 0) {
          return false;
        }
        make_folder(pub, {"ASSETS", "old"});
        return true;
      },
      {}, [&] { return names_in(pub) == std::vector<std::string>{"ASSETS"}; });
  EXPECT_EQ(code, 0) << k_inspection_failed << " if something other than ASSETS was left";
}

// Cut to 255 characters, the path ends in a separator and names its parent, which holds folders
// of its own.
TEST(CutPublicPath, IsRefusedAndTheParentKeepsItsFolders) {
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  ASSERT_LT(scratch.path().native().size(), 200u);
  const std::string parent = scratch / std::string(253 - scratch.path().native().size(), 'p');
  ASSERT_EQ(parent.size() + 1, 255u);
  make_folder(parent, {"ASSETS", "other"});
  const std::string text = settings_text(parent + "/" + std::string(40, 'c'));
  write_file(work + "/Sweepmark.ini", text);

  EXPECT_EQ(run_program(work), k_root_refused);
  EXPECT_TRUE(whole(parent + "/other"));
  EXPECT_EQ(read_file(work + "/Sweepmark.ini"), text);
}

}  // namespace
}  // namespace sweepmark::testing
