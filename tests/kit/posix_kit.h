#pragma once

// The kit of the POSIX tests (the backend's tests, the end-to-end runs and the fault-injection
// tests): scratch folders, file helpers, privilege drops, mounts and runs of the shipped program.
// Each test works in a folder of its own under $TMPDIR (or /tmp), and whatever it mounts lives in
// a mount namespace of the test process, so it vanishes with the process even when a test crashes.
// Nothing depends on where the checkout is or who may enter its folders: a run as another user gets
// a copy of the program inside the scratch folder it is given. Helpers fail loudly (they throw)
// where a test could otherwise pass on a setup that went wrong.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace sweepmark::testing {

bool running_as_root();

struct RunAs;

/// Who must be able to reach a scratch folder by its path.
enum class Reach {
  /// The test's own user.
  owner,
  /// Any user, for a test that runs the program as another one (ScratchFolder::give_to): the
  /// folder lies where every folder above it may be searched by anyone, which $TMPDIR need not be
  /// (under a home folder of mode 700, say); /tmp is used then.
  any_user,
};

/// A folder of its own, removed with everything in it (mounts first, links never followed) when
/// the test ends, whatever permissions the test took away inside it.
class ScratchFolder {
 public:
  explicit ScratchFolder(Reach reach = Reach::owner);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

  /// Mounts a tmpfs of `size` (as mount(8) reads it, "1m") at `folder`, which must exist. Only
  /// root can; the caller skips first.
  void mount_tmpfs(const std::filesystem::path& folder, const std::string& size);
  /// Mounts a ramfs, a file system without extended attributes, at `folder`; root only, as above.
  void mount_ramfs(const std::filesystem::path& folder);
  /// Makes a mounted tmpfs read-only.
  void remount_read_only(const std::filesystem::path& folder);

  /// Gives the folder and everything in it to `uid` (group `uid` as well), with a copy of the
  /// program of its own inside, and says how to run that copy as that user: the build folder, in
  /// a checkout anywhere, may be out of the user's reach. Only root can; the folder must have been
  /// made with Reach::any_user.
  RunAs give_to(uid_t uid);

 private:
  std::filesystem::path m_path;
  Reach m_reach;
  std::vector<std::filesystem::path> m_mounts;
};

/// Writes `bytes` to `path`, replacing what was there and creating the folders on the way.
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// What read_file does with a file that is not there.
enum class Missing {
  /// Throws: the file is the test's own and must be there.
  fail,
  /// Reads as empty: the file is written by a process that may not have got to it yet.
  empty,
};
std::string read_file(const std::filesystem::path& path, Missing missing = Missing::fail);

/// True when `path` names anything, a dangling link included (std::filesystem::exists follows
/// links).
bool named(const std::filesystem::path& path);
/// The names in `folder`, sorted, "." and ".." left out.
std::vector<std::string> names_in(const std::filesystem::path& folder);
/// The same for the folder open as the descriptor `folder` (it stays open), wherever that folder
/// is now.
std::vector<std::string> names_at(int folder);
/// Creates `folder` and, in it, one subfolder per name, each holding a file "keep", so that a
/// subfolder either is gone or is still whole.
void make_folder(const std::filesystem::path& folder, const std::vector<std::string>& subfolders);
/// True when `folder` still holds its file "keep".
bool whole(const std::filesystem::path& folder);

/// Waits for something the program's detached processes do; false when it has not happened in time.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

/// The account of nobody, for runs that must not bypass permissions.
inline constexpr uid_t k_nobody = 65534;
/// A user id that no process runs as right now, so that a process limit counts only the processes
/// of the run itself.
uid_t unused_uid();

/// How a run of the program is started.
struct RunAs {
  /// Run as this user (and group) instead of the test's own; only root can. Set by
  /// ScratchFolder::give_to, with `program`.
  std::optional<uid_t> user;
  /// The copy of the program to run instead of the one in the build folder.
  std::optional<std::filesystem::path> program;
  /// The most processes that user may have at once (RLIMIT_NPROC).
  std::optional<unsigned long> process_limit;
  /// The program's PATH instead of the test's own, where the test puts a stand-in `sc`.
  std::optional<std::string> path_variable;
  /// Run as the first process of a PID namespace of its own, as a service manager or a container
  /// runs a program: every process of the run ends when the program does. Only root can.
  bool own_pid_namespace = false;
};

/// The shipped program, as run_program starts it.
const char* program_path();

/// Runs the program in `folder` and returns its exit code (-1 when a signal ended it), once the
/// program and every process it started have ended.
int run_program(const std::filesystem::path& folder, const RunAs& as = {});

/// The two halves of run_program: starts the program and returns its process ID at once; then
/// waits for it and every process it started, and returns its exit code.
pid_t start_program(const std::filesystem::path& folder, const RunAs& as = {});
int finish_program(pid_t program);
/// Waits for the program alone, not for what it started (nor for other runs of this test), and
/// returns its exit code.
int wait_for_program(pid_t program);

/// Puts the stand-in for the service control tool (tests/kit/sc) into `folder` as "sc". It keeps
/// the service's state in files beside itself and logs every call to sc.log there.
void install_stand_in_sc(const std::filesystem::path& folder);

/// The stop and start commands the stand-in in `folder` was given, a verb a line ("stop\n"),
/// its queries left out.
std::string service_commands(const std::filesystem::path& folder);

/// The seconds from the stop command to the last start command the stand-in in `folder` was
/// given, by its log; -1 when it was not given both.
double service_down_seconds(const std::filesystem::path& folder);

/// Waits for every child of this process, and for the orphans it adopted as their reaper.
void wait_for_all_children();

/// A settings file for a run that cleans `public_path`: CRLF lines, `Restart` as given (no key at
/// all when empty).
std::string settings_text(const std::string& public_path, std::string_view restart = "N");

/// A row of a parameterized test: the name it shows in the test's title, and what it tries.
template <typename Kind>
struct NamedCase {
  const char* name;
  Kind kind;
};

template <typename Kind>
void PrintTo(const NamedCase<Kind>& row, std::ostream* out) {
  *out << row.name;
}

}  // namespace sweepmark::testing
