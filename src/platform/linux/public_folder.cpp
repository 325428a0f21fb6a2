#include "platform/linux/public_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/entry_time.h"
#include "platform/linux/errors.h"
#include "platform/linux/fd.h"
#include "platform/linux/link_examiner.h"
#include "platform/linux/paths.h"
#include "platform/linux/remover.h"
#include "platform/linux/run_lock.h"
#include "winrules/name_rules.h"

namespace sweepmark {
namespace {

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
  identity.mount = (info.stx_mask & k_statx_mount_id) != 0
                       ? std::optional<std::uint64_t>(info.stx_mnt_id)
                       : mount_id(folder, name, flags | AT_NO_AUTOMOUNT);
  return identity;
}

/// True when `folder` is the root folder of a process this one can see in /proc: a chroot or a
/// container, seen from outside. Only the processes that this one may inspect tell their root,
/// which for root is every process of its PID namespace. The roots are examined without waiting
/// on their file systems.
bool is_a_process_root(const Identity& folder) {
  const Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = proc.get() < 0 ? nullptr : ::fdopendir(::fcntl(proc.get(), F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) {
    return false;
  }
  bool found = false;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    const std::string root = std::string(pid) + "/root";
    const std::optional<Identity> seen = identify(proc.get(), root.c_str(), AT_STATX_DONT_SYNC);
    if (seen && seen->same_file(folder)) {
      found = true;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

/// The public folder through one descriptor, opened once: every listing and removal acts on the
/// folder as it was opened, whatever happens to its path afterwards.
class PosixFolder final : public PublicFolder {
 public:
  PosixFolder(const std::string& path, std::shared_ptr<Children> children, Clock& clock)
      : m_children(std::move(children)),
        m_clock(clock),
        m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    m_error = m_fd.get() >= 0 ? 0 : errno;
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
      if (!m_parent && m_error == 0) {
        m_error = errno;
      }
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
    // The root of any mount namespace, or of a chroot seen from inside it, whichever process's
    // it is: its ".." is itself, on the same mount (a folder mounted on its own subfolder leads to
    // a parent on another).
    if (m_parent && m_parent->same_file(*m_self) &&
        (!m_parent->mount || !m_self->mount || *m_parent->mount == *m_self->mount)) {
      return true;
    }
    // From outside, a chroot's root is an ordinary folder; only the processes that have it as
    // their root tell.
    return is_a_process_root(*m_self);
  }

  bool holds(std::string_view path) const override;

  Outcome list(FolderEntries& list) override;

  std::string resolved_path() const override {
    // The kernel's own name for the open folder.
    if (m_fd.get() < 0) {
      return {};
    }
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(m_fd.get())).c_str(),
                                      path.data(), path.size());
    return length > 0 ? path.substr(0, static_cast<std::size_t>(length)) : std::string();
  }

  Started remove(const Deletion& deletion) override {
    const int folder = fd_of(deletion.place);
    if (folder < 0) {
      return {};
    }
    const pid_t child = start_remover(folder, std::string(deletion.name), deletion.link);
    if (child < 0) {
      const int error = errno;
      return {lacks_resources(error) ? Start::no_resources : Start::failed, 0, system_error(error)};
    }
    return {Start::started, static_cast<Job>(child), {}};
  }

  bool still_there(const Deletion& deletion) override {
    // The entry itself, asking nothing of a file system mounted there (see list). Anything but
    // "no such entry" leaves it unknown, and unknown counts as there.
    struct statx info {};
    return ::statx(fd_of(deletion.place), std::string(deletion.name).c_str(),
                   AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, 0, &info) == 0 ||
           errno != ENOENT;
  }

  std::string removal_error(std::uint32_t exit_code) const override {
    // A remover exits with the first error that left something in place.
    if (exit_code == 0) {
      return {};
    }
    return describe(system_error(static_cast<int>(exit_code)));
  }

  RunLock lock_for_run() override {
    if (!m_self) {
      return RunLock::taken;  // Nothing to guard: the folder could not be opened.
    }
    return m_lock.take(lock_key("folder", m_self->device, m_self->inode));
  }

  Move move_aside(const Deletion& deletion, std::string& reason) override;

  std::string holding_folder() const override { return m_holding; }

  void remove_holding_folder() override {
    // Only where it is empty; what is left in it waits for the next run, which deletes it.
    if (!m_holding.empty()) {
      ::unlinkat(m_fd.get(), m_holding.c_str(), AT_REMOVEDIR);
    }
  }

  NameRules name_rules() const override { return NameRules::posix; }

  StuckExaminers stuck_examiners() const override { return m_stuck; }

 private:
  int fd_of(Place place) const { return place == Place::held ? m_holding_fd.get() : m_fd.get(); }
  bool make_holding_folder(std::string& reason);

  std::shared_ptr<Children> m_children;
  Clock& m_clock;
  Fd m_fd;
  /// Why the folder could not be opened or searched.
  int m_error = 0;
  RunLockFile m_lock;
  std::string m_holding;
  Fd m_holding_fd;
  std::optional<Identity> m_self;
  std::optional<Identity> m_parent;
  StuckExaminers m_stuck;
};

bool PosixFolder::holds(std::string_view path) const {
  if (!m_self) {
    return false;
  }
  const std::string file = posix_path(path);
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : file.substr(0, slash);
  // Up from the folder that holds the file, as the system resolves it, through "..": every
  // folder it lies in, until the root, whose ".." is itself.
  Fd at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::optional<Identity> here =
      at.get() < 0 ? std::nullopt : identify(at.get(), "", AT_EMPTY_PATH);
  while (here) {
    if (here->same_file(*m_self)) {
      return true;
    }
    Fd up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::optional<Identity> above =
        up.get() < 0 ? std::nullopt : identify(up.get(), "", AT_EMPTY_PATH);
    if (!above || above->same_file(*here)) {
      return false;
    }
    at = std::move(up);
    here = above;
  }
  return false;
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

/// Examines an entry itself, never what it leads to, and never waiting for its file system: a
/// mount point's attributes come from what the kernel holds, and an automount point is not
/// mounted. Gives errno, or 0.
int examine_entry(int folder, const char* name, struct statx& info) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
  const unsigned mask =
      STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | k_statx_mount_id;
  return ::statx(folder, name, flags, mask, &info) == 0 ? 0 : errno;
}

/// The entry's kind from the listing, or from the entry itself where the listing does not say.
Kind kind_of_entry(const dirent& found, const struct statx& info) {
  const Kind kind = kind_of_type(found.d_type);
  if (kind != Kind::unknown) {
    return kind;
  }
  return (info.stx_mask & STATX_TYPE) != 0 ? kind_of_mode(info.stx_mode) : Kind::unknown;
}

/// Whether a folder entry is a mount point, a bind mount of the public folder's own file system
/// included: another device, another mount, or the root of a mount.
bool is_mount_point(const struct statx& info, const Identity& public_folder) {
  return makedev(info.stx_dev_major, info.stx_dev_minor) != public_folder.device ||
         ((info.stx_mask & k_statx_mount_id) != 0 && public_folder.mount &&
          info.stx_mnt_id != *public_folder.mount) ||
         (info.stx_attributes_mask & info.stx_attributes & k_statx_mount_root) != 0;
}

/// The attributes a Windows listing would show: a folder, or a file for archiving; hidden for a
/// dot name; read-only where the owner may not write.
std::uint8_t windows_attributes(Kind kind, bool directory, std::string_view name,
                                const struct statx& info) {
  std::uint8_t attrib = 0;
  if (directory) {
    attrib |= k_attrib_directory;
  } else if (kind == Kind::file) {
    attrib |= k_attrib_archive;
  }
  if (name.front() == '.' && !is_dot_name(name)) {
    attrib |= k_attrib_hidden;
  }
  if ((info.stx_mask & STATX_MODE) != 0 && (info.stx_mode & S_IWUSR) == 0) {
    attrib |= k_attrib_read_only;
  }
  return attrib;
}

/// A POSIX name is its own short name only where it is a valid 8.3 name; any other name gets
/// none, so it can never be cut or clipped into "ASSETS", "." or "..".
FixedText<13> short_name_of(std::string_view name) {
  return is_dot_name(name) || is_short_name(name) ? FixedText<13>(name) : FixedText<13>();
}

/// The time the entry was last written, in local time and whole seconds, as a Windows listing
/// gives it.
void set_written(FolderEntry& entry, const struct statx& info) {
  tm local{};
  const auto written = static_cast<time_t>(info.stx_mtime.tv_sec);
  if (::localtime_r(&written, &local) != nullptr) {
    entry.DATE = day_number(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    entry.TIME = time_of_day(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0);
  }
}

Outcome PosixFolder::list(FolderEntries& list) {
  if (m_fd.get() < 0 || !m_parent) {
    return Outcome::failed(system_error(m_error != 0 ? m_error : EACCES));
  }
  DIR* dir = ::fdopendir(::fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (dir == nullptr) {
    return Outcome::failed(system_error(errno));
  }
  // Started at the first link, and kept for the rest of the listing.
  std::unique_ptr<Examiners> examiners;
  std::optional<LinkExaminer> examiner;
  const auto examine_link = [&](std::string_view name) {
    if (!examiner) {
      examiners =
          examiner_processes(m_fd.get(), m_self->device, m_self->inode, *m_children, m_clock);
      examiner.emplace(*examiners, m_clock, stuck_examiners_of(m_self->device, m_self->inode));
    }
    return examiner->examine(std::string(name));
  };
  // The first error that left the listing incomplete.
  int incomplete = 0;
  const auto note = [&incomplete](int error) { incomplete = incomplete != 0 ? incomplete : error; };
  while (true) {
    errno = 0;
    const dirent* found = ::readdir(dir);
    if (found == nullptr) {
      if (errno != 0) {
        note(errno);
      }
      break;
    }
    const std::string_view name = found->d_name;
    struct statx info {};
    if (const int error = examine_entry(m_fd.get(), found->d_name, info); error != 0) {
      if (error != ENOENT) {
        note(error);  // Left alone: what cannot be examined is never removed.
      }
      continue;  // ENOENT: gone since it was listed.
    }
    const Kind kind = kind_of_entry(*found, info);
    if (kind == Kind::unknown) {
      note(EIO);  // The file system tells no kind.
      continue;
    }
    FolderEntry entry;
    bool directory = kind == Kind::folder;
    if (kind == Kind::link) {
      // A link to a folder lists as a folder, as a directory link does on Windows. Only its
      // target needs examining, and that is done where it cannot hold up the run.
      const LinkExaminer::Target target = examine_link(name);
      entry.LINK = true;
      directory = target == LinkExaminer::Target::folder;
      entry.UNANSWERED = target == LinkExaminer::Target::unanswered;
    } else if (directory && !is_dot_name(name) && is_mount_point(info, *m_self)) {
      // What is mounted there is never entered, so it is removed as a link would be.
      entry.LINK = true;
    }
    const std::uint8_t attrib = windows_attributes(kind, directory, name, info);
    // A hidden link that did not answer may lead to a folder: it stays in the list, to be
    // reported.
    if (!directory && !entry.UNANSWERED && (attrib & (k_attrib_hidden | k_attrib_system)) != 0) {
      continue;
    }
    entry.NAME.assign(name);
    entry.SHORTNAME = short_name_of(name);
    entry.ATTRIB = attrib & k_attrib_mask;
    entry.SIZE = static_cast<std::int32_t>(static_cast<std::uint32_t>(info.stx_size));
    set_written(entry, info);
    list.push_back(std::move(entry));
  }
  ::closedir(dir);
  if (examiner) {
    m_stuck = examiner->stuck_before();
    keep_stuck_examiners(m_self->device, m_self->inode, examiner->stuck());
  }
  return incomplete == 0 ? Outcome() : Outcome::failed(system_error(incomplete));
}

}  // namespace

/// The holding folder's name says what it is; a number is added where an earlier run left one.
constexpr std::string_view k_holding_name = "Sweepmark-deleting-";
constexpr int k_most_holding_numbers = 100;

bool PosixFolder::make_holding_folder(std::string& reason) {
  for (int number = 1; number <= k_most_holding_numbers; ++number) {
    const std::string name = std::string(k_holding_name) + std::to_string(number);
    // Only ours: others can neither put anything into it nor take anything out.
    if (::mkdirat(m_fd.get(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      reason = "the holding folder could not be made: " + describe(system_error(errno));
      return false;
    }
    // Opened without following a link, and checked to be what was just made: a folder of ours on
    // the public folder's own mount, so that a rename into it stays within that mount.
    Fd holding(::openat(m_fd.get(), name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    const std::optional<Identity> identity =
        holding.get() < 0 ? std::nullopt : identify(holding.get(), "", AT_EMPTY_PATH);
    struct stat info {};
    if (!identity || identity->device != m_self->device || identity->mount != m_self->mount ||
        ::fstat(holding.get(), &info) != 0 || info.st_uid != ::geteuid()) {
      reason = "the holding folder is not the one just made";
      return false;
    }
    m_holding = name;
    m_holding_fd = std::move(holding);
    return true;
  }
  reason = "every name for a holding folder is taken";
  return false;
}

Move PosixFolder::move_aside(const Deletion& deletion, std::string& reason) {
  if (deletion.place != Place::listed || m_fd.get() < 0 || !m_self) {
    reason = "it cannot be moved";
    return Move::refused;
  }
  if (m_holding.empty() && !make_holding_folder(reason)) {
    return Move::refused;
  }
  // A rename through the two opened folders, never through a path: the entry itself moves, a
  // link as a link; a mount point cannot be moved, and stays. Nothing in the holding folder is
  // ever replaced.
  const std::string name(deletion.name);
  if (::renameat2(m_fd.get(), name.c_str(), m_holding_fd.get(), name.c_str(), RENAME_NOREPLACE) !=
      0) {
    reason = describe(system_error(errno));
    return Move::refused;
  }
  return Move::moved;
}

std::unique_ptr<PublicFolder> open_public_folder(const std::string& path,
                                                 std::shared_ptr<Children> children, Clock& clock) {
  return std::make_unique<PosixFolder>(path, std::move(children), clock);
}

}  // namespace sweepmark
