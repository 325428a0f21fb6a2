#include "platform/log_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/linux/fd.h"
#include "platform/linux/ownership.h"
#include "platform/linux/paths.h"
#include "platform/linux/run_folder.h"

namespace sweepmark {
namespace {

// The most links one path may pass through, as the kernel allows.
constexpr int k_most_links = 40;

// A new log's mode, whatever the umask: the runner writes it, the runner's group may read it.
constexpr mode_t k_log_mode = 0640;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Why the file `info` describes cannot be the runner's log; LogRefusal::none when it can be.
LogRefusal judge_log(const struct stat& info, uid_t runner) {
  if (S_ISLNK(info.st_mode)) {
    return LogRefusal::link;
  }
  if (!S_ISREG(info.st_mode)) {
    return LogRefusal::not_a_file;
  }
  if (info.st_nlink != 1) {
    return LogRefusal::hard_link;
  }
  return info.st_uid == runner ? LogRefusal::none : LogRefusal::other_owner;
}

/// A regular file of the runner's, open for appending, with the folder it was opened in.
class PosixAppendFile final : public AppendFile {
 public:
  PosixAppendFile(Fd fd, Fd folder, std::string name, uid_t runner, std::uint64_t size)
      : m_fd(std::move(fd)),
        m_folder(std::move(folder)),
        m_name(std::move(name)),
        m_runner(runner),
        m_size(size) {}

  std::uint64_t size() const override { return m_size; }

  bool append(std::string_view text) override {
    if (!write_all(m_fd.get(), text)) {
      return false;
    }
    m_size += text.size();
    return true;
  }

  bool set_aside() override {
    // The name must still be this very file, and the older log it replaces one of the runner's
    // own: nothing another user could have put there.
    struct stat opened {};
    struct stat named {};
    const bool still_ours = ::fstat(m_fd.get(), &opened) == 0 &&
                            ::fstatat(m_folder.get(), m_name.c_str(), &named,
                                      AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0 &&
                            same_file(opened, named) &&
                            judge_log(named, m_runner) == LogRefusal::none;
    m_fd.reset();
    if (!still_ours) {
      return false;
    }
    const std::string older = m_name + ".1";
    struct stat replaced {};
    if (::fstatat(m_folder.get(), older.c_str(), &replaced,
                  AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0) {
      if (!S_ISREG(replaced.st_mode) || replaced.st_uid != m_runner) {
        return false;
      }
    } else if (errno != ENOENT) {
      return false;
    }
    return ::renameat(m_folder.get(), m_name.c_str(), m_folder.get(), older.c_str()) == 0;
  }

 private:
  Fd m_fd;
  Fd m_folder;
  std::string m_name;
  uid_t m_runner;
  std::uint64_t m_size;
};

/// The folder that holds a log, opened, and the log's name in it.
struct LogPlace {
  Fd folder;
  std::string name;
  LogRefusal refusal = LogRefusal::none;
};

/// The parts of a path between its slashes, last first, so that the next one is at the back.
void push_parts(std::vector<std::string>& parts, const std::string& path) {
  std::size_t end = path.size();
  while (true) {
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (begin < end) {
      parts.push_back(path.substr(begin, end - begin));
    }
    if (slash == std::string::npos || slash == 0) {
      return;
    }
    end = slash;
  }
}

/// Opens the folder that holds the log `path` one name at a time, from the root or the current
/// directory, so that no name on the way can have been put there by another user: every name is
/// looked up in a folder that only the runner and root can change, or in a sticky one where the
/// name is the runner's or root's. A link is followed only when it lies in such a folder (it was
/// made by the runner or root); the log's own name is never followed. The folder the log lies in
/// must be such a folder too.
LogPlace find_log_folder(const std::string& path, uid_t runner) {
  LogPlace place;
  const std::size_t slash = path.rfind('/');
  place.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (place.name.empty() || place.name == "." || place.name == "..") {
    place.refusal = LogRefusal::not_a_file;
    return place;
  }
  constexpr int k_folder = O_PATH | O_DIRECTORY | O_CLOEXEC;
  std::vector<std::string> parts;
  if (slash != std::string::npos) {
    push_parts(parts, path.substr(0, slash));
  }
  Fd at(::open(path.starts_with('/') ? "/" : ".", k_folder));
  int links = 0;
  while (at.get() >= 0 && !parts.empty()) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    if (part == ".") {
      continue;
    }
    if (part == "..") {
      at = Fd(::openat(at.get(), "..", k_folder));
      continue;
    }
    struct stat folder {};
    struct stat entry {};
    Fd next(::openat(at.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0 || ::fstat(at.get(), &folder) != 0 || ::fstat(next.get(), &entry) != 0) {
      place.refusal = LogRefusal::unavailable;
      return place;
    }
    if (!placed_by_runner(folder_access(folder, runner), entry, runner)) {
      place.refusal = LogRefusal::open_folder;
      return place;
    }
    if (S_ISLNK(entry.st_mode)) {
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(next.get(), "", target, sizeof target);
      if (++links > k_most_links || length <= 0 ||
          static_cast<std::size_t>(length) >= sizeof target) {
        place.refusal = LogRefusal::link;
        return place;
      }
      const std::string text(target, static_cast<std::size_t>(length));
      push_parts(parts, text);
      if (text.starts_with('/')) {
        at = Fd(::open("/", k_folder));
      }
      continue;
    }
    if (!S_ISDIR(entry.st_mode)) {
      place.refusal = LogRefusal::unavailable;
      return place;
    }
    at = std::move(next);
  }
  struct stat folder {};
  if (at.get() < 0 || ::fstat(at.get(), &folder) != 0) {
    place.refusal = LogRefusal::unavailable;
  } else if (folder_access(folder, runner) == FolderAccess::open) {
    place.refusal = LogRefusal::open_folder;
  } else {
    place.folder = std::move(at);
  }
  return place;
}

}  // namespace

LogOpening open_append_file(std::string_view path) {
  const uid_t runner = ::geteuid();
  LogPlace place = find_log_folder(posix_path(path), runner);
  if (place.refusal != LogRefusal::none) {
    return {nullptr, place.refusal};
  }
  const int folder = place.folder.get();
  const char* name = place.name.c_str();
  // Twice at most: a file made or removed by the runner between the look and the open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
      if (errno != ENOENT) {
        return {nullptr, LogRefusal::unavailable};
      }
      Fd fd(::openat(folder, name,
                     O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                     k_log_mode));
      if (fd.get() < 0) {
        if (errno == EEXIST) {
          continue;
        }
        return {nullptr, LogRefusal::unavailable};
      }
      // The umask only takes bits away: under umask 077 it would be 0600, which is no harm, but
      // the mode is the log's own.
      (void)::fchmod(fd.get(), k_log_mode);
      return {std::make_unique<PosixAppendFile>(std::move(fd), std::move(place.folder),
                                                std::move(place.name), runner, 0),
              LogRefusal::none};
    }
    // Judged before it is opened: a FIFO or a device is never opened at all.
    if (const LogRefusal refusal = judge_log(info, runner); refusal != LogRefusal::none) {
      return {nullptr, refusal};
    }
    Fd fd(::openat(folder, name,
                   O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
      if (errno == ENOENT || errno == ELOOP) {
        continue;
      }
      return {nullptr, LogRefusal::unavailable};
    }
    if (!same_file(info, opened)) {
      continue;
    }
    if (const LogRefusal refusal = judge_log(opened, runner); refusal != LogRefusal::none) {
      return {nullptr, refusal};
    }
    return {std::make_unique<PosixAppendFile>(std::move(fd), std::move(place.folder),
                                              std::move(place.name), runner,
                                              static_cast<std::uint64_t>(opened.st_size)),
            LogRefusal::none};
  }
  return {nullptr, LogRefusal::unavailable};
}

namespace {

// What one working folder's notes may hold at most; more is cut.
constexpr std::size_t k_most_note_bytes = std::size_t{64} * 1024;

/// The name of the notes of the current working folder in the run folder, by the folder's device
/// and inode (the settings file and the task that runs in that folder are one installation), and
/// its birth time where the file system keeps one, so that a folder made later with the inode of
/// a removed one is a folder of its own.
std::string notes_name() {
  struct statx here {};
  if (::statx(AT_FDCWD, ".", 0, STATX_INO | STATX_BTIME, &here) != 0 ||
      (here.stx_mask & STATX_INO) == 0) {
    return {};
  }
  std::string name = "notes-" + std::to_string(here.stx_dev_major) + "." +
                     std::to_string(here.stx_dev_minor) + "-" + std::to_string(here.stx_ino);
  if ((here.stx_mask & STATX_BTIME) != 0) {
    name +=
        "-" + std::to_string(here.stx_btime.tv_sec) + "." + std::to_string(here.stx_btime.tv_nsec);
  }
  return name;
}

}  // namespace

std::string read_notes() {
  const Fd run(open_run_folder());
  const std::string name = notes_name();
  if (run.get() < 0 || name.empty()) {
    return {};
  }
  const Fd fd(::openat(run.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return {};
  }
  return read_start(fd.get(), k_most_note_bytes);
}

void write_notes(std::string_view lines) {
  const Fd run(open_run_folder());
  const std::string name = notes_name();
  if (run.get() < 0 || name.empty()) {
    return;
  }
  if (lines.empty()) {
    (void)::unlinkat(run.get(), name.c_str(), 0);
    return;
  }
  // Whole or not at all: a new file takes the name.
  const std::string temporary = "." + name + "." + std::to_string(::getpid());
  Fd fd(::openat(run.get(), temporary.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  const bool written = fd.get() >= 0 && write_all(fd.get(), lines.substr(0, k_most_note_bytes));
  fd.reset();
  if (!written || ::renameat(run.get(), temporary.c_str(), run.get(), name.c_str()) != 0) {
    (void)::unlinkat(run.get(), temporary.c_str(), 0);
  }
}

}  // namespace sweepmark
