// The POSIX backend: the program's operations on Linux, with the observable rules of the Windows
// functions they stand in for.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include "base/fixed_text.h"
#include "platform/entry_time.h"
#include "platform/platform.h"
#include "platform/posix/remover.h"
#include "winrules/command_line.h"
#include "winrules/name_rules.h"
#include "winrules/profile_text.h"

namespace sweepmark {
namespace {

// What the settings reads return, as a buffer of this size would hold it: 1023 characters and the
// closing NUL.
constexpr std::size_t k_profile_buffer = 1024;

/// Paths arrive as the settings file spells them, often with Windows separators.
std::string posix_path(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

enum class ReadResult { ok, missing, failed };

/// Reads a regular file whole. Anything else (a FIFO, a device, a folder) is a failure, found
/// without blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
ReadResult read_whole_file(const std::string& path, std::string& text, struct stat& info) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::failed;
  }
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return ReadResult::failed;
  }
  text.clear();
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) {
      return ReadResult::ok;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return ReadResult::failed;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

/// Reads a value of unknown size through `get`, which takes a buffer and its size as the
/// extended-attribute calls do: asks for the size, then reads, and asks again while the value grows
/// in between. False (with errno set) when it cannot be read.
template <typename Get>
bool read_sized(std::string& value, Get get) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      return false;
    }
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) {
      return true;
    }
    const ssize_t got = get(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
  return false;
}

/// The extended attributes of a file by name, its ACL among them.
using Attributes = std::map<std::string, std::string>;

/// The attribute that holds a file's access ACL.
constexpr const char* k_acl_attribute = "system.posix_acl_access";

/// Every extended attribute of the open file `fd` that this process can see, or nothing when one
/// of them cannot be read. A file system without extended attributes gives none.
std::optional<Attributes> read_attributes(int fd) {
  std::string names;
  if (!read_sized(names,
                  [fd](char* data, std::size_t size) { return ::flistxattr(fd, data, size); })) {
    return errno == ENOTSUP ? std::optional<Attributes>(Attributes{}) : std::nullopt;
  }
  Attributes attributes;
  std::size_t at = 0;
  while (at < names.size()) {
    std::size_t end = names.find('\0', at);
    if (end == std::string::npos) {
      end = names.size();
    }
    std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty()) {
      continue;
    }
    std::string value;
    if (!read_sized(value, [fd, &name](char* data, std::size_t size) {
          return ::fgetxattr(fd, name.c_str(), data, size);
        })) {
      if (errno == ENODATA) {
        continue;  // Removed since it was listed.
      }
      return std::nullopt;
    }
    attributes.emplace(std::move(name), std::move(value));
  }
  return attributes;
}

/// True when the file open as `fd` is to be read and written by exactly whom the old file was:
/// the same owner, group and mode, every extended attribute of the old file with its value, and
/// no ACL that the old file did not have.
bool carries_access(int fd, const struct stat& old, const Attributes& old_attributes) {
  struct stat now {};
  if (::fstat(fd, &now) != 0 || now.st_uid != old.st_uid || now.st_gid != old.st_gid ||
      (now.st_mode & 07777) != (old.st_mode & 07777)) {
    return false;
  }
  const std::optional<Attributes> held = read_attributes(fd);
  if (!held || (held->count(k_acl_attribute) != 0 && old_attributes.count(k_acl_attribute) == 0)) {
    return false;
  }
  return std::all_of(old_attributes.begin(), old_attributes.end(), [&](const auto& attribute) {
    const auto found = held->find(attribute.first);
    return found != held->end() && found->second == attribute.second;
  });
}

/// Gives the new file open as `fd` what decides who may read or write the old file: its owner
/// and group, its ACL and every other extended attribute, and its mode. True when the new file
/// carries all of it (see carries_access).
bool keep_access(int fd, const struct stat& old, const Attributes& old_attributes) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    return false;
  }
  // First, since a change of owner clears set-ID bits and file capabilities. Only an
  // administrator may give a file away, while an owner may give it any group of their own: each
  // is set on its own where both at once cannot be.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchown(fd, old.st_uid, static_cast<gid_t>(-1));
  }
  const std::optional<Attributes> held = read_attributes(fd);
  if (!held) {
    return false;
  }
  for (const auto& [name, value] : old_attributes) {
    // What the new file already holds (a default security label, say) is left as it is.
    const auto found = held->find(name);
    if (found == held->end() || found->second != value) {
      (void)::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
    }
  }
  for (const auto& attribute : *held) {
    // An ACL the new file inherited from its folder would let others in; what cannot go is
    // caught below.
    if (old_attributes.count(attribute.first) == 0) {
      (void)::fremovexattr(fd, attribute.first.c_str());
    }
  }
  // Last, since setting an ACL sets the group bits too. A file system that fixes the mode (vfat)
  // gives every file the same one, so the mode is set only where it differs.
  if (::fstat(fd, &now) != 0 ||
      ((now.st_mode & 07777) != (old.st_mode & 07777) && ::fchmod(fd, old.st_mode & 07777) != 0)) {
    return false;
  }
  return carries_access(fd, old, old_attributes);
}

/// Replaces the file at `path` with `text` so that a crash or a full disk leaves either the old
/// file or the new one, never a part: the text goes to a temporary file beside it, which then
/// takes its place. The new file gets, before it takes the old one's place, everything that
/// decides who may read or write the old one (owner, group, mode, ACL and every extended
/// attribute); where it cannot carry all of it, nothing is replaced. A new file takes the name, so
/// a hard link to the old file keeps the old text. A link is followed, so the file it leads to is
/// replaced and the link stays.
bool replace_file(const std::string& path, std::string_view text) {
  std::string target = path;
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      return false;
    }
    target = real;
    std::free(real);
  }
  const Fd old_fd(
      ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (old_fd.get() < 0 && errno != ENOENT) {
    return false;
  }
  const bool existed = old_fd.get() >= 0;
  struct stat old {};
  Attributes old_attributes;
  if (existed) {
    if (::fstat(old_fd.get(), &old) != 0 || !S_ISREG(old.st_mode)) {
      return false;
    }
    // A file without write permission is read-only, as a file with the read-only attribute is
    // on Windows, where no one may write it, administrators included. Renaming a new file over
    // it would get around that.
    if ((old.st_mode & S_IWUSR) == 0 ||
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return false;
    }
    std::optional<Attributes> attributes = read_attributes(old_fd.get());
    if (!attributes) {
      return false;  // What cannot be read cannot be kept.
    }
    old_attributes = std::move(*attributes);
  }

  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = folder + "/." + base + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return false;
  }
  bool ok = write_all(fd.get(), text);
  if (existed) {
    ok = ok && keep_access(fd.get(), old, old_attributes);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ok = ok && ::fchmod(fd.get(), 0666 & ~mask) == 0;
  }
  ok = ok && ::fsync(fd.get()) == 0;
  ok = ::close(fd.release()) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) {
    ::fsync(dir.get());  // Makes the rename itself last; a failure here loses nothing.
  }
  return true;
}

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Ticks monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) +
         std::chrono::duration_cast<Ticks>(std::chrono::nanoseconds(now.tv_nsec));
}

/// A regular file open for appending.
class PosixAppendFile final : public AppendFile {
 public:
  PosixAppendFile(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
  std::uint64_t size() const override { return m_size; }
  bool append(std::string_view text) override {
    if (!write_all(m_fd.get(), text)) {
      return false;
    }
    m_size += text.size();
    return true;
  }

 private:
  Fd m_fd;
  std::uint64_t m_size;
};

/// What the system answers when it is short of processes or memory for a new one.
bool lacks_resources(int error) {
  return error == EAGAIN || error == ENOMEM;
}

// A handler, even one that does nothing, makes a SIGCHLD end a pause; without one the signal
// would be discarded.
void on_child_exit(int /*signal*/) {}

/// The processes we started: waits for one of them to end, and reaps those nobody waits for, by
/// their own IDs only, so that no child started by anyone else in this process is reaped here.
/// SIGCHLD stays blocked except during a pause, which lets it in atomically: a child that ends
/// before the pause begins still ends it, so no wait sleeps past an end.
class Children {
 public:
  Children() {
    struct sigaction action {};
    action.sa_handler = on_child_exit;
    action.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, &m_old_action);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &block, &m_old_mask);
    m_pause_mask = m_old_mask;
    sigdelset(&m_pause_mask, SIGCHLD);
  }

  ~Children() {
    reap_unwatched();
    ::sigprocmask(SIG_SETMASK, &m_old_mask, nullptr);
    ::sigaction(SIGCHLD, &m_old_action, nullptr);
  }

  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;

  /// True when the child `pid` has ended; it is then reaped and done with.
  static bool ended(pid_t pid) {
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    // ECHILD: already reaped, so ended all the same.
    return reaped == pid || (reaped < 0 && errno == ECHILD);
  }

  /// No one waits for `pid`: it is reaped whenever we look and find it ended.
  void unwatch(pid_t pid) {
    m_unwatched.push_back(pid);
    reap_unwatched();
  }

  void reap_unwatched() { std::erase_if(m_unwatched, ended); }

  /// Sleeps until a child ends, a signal arrives or `most` has passed.
  void pause(Ticks most) const {
    const auto whole = std::chrono::floor<std::chrono::seconds>(most);
    timespec span{};
    span.tv_sec = static_cast<time_t>(whole.count());
    span.tv_nsec = static_cast<long>(std::chrono::nanoseconds(most - whole).count());
    ::ppoll(nullptr, 0, &span, &m_pause_mask);
  }

 private:
  std::vector<pid_t> m_unwatched;
  struct sigaction m_old_action {};
  sigset_t m_old_mask{};
  sigset_t m_pause_mask{};
};

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() = default;

  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  std::string read_setting(std::string_view section, std::string_view key,
                           std::string_view fallback, std::string_view file) override {
    const ProfileText* text = load(resolve_settings_file(file));
    const std::optional<std::string_view> value =
        text == nullptr ? std::nullopt : text->find(section, key);
    if (!value) {
      return std::string(fallback);
    }
    // What a buffer of k_profile_buffer bytes returns: the text up to its first NUL.
    const std::string_view kept = value->substr(0, k_profile_buffer - 1);
    return std::string(kept.substr(0, kept.find('\0')));
  }

  bool write_setting(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view file) override {
    const std::string path = resolve_settings_file(file);
    // Read afresh rather than from the cache: a change made behind our back within one tick of
    // the file's time stamp would otherwise be written over.
    std::string current;
    struct stat info {};
    if (read_whole_file(path, current, info) == ReadResult::failed) {
      return false;  // Writing now could throw away a file that we merely failed to read.
    }
    ProfileText text(std::move(current));
    const std::string before = text.text();
    if (!text.set(section, key, value)) {
      return false;
    }
    if (text.text() == before) {
      return true;
    }
    // The write may create the file, and a folder's time stamp is too coarse to show that
    // reliably: every name is resolved afresh after it.
    m_names.clear();
    m_cache.erase(path);
    return replace_file(path, text.text());
  }

  std::unique_ptr<AppendFile> open_append(std::string_view path) override {
    // Without blocking: a FIFO without a reader fails at once, and anything but a regular file is
    // closed unwritten.
    Fd fd(::open(posix_path(path).c_str(),
                 O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return nullptr;
    }
    return std::make_unique<PosixAppendFile>(fd.release(),
                                             static_cast<std::uint64_t>(info.st_size));
  }

  bool is_settings_file(std::string_view path, std::string_view settings_file) override {
    // A name that differs from the settings file's only in letter case addresses it, as on
    // Windows; so does a link to it, or a second hard link.
    struct stat log {};
    struct stat settings {};
    if (::stat(resolve_settings_file(settings_file).c_str(), &settings) != 0) {
      return false;
    }
    const auto same = [&](const std::string& name) {
      return ::stat(name.c_str(), &log) == 0 && log.st_dev == settings.st_dev &&
             log.st_ino == settings.st_ino;
    };
    return same(posix_path(path)) || same(resolve_settings_file(path));
  }

  bool rename_replacing(std::string_view from, std::string_view to) override {
    return ::rename(posix_path(from).c_str(), posix_path(to).c_str()) == 0;
  }

  LocalTime local_time() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // localtime_r takes a lock and writes the time zone's globals, and after every fork each page
    // written again costs a copy; the date and time of day change once a second, so they are
    // worked out once a second.
    if (!m_local_second || *m_local_second != now.tv_sec) {
      tm local{};
      if (::localtime_r(&now.tv_sec, &local) == nullptr) {
        return {};
      }
      m_local = {local.tm_year + 1900,
                 local.tm_mon + 1,
                 local.tm_mday,
                 local.tm_hour,
                 local.tm_min,
                 local.tm_sec,
                 0};
      m_local_second = now.tv_sec;
    }
    LocalTime time = m_local;
    time.millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
    return time;
  }

  bool path_present(std::string_view path) override {
    struct stat info {};
    return ::stat(posix_path(path).c_str(), &info) == 0;
  }

  void set_default_icon(std::string_view file) override {
    // There is no window to give an icon; what remains is the attempt to open the file, which
    // must not wait on a FIFO.
    Fd fd(::open(posix_path(file).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  }

  std::unique_ptr<PublicFolder> open_folder(std::string_view path) override;

  Start launch(const LaunchText& command) override {
    if (command.program.empty()) {
      return Start::failed;
    }
    // The argument string is split as the C runtime of a Windows program would split it.
    std::vector<std::string> arguments = split_windows_arguments(command.arguments);
    arguments.insert(arguments.begin(), std::string(command.program));
    return spawn(arguments.front().c_str(), arguments);
  }

  Ticks clock() override { return monotonic_now(); }

  void sleep_for(Ticks duration) override {
    // Children that end meanwhile are reaped as they end, not left as zombies until we exit.
    const Ticks deadline = monotonic_now() + duration;
    for (Ticks left = duration; left > Ticks{0}; left = deadline - monotonic_now()) {
      m_children->pause(left);
      m_children->reap_unwatched();
    }
  }

 private:
  std::string resolve_settings_file(std::string_view file);
  const ProfileText* load(const std::string& path);
  Start spawn(const char* program, const std::vector<std::string>& arguments);

  struct CachedText {
    struct stat info;
    ProfileText text;
  };
  std::map<std::string, CachedText> m_cache;
  struct CachedName {
    struct stat folder;
    std::string path;
  };
  std::map<std::string, CachedName> m_names;
  std::shared_ptr<Children> m_children = std::make_shared<Children>();
  std::optional<time_t> m_local_second;
  LocalTime m_local;
};

/// The settings file a Windows name addresses. Windows file names are case-insensitive, so the
/// last component matches any entry of its folder that differs only in letter case; where several
/// do, the first in byte order is taken, so every spelling of the name lands on one file. The
/// answer holds until the folder changes, so many reads in a row scan the folder once.
std::string PosixPlatform::resolve_settings_file(std::string_view file) {
  std::string path = posix_path(file);
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat folder_info {};
  if (base.empty() || ::stat(folder.c_str(), &folder_info) != 0) {
    return path;
  }
  const auto cached = m_names.find(path);
  if (cached != m_names.end() && same_file_state(cached->second.folder, folder_info)) {
    return cached->second.path;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return path;
  }
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (equal_upper(name, base) && (!best || name < *best)) {
      best = name;
    }
  }
  ::closedir(dir);
  std::string resolved = !best ? path : (slash == std::string::npos ? *best : folder + *best);
  m_names.insert_or_assign(path, CachedName{folder_info, resolved});
  return resolved;
}

const ProfileText* PosixPlatform::load(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    m_cache.erase(path);
    return nullptr;
  }
  const auto cached = m_cache.find(path);
  if (cached != m_cache.end() && same_file_state(cached->second.info, info)) {
    return &cached->second.text;
  }
  std::string text;
  if (read_whole_file(path, text, info) != ReadResult::ok) {
    m_cache.erase(path);
    return nullptr;
  }
  return &m_cache.insert_or_assign(path, CachedText{info, ProfileText(std::move(text))})
              .first->second.text;
}

// Older C library headers may not name these statx bits yet.
#ifdef STATX_MNT_ID
constexpr unsigned k_statx_mount_id = STATX_MNT_ID;
#else
constexpr unsigned k_statx_mount_id = 0x00001000U;
#endif
#ifdef STATX_ATTR_MOUNT_ROOT
constexpr std::uint64_t k_statx_mount_root = STATX_ATTR_MOUNT_ROOT;
#else
constexpr std::uint64_t k_statx_mount_root = 0x00002000U;
#endif

/// Which folder a descriptor or name stands for: its device and inode, and the mount it was
/// reached through where the kernel tells.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::uint64_t> mount;

  bool same_file(const Identity& other) const {
    return device == other.device && inode == other.inode;
  }
};

/// The identity of `name` in `folder` (flags as for statx), or nothing where it cannot be told.
std::optional<Identity> identify(int folder, const char* name, int flags) {
  struct statx info {};
  if (::statx(folder, name, flags | AT_NO_AUTOMOUNT, STATX_INO | k_statx_mount_id, &info) != 0 ||
      (info.stx_mask & STATX_INO) == 0) {
    return std::nullopt;
  }
  Identity identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, {}};
  if ((info.stx_mask & k_statx_mount_id) != 0) {
    identity.mount = info.stx_mnt_id;
  }
  return identity;
}

/// How long the program waits for one link's target to answer, how long for all the links of
/// one listing, and how many examiners that did not answer it leaves behind at most.
constexpr std::chrono::milliseconds k_link_wait{2000};
constexpr std::chrono::seconds k_examination_budget{20};
constexpr int k_most_abandoned = 3;

/// The examiner process: reads names ending in NUL from `channel`, and answers each with one byte,
/// 'd' when the name in `folder` leads to a folder and 'o' otherwise. Runs only calls that are
/// safe after fork, and keeps nothing of ours but those two descriptors: a standard stream it
/// held could keep whoever captures our output waiting as long as it is stuck.
[[noreturn]] void run_examiner(int channel, int folder) {
  constexpr int k_channel = 3;
  constexpr int k_folder = 4;
  const int channel_copy = ::fcntl(channel, F_DUPFD, k_folder + 1);
  const int folder_copy = ::fcntl(folder, F_DUPFD, k_folder + 1);
  if (channel_copy < 0 || folder_copy < 0 || ::dup2(channel_copy, k_channel) < 0 ||
      ::dup2(folder_copy, k_folder) < 0) {
    ::_exit(1);
  }
  ::close(STDIN_FILENO);
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  close_from(k_folder + 1);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  ::sigaction(SIGPIPE, &defaults, nullptr);
  char name[NAME_MAX + 2];
  std::size_t held = 0;
  while (true) {
    const ssize_t got = ::read(k_channel, name + held, sizeof name - held);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      ::_exit(0);  // The listing is over.
    }
    held += static_cast<std::size_t>(got);
    const void* end = std::memchr(name, '\0', held);
    if (end == nullptr) {
      if (held == sizeof name) {
        ::_exit(1);
      }
      continue;
    }
    struct stat target {};
    const char answer =
        ::fstatat(k_folder, name, &target, 0) == 0 && S_ISDIR(target.st_mode) ? 'd' : 'o';
    while (::write(k_channel, &answer, 1) != 1) {
      if (errno != EINTR) {
        ::_exit(0);
      }
    }
    // One name at a time is asked, so nothing follows it.
    held = 0;
  }
}

/// Where the links of one listing lead, examined by a child process, so that a file system that
/// never answers holds up that child and never the program. One child examines the links in
/// turn; a link that does not answer within k_link_wait is unanswered, its child is killed, and a
/// fresh child takes the links after it. The wait stays bounded whatever the folder holds: once
/// k_most_abandoned children have not answered, or k_examination_budget has passed, every further
/// link is unanswered without being asked. No link is ever followed by the program itself.
class LinkExaminer {
 public:
  enum class Target { folder, other, unanswered };

  /// Examines links of the folder open as `folder`; examiners given up on join `children`, to
  /// be reaped if they ever end.
  LinkExaminer(int folder, Children& children)
      : m_folder(folder),
        m_children(children),
        m_budget_end(std::chrono::steady_clock::now() + k_examination_budget) {}
  ~LinkExaminer() { finish(); }
  LinkExaminer(const LinkExaminer&) = delete;
  LinkExaminer& operator=(const LinkExaminer&) = delete;

  /// Where the link `name` of the folder leads.
  Target examine(const std::string& name);

 private:
  bool start();
  /// Ends a child that has answered every question: it waits for the next name, and ends at the
  /// end of its input.
  void finish();
  /// Gives up on a child that did not answer: it is killed, and reaped if it ends at once. A child
  /// stuck in a file system that never answers cannot end until the file system answers or goes;
  /// it is left behind, holding nothing of ours but the folder, and reaped with the children
  /// nobody waits for should it end while we run.
  void abandon();

  int m_folder;
  Children& m_children;
  std::chrono::steady_clock::time_point m_budget_end;
  pid_t m_pid = -1;
  Fd m_pidfd;
  Fd m_channel;
  int m_abandoned = 0;
  bool m_cannot_start = false;
};

bool LinkExaminer::start() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    run_examiner(pair[1], m_folder);
  }
  ::close(pair[1]);
  if (child < 0) {
    ::close(pair[0]);
    return false;
  }
  m_pid = child;
  m_channel.reset(pair[0]);
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  m_pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
#endif
  return true;
}

void LinkExaminer::finish() {
  if (m_pid < 0) {
    return;
  }
  m_channel.reset();
  while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  m_pidfd.reset();
}

void LinkExaminer::abandon() {
  ++m_abandoned;
  if (m_pid < 0) {
    return;
  }
  // Through its descriptor where there is one: a child that someone else has reaped is then
  // never mistaken for a process that took over its number.
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  if (m_pidfd.get() >= 0) {
    ::syscall(SYS_pidfd_send_signal, m_pidfd.get(), SIGKILL, nullptr, 0U);
  } else {
    ::kill(m_pid, SIGKILL);
  }
#else
  ::kill(m_pid, SIGKILL);
#endif
  m_channel.reset();
  // A child killed in an ordinary wait ends at once; a moment is all it gets.
  bool ended = false;
  for (int tries = 0; tries < 20 && !ended; ++tries) {
    ended = Children::ended(m_pid);
    if (!ended) {
      const timespec moment{0, 5'000'000};
      ::nanosleep(&moment, nullptr);
    }
  }
  if (!ended) {
    m_children.unwatch(m_pid);
  }
  m_pid = -1;
  m_pidfd.reset();
}

LinkExaminer::Target LinkExaminer::examine(const std::string& name) {
  using std::chrono::steady_clock;
  if (m_cannot_start || m_abandoned >= k_most_abandoned || steady_clock::now() >= m_budget_end) {
    return Target::unanswered;
  }
  if (m_pid < 0 && !start()) {
    // Without a process of its own no link is examined at all: following one here could hold
    // the run for good.
    m_cannot_start = true;
    return Target::unanswered;
  }
  const std::string request = name + '\0';
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t put =
        ::send(m_channel.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put < 0) {
      abandon();  // The child has gone.
      return Target::unanswered;
    }
    sent += static_cast<std::size_t>(put);
  }
  const steady_clock::time_point deadline =
      std::min(steady_clock::now() + k_link_wait, m_budget_end);
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      abandon();
      return Target::unanswered;
    }
    pollfd ready{m_channel.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) {
      abandon();
      return Target::unanswered;
    }
    if (polled <= 0) {
      continue;
    }
    char answer = 0;
    const ssize_t got = ::recv(m_channel.get(), &answer, 1, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got != 1) {
      abandon();  // The child ended without an answer.
      return Target::unanswered;
    }
    return answer == 'd' ? Target::folder : Target::other;
  }
}

/// The public folder through one descriptor, opened once: every listing and removal acts on the
/// folder as it was opened, whatever happens to its path afterwards.
class PosixFolder final : public PublicFolder {
 public:
  PosixFolder(const std::string& path, std::shared_ptr<Children> children)
      : m_children(std::move(children)),
        m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A folder we may not read can still be a root: what it is needs no reading, so it is then
    // judged through a descriptor that only names it.
    const Fd named(m_fd.get() >= 0 ? -1 : ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int folder = m_fd.get() >= 0 ? m_fd.get() : named.get();
    if (folder >= 0) {
      m_self = identify(folder, "", AT_EMPTY_PATH);
      // Reached through the descriptor, ".." is the folder itself only at the root of a mount
      // namespace or of a chroot; a folder with a file system mounted on it leads to the folder
      // it is mounted on. It cannot be reached without search permission, and then nothing in
      // the folder can be examined or removed either.
      m_parent = identify(folder, "..", 0);
    }
    if (!m_self) {
      m_fd.reset();
    }
  }

  bool is_root() const override {
    if (!m_self) {
      return false;
    }
    // The root as this process sees it, which is what "/" resolves to here: any mount of it.
    const std::optional<Identity> root = identify(AT_FDCWD, "/", 0);
    if (root && root->same_file(*m_self)) {
      return true;
    }
    // The root of any mount namespace or chroot, whichever process's it is: its ".." is itself,
    // on the same mount (a folder mounted on its own subfolder leads to a parent on another).
    return m_parent && m_parent->same_file(*m_self) &&
           (!m_parent->mount || !m_self->mount || *m_parent->mount == *m_self->mount);
  }

  bool list(FolderEntries& list) override;

  Started remove(const Deletion& deletion) override {
    if (m_fd.get() < 0) {
      return {};
    }
    const pid_t child = start_remover(m_fd.get(), std::string(deletion.name), deletion.link);
    if (child < 0) {
      return {lacks_resources(errno) ? Start::no_resources : Start::failed, 0};
    }
    return {Start::started, static_cast<Job>(child)};
  }

  std::optional<Ended> wait_any(std::span<const Job> jobs, Ticks timeout) override {
    const Ticks deadline = monotonic_now() + timeout;
    while (true) {
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (Children::ended(static_cast<pid_t>(jobs[i]))) {
          return Ended{i, Ending::ran};
        }
      }
      m_children->reap_unwatched();
      const Ticks left = deadline - monotonic_now();
      if (left <= Ticks{0}) {
        return std::nullopt;
      }
      m_children->pause(left);
    }
  }

  void release(Job job) override { m_children->unwatch(static_cast<pid_t>(job)); }

  NameRules name_rules() const override { return NameRules::posix; }

 private:
  std::shared_ptr<Children> m_children;
  Fd m_fd;
  std::optional<Identity> m_self;
  std::optional<Identity> m_parent;
};

std::unique_ptr<PublicFolder> PosixPlatform::open_folder(std::string_view path) {
  return std::make_unique<PosixFolder>(posix_path(path), m_children);
}

/// The kind of an entry, as readdir or statx gives it.
enum class Kind { folder, file, link, other, unknown };

Kind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return Kind::folder;
    case DT_REG:
      return Kind::file;
    case DT_LNK:
      return Kind::link;
    case DT_UNKNOWN:
      return Kind::unknown;
    default:
      return Kind::other;
  }
}

Kind kind_of_mode(mode_t mode) {
  return S_ISDIR(mode)   ? Kind::folder
         : S_ISREG(mode) ? Kind::file
         : S_ISLNK(mode) ? Kind::link
                         : Kind::other;
}

bool PosixFolder::list(FolderEntries& list) {
  if (m_fd.get() < 0 || !m_parent) {
    return false;
  }
  DIR* dir = ::fdopendir(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (dir == nullptr) {
    return false;
  }
  std::optional<LinkExaminer> examiner;
  bool complete = true;
  while (true) {
    errno = 0;
    const dirent* found = ::readdir(dir);
    if (found == nullptr) {
      complete = complete && errno == 0;
      break;
    }
    const std::string_view name = found->d_name;
    const bool dot = is_dot_name(name);
    // The entry itself, never what it leads to, and never waiting for its file system: a mount
    // point's attributes come from what the kernel holds, and an automount point is not mounted.
    struct statx info {};
    if (::statx(m_fd.get(), found->d_name,
                AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | k_statx_mount_id,
                &info) != 0) {
      if (errno != ENOENT) {
        complete = false;  // Left alone: what cannot be examined is never removed.
      }
      continue;  // ENOENT: gone since it was listed.
    }
    Kind kind = kind_of_type(found->d_type);
    if (kind == Kind::unknown) {
      kind = (info.stx_mask & STATX_TYPE) != 0 ? kind_of_mode(info.stx_mode) : Kind::unknown;
    }
    if (kind == Kind::unknown) {
      complete = false;
      continue;
    }
    FolderEntry entry;
    bool directory = kind == Kind::folder;
    if (kind == Kind::link) {
      // A link to a folder lists as a folder, as a directory link does on Windows. Only its
      // target needs examining, and that is done where it cannot hold up the run.
      entry.LINK = true;
      if (!examiner) {
        examiner.emplace(m_fd.get(), *m_children);
      }
      const LinkExaminer::Target target = examiner->examine(std::string(name));
      directory = target == LinkExaminer::Target::folder;
      entry.UNANSWERED = target == LinkExaminer::Target::unanswered;
    } else if (directory && !dot &&
               (makedev(info.stx_dev_major, info.stx_dev_minor) != m_self->device ||
                ((info.stx_mask & k_statx_mount_id) != 0 && m_self->mount &&
                 info.stx_mnt_id != *m_self->mount) ||
                (info.stx_attributes_mask & info.stx_attributes & k_statx_mount_root) != 0)) {
      // A mount point, a bind mount of this very file system included: what is mounted there is
      // never entered, so it is removed as a link would be.
      entry.LINK = true;
    }
    std::uint8_t attrib = 0;
    if (directory) {
      attrib |= k_attrib_directory;
    } else if (kind == Kind::file) {
      attrib |= k_attrib_archive;
    }
    if (name.front() == '.' && !dot) {
      attrib |= k_attrib_hidden;
    }
    if ((info.stx_mask & STATX_MODE) != 0 && (info.stx_mode & S_IWUSR) == 0) {
      attrib |= k_attrib_read_only;
    }
    // A hidden link that did not answer may lead to a folder: it stays in the list, to be
    // reported.
    if (!directory && !entry.UNANSWERED && (attrib & (k_attrib_hidden | k_attrib_system)) != 0) {
      continue;
    }
    entry.NAME.assign(name);
    // A POSIX name is its own short name only where it is a valid 8.3 name; any other name gets
    // none, so it can never be cut or clipped into "ASSETS", "." or "..".
    if (dot || is_short_name(name)) {
      entry.SHORTNAME = name;
    } else {
      entry.SHORTNAME = std::string_view();
    }
    entry.ATTRIB = attrib & k_attrib_mask;
    entry.SIZE = static_cast<std::int32_t>(static_cast<std::uint32_t>(info.stx_size));
    tm local{};
    const time_t written = static_cast<time_t>(info.stx_mtime.tv_sec);
    if (::localtime_r(&written, &local) != nullptr) {
      entry.DATE = day_number(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
      // Whole seconds, as the Windows listing gives them.
      entry.TIME = time_of_day(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0);
    }
    list.push_back(std::move(entry));
  }
  ::closedir(dir);
  return complete;
}

Start PosixPlatform::spawn(const char* program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  // Detached: a session of its own, nothing of ours to read from or write to, and no other
  // descriptor, so whoever captures our output does not wait for the command too.
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  ::posix_spawnattr_setsigmask(&attributes, &no_mask);
  ::posix_spawnattr_setflags(
      &attributes,
      static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, program, &actions, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    return lacks_resources(error) ? Start::no_resources : Start::failed;
  }
  m_children->unwatch(child);
  return Start::started;
}

}  // namespace

std::unique_ptr<Platform> make_real_platform() {
  return std::make_unique<PosixPlatform>();
}

}  // namespace sweepmark
