// The POSIX backend's remover on real folders. Started as the purge starts it, through the opened
// public folder, it deletes exactly the named subfolder, whatever its name; removes links as links
// at every depth; and stays in the folder as it was listed, whatever has since taken its path. On
// trees far deeper than a path can name it removes them whole under a small descriptor limit,
// keeps mounts deep inside with the folders leading to them, copes with listings whose places
// move, and is led nowhere else by a tree moved away or grown while it is walked; those trees are
// made and examined step by step through descriptors.

#include "platform/linux/remover.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/linux/fd.h"
#include "platform/platform.h"
#include "posix_kit.h"

namespace sweepmark {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // The POSIX test kit.

// Deletions run detached, each remover a child of the test process: the tests wait for every one
// of them to end before they look.
class PosixDeletion : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pub / "ASSETS");
    fs::create_directories(scratch / "decoy" / "keep");
    write_file(pub / "file.txt", "stays");
  }
  bool open_and_list(FolderEntries& list) {
    folder = platform->open_folder(pub.string());
    return static_cast<bool>(folder->list(list));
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
  wait_for_all_children();
  EXPECT_EQ(names_in(pub), (std::vector<std::string>{"ASSETS", "file.txt"}));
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
  wait_for_all_children();
  EXPECT_EQ(names_in(pub), (std::vector<std::string>{"ASSETS", "file.txt"}));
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
  wait_for_all_children();
  EXPECT_EQ(names_in(pub), (std::vector<std::string>{"ASSETS", "file.txt"}));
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
  wait_for_all_children();
  EXPECT_FALSE(fs::exists(scratch / "moved" / "victim"));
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
  wait_for_all_children();
  EXPECT_FALSE(fs::exists(fs::symlink_status(pub / "sub")));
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
  wait_for_all_children();
  EXPECT_TRUE(fs::exists(pub / "was-link" / "content"));
}

void check(bool done, const std::string& what) {
  if (!done) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }
}

Fd open_folder(int parent, const char* name) {
  Fd opened(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  check(opened.get() >= 0, std::string("opening ") + name);
  return opened;
}

void make_file(int folder, const char* name) {
  Fd made(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  check(made.get() >= 0, std::string("creating ") + name);
}

/// Makes a chain of `depth` folders, `name` in `parent` and then one "d" inside each, step by
/// step (its paths grow far past PATH_MAX); `each` adds what a level holds beside the chain.
/// Returns the inode of every level, from the top.
std::vector<ino_t> make_chain(int parent, const std::string& name, int depth,
                              const std::function<void(int folder, int level)>& each = {}) {
  std::vector<ino_t> inodes;
  Fd current(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
  const char* step = name.c_str();
  for (int level = 0; level < depth; ++level) {
    check(::mkdirat(current.get(), step, 0755) == 0, "making a level");
    Fd next = open_folder(current.get(), step);
    struct stat info {};
    check(::fstat(next.get(), &info) == 0, "fstat");
    inodes.push_back(info.st_ino);
    if (each) {
      each(next.get(), level);
    }
    current.reset(next.release());
    step = "d";
  }
  return inodes;
}

/// Opens level `level` of the chain `name` in `parent` (0 is `name` itself).
Fd open_level(int parent, const std::string& name, int level) {
  Fd current = open_folder(parent, name.c_str());
  for (int step = 0; step < level; ++step) {
    current.reset(open_folder(current.get(), "d").release());
  }
  return current;
}

/// What is left of the chain `name` in `parent`: how many levels, and whether any of them holds
/// anything but the next level.
struct ChainLeft {
  int levels = 0;
  bool only_the_chain = true;
};

ChainLeft chain_left(int parent, const std::string& name) {
  ChainLeft left;
  Fd current(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  while (current.get() >= 0) {
    ++left.levels;
    const std::vector<std::string> names = names_at(current.get());
    if (!names.empty() && names != std::vector<std::string>{"d"}) {
      left.only_the_chain = false;
    }
    current.reset(::openat(current.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return left;
}

/// Waits for `child` and returns its exit code (-1 when a signal ended it).
int exit_code_of(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    check(errno == EINTR, "waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Runs `body` in a child process and returns its exit code; the child never returns into the
/// test framework.
int in_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  check(child >= 0, "fork");
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int code = 120;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return exit_code_of(child);
}

/// Makes `root` the root of the calling process (a child of the test), so that whatever it does
/// stays inside: ".." of `root` is `root` itself. Root can; another user where user namespaces
/// let it. False when it cannot.
bool jail(const fs::path& root) {
  return (running_as_root() || ::unshare(CLONE_NEWUSER) == 0) && ::chroot(root.c_str()) == 0 &&
         ::chdir("/") == 0;
}

bool root_or_say_so() {
  if (running_as_root()) {
    return true;
  }
  (void)std::fprintf(stderr, "*** NOT RUN: this test needs root (mounts in a namespace) ***\n");
  return false;
}

/// Each test works in a public folder `pub` of its scratch folder, beside `outside`, which holds
/// what must survive: a file and a folder with a file, reached from the tree only by links.
class DeepRemoval : public ::testing::Test {
 protected:
  DeepRemoval() {
    make_folder(pub, {"ASSETS"});
    make_folder(outside, {"precious"});
    write_file(outside / "keep", "outside");
    public_folder = open_folder(AT_FDCWD, pub.c_str());
  }
  void TearDown() override {
    // Whatever a failing test left is far too deep for a recursive removal; rm is not.
    public_folder.reset();
    in_child([&] {
      ::execlp("rm", "rm", "-rf", "--one-file-system", "--", pub.c_str(), outside.c_str(),
               static_cast<char*>(nullptr));
      return 127;
    });
  }

  /// What a level of a test tree holds beside the chain: a file, links to a folder and to a file
  /// outside, and a side folder with a file and a folder of its own.
  void fill_level(int folder) const {
    make_file(folder, "file");
    check(::symlinkat(outside.c_str(), folder, "to-outside") == 0, "symlink");
    check(::symlinkat((outside / "precious" / "keep").c_str(), folder, "to-file") == 0, "symlink");
    check(::mkdirat(folder, "side", 0755) == 0, "mkdir side");
    const Fd side = open_folder(folder, "side");
    make_file(side.get(), "file");
    check(::mkdirat(side.get(), "inner", 0755) == 0, "mkdir inner");
  }

  /// Removes `name` in the public folder through a remover process, started from a child of the
  /// test under the descriptor limit given (soft and hard alike, so that the remover cannot raise
  /// it), jailed in the scratch folder where it can be; returns once the remover has ended: 0 then.
  /// Removes `name` through a remover started as the program starts one; the remover's exit code:
  /// 0 when it left nothing, else the first error that left something.
  int remove_through_remover(const std::string& name,
                             std::optional<rlim_t> descriptors = {}) const {
    return in_child([&] {
      // Nothing open but the standard streams and the folder (as 3), so that the limit leaves
      // the remover exactly what it says.
      Fd opened(::open(pub.c_str(), O_RDONLY | O_DIRECTORY));
      constexpr int k_folder = 3;
      if (opened.get() < 0 || ::dup2(opened.get(), k_folder) != k_folder ||
          ::close_range(k_folder + 1, ~0U, 0) != 0) {
        return 1;
      }
      opened.release();
      jail(scratch.path());
      if (descriptors) {
        const rlimit limit{*descriptors, *descriptors};
        check(::setrlimit(RLIMIT_NOFILE, &limit) == 0, "setrlimit");
      }
      const pid_t remover = start_remover(k_folder, name, false);
      if (remover < 0) {
        return k_no_remover;
      }
      int status = 0;
      while (::waitpid(remover, &status, 0) < 0 && errno == EINTR) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : k_no_remover;
    });
  }
  /// What remove_through_remover gives when no remover ran to its end.
  static constexpr int k_no_remover = 250;

  bool outside_intact() const {
    return names_in(outside) == std::vector<std::string>{"keep", "precious"} &&
           whole(outside / "precious");
  }

  ScratchFolder scratch;
  fs::path pub = scratch / "pub";
  fs::path outside = scratch / "outside";
  Fd public_folder;
};

struct DeepCase {
  int depth;
  /// The remover's descriptor limit, where the test sets one.
  std::optional<rlim_t> descriptors;
};

class DeepChain : public DeepRemoval, public ::testing::WithParamInterface<NamedCase<DeepCase>> {};

TEST_P(DeepChain, IsRemovedWhole) {
  const DeepCase& tree = GetParam().kind;
  make_chain(public_folder.get(), "deep", tree.depth, [&](int folder, int level) {
    if (level % 250 == 0 || level == tree.depth - 1) {
      fill_level(folder);
    }
  });
  ASSERT_EQ(remove_through_remover("deep", tree.descriptors), 0);
  EXPECT_EQ(names_in(pub), std::vector<std::string>{"ASSETS"})
      << chain_left(public_folder.get(), "deep").levels << " levels left";
  EXPECT_TRUE(outside_intact());
}

INSTANTIATE_TEST_SUITE_P(
    Remover, DeepChain,
    ::testing::Values(NamedCase<DeepCase>{"Depth12000", {12'000, {}}},
                      // Far fewer descriptors than levels.
                      NamedCase<DeepCase>{"Depth1500Under64Descriptors", {1'500, 64}},
                      // Four over the standard streams and the folder: fewer than the remover
                      // would keep open, so it gives up the listings it holds to go on.
                      NamedCase<DeepCase>{"Depth1500Under8Descriptors", {1'500, 8}}),
    [](const auto& test) { return std::string(test.param.name); });

// A tmpfs (a device of its own) and a bind mount of a folder outside (the same device, another
// mount) deep inside the tree: they stay with the folders that lead to them, and all else goes.
TEST_F(DeepRemoval, MountsDeepInsideStayWithTheFoldersLeadingToThem) {
  if (!root_or_say_so()) {
    GTEST_SKIP() << "needs root";
  }
  constexpr int k_depth = 600;
  make_chain(public_folder.get(), "tree", 1);
  const Fd tree = open_folder(public_folder.get(), "tree");
  for (const char* branch : {"to-tmpfs", "to-bind", "plain"}) {
    make_chain(tree.get(), branch, k_depth, [&](int folder, int level) {
      if (level % 50 == 0) {
        fill_level(folder);
      }
    });
  }
  // Mounted in a namespace of the child's own, so that the mounts end with it.
  const int code = in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return 100;
    }
    // Opened again: a descriptor opened before the namespace was made is no place to mount on.
    const Fd inside = open_folder(AT_FDCWD, (pub / "tree").c_str());
    const Fd tmpfs_point = open_level(inside.get(), "to-tmpfs", k_depth - 1);
    const Fd bind_point = open_level(inside.get(), "to-bind", k_depth - 1);
    const std::string tmpfs_path = "/proc/self/fd/" + std::to_string(tmpfs_point.get());
    const std::string bind_path = "/proc/self/fd/" + std::to_string(bind_point.get());
    if (::mount("tmpfs", tmpfs_path.c_str(), "tmpfs", 0, "size=1m") != 0 ||
        ::mount((outside / "precious").c_str(), bind_path.c_str(), nullptr, MS_BIND, nullptr) !=
            0) {
      return 101;
    }
    const Fd tmpfs_root = open_level(inside.get(), "to-tmpfs", k_depth - 1);
    make_file(tmpfs_root.get(), "keep");
    // What it left says why: the first mount it would not cross.
    if (remove_through_remover("tree") != EXDEV) {
      return 102;
    }
    return names_at(tmpfs_root.get()) == std::vector<std::string>{"keep"} ? 0 : 103;
  });
  ASSERT_EQ(code, 0) << "100-101: the mounts could not be made; 102: the remover did not say "
                        "why it left the mounts; 103: the tmpfs lost its file";
  EXPECT_EQ(names_at(tree.get()), (std::vector<std::string>{"to-bind", "to-tmpfs"}));
  for (const char* branch : {"to-tmpfs", "to-bind"}) {
    const ChainLeft left = chain_left(tree.get(), branch);
    EXPECT_EQ(left.levels, k_depth) << branch;
    EXPECT_TRUE(left.only_the_chain) << branch;
  }
  EXPECT_TRUE(outside_intact());
}

// A file system that numbers a listing's entries by their place (ramfs) moves every entry after
// a removed one: a listing opened again and set to a place read before finds another entry there.
TEST_F(DeepRemoval, TreeIsRemovedWholeWhereRemovalsMoveThePlacesOfEntries) {
  if (!root_or_say_so()) {
    GTEST_SKIP() << "needs root";
  }
  const int code = in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("ramfs", pub.c_str(), "ramfs", 0, nullptr) != 0) {
      return 100;
    }
    const Fd ram = open_folder(AT_FDCWD, pub.c_str());
    // Files made both before and after each level's subfolders, so that some come before them
    // in the listing whatever its order.
    constexpr int k_depth = 40;
    make_chain(ram.get(), "tree", k_depth, [&](int folder, int /*level*/) {
      make_file(folder, "a");
      fill_level(folder);
    });
    Fd level = open_folder(ram.get(), "tree");
    for (int step = 0; step < k_depth; ++step) {
      make_file(level.get(), "z");
      if (step + 1 < k_depth) {
        level.reset(open_folder(level.get(), "d").release());
      }
    }
    if (remove_through_remover("tree") != 0) {
      return 101;
    }
    return names_at(ram.get()).empty() ? 0 : 102;
  });
  EXPECT_EQ(code, 0) << "100: no ramfs; 102: something was left";
  EXPECT_TRUE(outside_intact());
}

/// Removes a chain 5,000 levels deep through remove_entry in a child jailed in the scratch folder
/// (so that a walk that climbed out of the tree would reach no further), stops it once it reads a
/// level at least 20 deep, lets `meanwhile` change the tree with that level, and lets it finish.
/// False when the child cannot be jailed.
class StoppedWalk : public DeepRemoval {
 protected:
  static constexpr int k_depth = 5'000;

  bool walk(const std::function<void(int reading)>& meanwhile) {
    constexpr int k_no_jail = 100;
    const std::vector<ino_t> inodes = make_chain(public_folder.get(), "deep", k_depth);
    std::unordered_map<ino_t, int> level_of;
    for (int level = 0; level < k_depth; ++level) {
      level_of[inodes[static_cast<std::size_t>(level)]] = level;
    }
    const pid_t walk = ::fork();
    check(walk >= 0, "fork");
    if (walk == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (!jail(scratch.path())) {
        ::_exit(k_no_jail);
      }
      (void)::raise(SIGSTOP);
      remove_entry(public_folder.get(), "deep", false);
      ::_exit(0);
    }
    int status = 0;
    check(::waitpid(walk, &status, WUNTRACED) == walk, "waitpid");
    if (WIFEXITED(status) && WEXITSTATUS(status) == k_no_jail) {
      return false;
    }
    // Let go and stopped again until it is caught deep enough; the deepest folder it holds open
    // is the one it reads.
    for (int reading = -1; reading < 20;) {
      ::kill(walk, SIGCONT);
      ::usleep(300);
      ::kill(walk, SIGSTOP);
      check(::waitpid(walk, &status, WUNTRACED) == walk && WIFSTOPPED(status),
            "the walk ended before it was caught deep inside");
      for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(walk) + "/fd")) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && level_of.count(info.st_ino) != 0) {
          reading = std::max(reading, level_of[info.st_ino]);
        }
      }
      if (reading >= 20) {
        meanwhile(reading);
      }
    }
    ::kill(walk, SIGCONT);
    check(exit_code_of(walk) == 0, "the walk failed");
    return true;
  }
};

// A folder well above the one the walk reads is moved out of the tree into `outside`: climbing
// past it would lead the walk into `outside`.
TEST_F(StoppedWalk, FolderMovedOutOfTheTreeLeadsTheWalkNowhereElse) {
  const Fd outside_folder = open_folder(AT_FDCWD, outside.c_str());
  int moved = -1;
  if (!walk([&](int reading) {
        moved = reading - 10;
        const Fd above = open_level(public_folder.get(), "deep", moved - 1);
        check(::renameat(above.get(), "d", outside_folder.get(), "moved") == 0, "renameat");
      })) {
    GTEST_SKIP() << "needs root or a user namespace, to keep the walk inside the scratch folder";
  }
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"keep", "moved", "precious"}));
  EXPECT_TRUE(whole(outside / "precious"));
  // It stopped there: the levels above the moved one are as they were.
  EXPECT_EQ(chain_left(public_folder.get(), "deep").levels, moved);
}

// Files and folders added above the walk, wherever they land in listings already read past, go
// as well: a folder that is not empty once read is read again.
TEST_F(StoppedWalk, EntriesAddedMeanwhileGoToo) {
  if (!walk([&](int reading) {
        for (const int level : {0, reading - 10, reading - 1}) {
          const Fd folder = open_level(public_folder.get(), "deep", level);
          for (char name = 'a'; name <= 'z'; ++name) {
            make_file(folder.get(), std::string(3, name).c_str());
          }
          fill_level(folder.get());
        }
      })) {
    GTEST_SKIP() << "needs root or a user namespace, to keep the walk inside the scratch folder";
  }
  EXPECT_EQ(names_in(pub), std::vector<std::string>{"ASSETS"});
  EXPECT_TRUE(outside_intact());
}

}  // namespace
}  // namespace sweepmark
