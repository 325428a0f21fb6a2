#include "posix_kit.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace sweepmark::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Mounts made by a test stay inside the test process: a namespace of its own, cut off from the
// machine's, so nothing leaks even when the process dies without cleaning up.
void enter_private_mount_namespace() {
  static bool entered = false;
  if (entered) {
    return;
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    fail("unshare(CLONE_NEWNS)");
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fail("making the mounts private");
  }
  entered = true;
}

uid_t g_tree_owner = 0;

int give_one(const char* path, const struct stat* /*info*/, int /*type*/, FTW* /*ftw*/) {
  return ::lchown(path, g_tree_owner, g_tree_owner) == 0 ? 0 : -1;
}

}  // namespace

bool running_as_root() {
  return ::geteuid() == 0;
}

namespace {

/// True when any user may search `folder` and every folder above it.
bool searchable_by_anyone(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path at = std::filesystem::canonical(folder, error);
  if (error) {
    return false;
  }
  while (true) {
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
      return false;
    }
    if (at == at.root_path()) {
      return true;
    }
    at = at.parent_path();
  }
}

}  // namespace

ScratchFolder::ScratchFolder(Reach reach) : m_reach(reach) {
  // The program refuses a settings file or a log folder that its group may write, as sshd does,
  // so what a test makes must not take its mode from the umask of whoever runs the tests (002 for
  // many users); a test that is about the umask sets one of its own.
  ::umask(022);
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (reach == Reach::any_user && !searchable_by_anyone(base)) {
    base = "/tmp";
  }
  std::string pattern = base + "/sweepmark-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp in " + base);
  }
  m_path = pattern;
  if (reach == Reach::any_user) {
    ::chmod(m_path.c_str(), 0755);  // Other users of a run must reach what lies inside.
    if (!searchable_by_anyone(m_path)) {
      throw std::runtime_error("no folder above " + m_path.string() +
                               " may be searched by every user, not even /tmp");
    }
  }
}

ScratchFolder::~ScratchFolder() {
  for (auto mount = m_mounts.rbegin(); mount != m_mounts.rend(); ++mount) {
    ::umount2(mount->c_str(), MNT_DETACH);
  }
  // A test may have taken permissions away; give them back so that everything can go.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           m_path, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      ::chmod(it->path().c_str(), 0700);
    }
  }
  ::chmod(m_path.c_str(), 0700);
  std::filesystem::remove_all(m_path, error);
}

void ScratchFolder::mount_tmpfs(const std::filesystem::path& folder, const std::string& size) {
  enter_private_mount_namespace();
  const std::string options = "size=" + size + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    fail("mounting a tmpfs at " + folder.string());
  }
  m_mounts.push_back(folder);
}

void ScratchFolder::mount_ramfs(const std::filesystem::path& folder) {
  enter_private_mount_namespace();
  if (::mount("ramfs", folder.c_str(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    fail("mounting a ramfs at " + folder.string());
  }
  m_mounts.push_back(folder);
}

void ScratchFolder::remount_read_only(const std::filesystem::path& folder) {
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) != 0) {
    fail("remounting " + folder.string() + " read-only");
  }
}

RunAs ScratchFolder::give_to(uid_t uid) {
  if (m_reach != Reach::any_user) {
    throw std::logic_error("a scratch folder for another user is made with Reach::any_user");
  }
  const std::filesystem::path program = m_path / "program" / "sweepmark";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(SWEEPMARK_PROGRAM, program);
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  g_tree_owner = uid;
  if (::nftw(m_path.c_str(), give_one, 64, FTW_PHYS) != 0) {
    fail("chown -R " + m_path.string());
  }
  RunAs as;
  as.user = uid;
  as.program = program;
  return as;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    fail("writing " + path.string());
  }
}

std::string read_file(const std::filesystem::path& path, Missing missing) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Not there: no such file or folder on the way, or (under /proc) a process that has ended.
    if (missing == Missing::empty && (errno == ENOENT || errno == ENOTDIR || errno == ESRCH)) {
      return {};
    }
    fail("reading " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool named(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> names_at(int folder) {
  DIR* listing = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) {
    fail("listing an open folder");
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) {
    fail("listing " + folder.string());
  }
  std::vector<std::string> names = names_at(opened);
  ::close(opened);
  return names;
}

void make_folder(const std::filesystem::path& folder, const std::vector<std::string>& subfolders) {
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    fail("mkdir " + folder.string());
  }
  for (const std::string& name : subfolders) {
    const std::filesystem::path sub = folder / name;
    if (::mkdir(sub.c_str(), 0755) != 0) {
      fail("mkdir " + sub.string());
    }
    write_file(sub / "keep", name);
  }
}

bool whole(const std::filesystem::path& folder) {
  return named(folder / "keep");
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

uid_t unused_uid() {
  const auto busy = [](uid_t uid) {
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
      struct stat info {};
      if (::stat(process.path().c_str(), &info) == 0 && info.st_uid == uid &&
          std::isdigit(static_cast<unsigned char>(process.path().filename().string()[0]))) {
        return true;
      }
    }
    return false;
  };
  for (uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 1000);; ++uid) {
    if (!busy(uid)) {
      return uid;
    }
  }
}

void wait_for_all_children() {
  while (true) {
    const pid_t pid = ::waitpid(-1, nullptr, 0);
    if (pid < 0 && errno != EINTR) {
      return;  // ECHILD: nothing left.
    }
  }
}

const char* program_path() {
  return SWEEPMARK_PROGRAM;
}

pid_t start_program(const std::filesystem::path& folder, const RunAs& as) {
  // Deletions outlive the program; as their reaper this process can wait for every one of them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (as.user && !as.program) {
    // The build folder may lie where that user cannot go (a clone in a home folder of mode 700).
    throw std::logic_error("a run as another user runs its own copy of the program: give_to");
  }
  const std::string program = as.program ? as.program->string() : SWEEPMARK_PROGRAM;
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // Under a process limit LeakSanitizer cannot start the thread it checks with at the end, and a
  // sanitizer build would fail for that alone.
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text = *variable;
    if (!text.starts_with("ASAN_OPTIONS=") && !(as.path_variable && text.starts_with("PATH="))) {
      variables.emplace_back(text);
    }
  }
  if (as.path_variable) {
    variables.push_back("PATH=" + *as.path_variable);
  }
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  variables.push_back(std::string("ASAN_OPTIONS=") + (asan_options ? asan_options : "") +
                      (as.process_limit ? ":detect_leaks=0" : ""));
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) {
    fail("fork");
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on: the test may run threads of its own.
    if (::chdir(folder.c_str()) != 0) {
      ::_exit(126);
    }
    if (as.user) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*as.user) != 0 || ::setuid(*as.user) != 0) {
        ::_exit(125);
      }
    }
    // A test that dies or times out takes its run with it (a change of user clears this, so it
    // comes after the change).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (as.process_limit) {
      const rlimit limit{*as.process_limit, *as.process_limit};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0) {
        ::_exit(124);
      }
    }
    if (as.own_pid_namespace) {
      // The program becomes the first process of a PID namespace of its own, as under a service
      // manager or in a container: when it ends, every process left in the namespace is killed.
      // This child waits for it and ends as it ended.
      if (::unshare(CLONE_NEWPID) != 0) {
        ::_exit(123);
      }
      const pid_t first = ::fork();
      if (first < 0) {
        ::_exit(123);
      }
      if (first > 0) {
        int status = 0;
        while (::waitpid(first, &status, 0) < 0) {
          if (errno != EINTR) {
            ::_exit(123);
          }
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
    }
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  return child;
}

int wait_for_program(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int finish_program(pid_t child) {
  const int code = wait_for_program(child);
  wait_for_all_children();
  return code;
}

int run_program(const std::filesystem::path& folder, const RunAs& as) {
  return finish_program(start_program(folder, as));
}

void install_stand_in_sc(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(SWEEPMARK_STAND_IN_SC, folder / "sc",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(
      folder / "sc", std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec);
}

std::string service_commands(const std::filesystem::path& folder) {
  std::istringstream log(read_file(folder / "sc.log", Missing::empty));
  std::string commands;
  std::string when;
  std::string verb;
  std::string rest;
  while (log >> when >> verb && std::getline(log, rest)) {
    if (verb != "query") {
      commands += verb + "\n";
    }
  }
  return commands;
}

double service_down_seconds(const std::filesystem::path& folder) {
  std::istringstream log(read_file(folder / "sc.log", Missing::empty));
  double when = 0;
  std::string verb;
  std::string rest;
  double stop = -1;
  double start = -1;
  while (log >> when >> verb && std::getline(log, rest)) {
    if (verb == "stop" && stop < 0) {
      stop = when;
    } else if (verb == "start") {
      start = when;
    }
  }
  return stop < 0 || start < 0 ? -1 : start - stop;
}

std::string settings_text(const std::string& public_path, std::string_view restart) {
  std::string text = "[Q9Actions]\r\nPublicPath=" + public_path + "\r\n";
  if (!restart.empty()) {
    text.append("Restart=").append(restart).append("\r\n");
  }
  return text;
}

}  // namespace sweepmark::testing
