#include "platform/linux/remover.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/children.h"
#include "platform/linux/fd.h"

namespace sweepmark {
namespace {

/// What a removal stays inside: the mount of the public folder.
struct Bounds {
  dev_t device;
  std::optional<std::uint64_t> mount;
};

enum class OpenResult { opened, other_mount, not_a_folder, failed };

/// Opens the subfolder `name` of `parent` without following a link and without leaving the mount;
/// `info` then describes it. After `failed`, errno says why.
OpenResult open_subfolder(int parent, const char* name, const Bounds& bounds, Fd& opened,
                          struct stat& info) {
  constexpr int k_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
#if defined(SYS_openat2) && defined(RESOLVE_NO_XDEV)
  // Where the kernel has it, the kernel itself refuses a step onto another mount.
  static bool s_openat2 = true;
  if (s_openat2) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(k_flags);
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, parent, name, &how, sizeof how);
    if (fd >= 0) {
      opened.reset(static_cast<int>(fd));
    } else if (errno == EXDEV) {
      return OpenResult::other_mount;
    } else if (errno == ENOTDIR || errno == ELOOP) {
      return OpenResult::not_a_folder;
    } else if (errno == ENOSYS || errno == EPERM) {
      // No openat2 here (or a filter forbids it): checked by hand below from now on.
      s_openat2 = false;
    } else {
      return OpenResult::failed;
    }
  }
  if (!s_openat2)
#endif
  {
    opened.reset(::openat(parent, name, k_flags));
    if (opened.get() < 0) {
      return errno == ENOTDIR || errno == ELOOP ? OpenResult::not_a_folder : OpenResult::failed;
    }
  }
  // Checked after every opening, openat2 or not: a device of its own, or a mount of its own on
  // the same device (a bind mount), is another mount.
  if (::fstat(opened.get(), &info) != 0 || info.st_dev != bounds.device ||
      (bounds.mount && mount_id(opened.get(), "", AT_EMPTY_PATH) != bounds.mount)) {
    opened.reset();
    return OpenResult::other_mount;
  }
  return OpenResult::opened;
}

/// True when `name` in `folder` is, right now, the folder `inode` on `device`.
bool is_folder(int folder, const char* name, dev_t device, ino_t inode) {
  struct stat info {};
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
         info.st_dev == device && info.st_ino == inode;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/// Removes one subfolder with everything in it on its mount, by an iterative walk whose
/// descriptors and memory stay bounded however deep the tree goes.
///
/// The walk keeps, for each folder from the subfolder down to the one it reads, only that
/// folder's inode and the place in its parent's listing where its entry was read (24 bytes a
/// level). The listings of the deepest few folders stay open; above them a folder's listing is
/// closed on the way down and opened again on the way up, through ".." of its child: the walk
/// goes on only if that is still the folder it left (device and inode), so a tree moved away
/// meanwhile never leads it anywhere else. There it finds the child's entry again where it read
/// it, or by reading the folder from its start where the file system numbers its entries by their
/// place and the removals moved them, and removes the child.
///
/// A folder that is not empty after its contents were removed is read once more from its start,
/// unless something in it was left on purpose (a mount, a file that could not go): what that
/// catches is what appeared meanwhile, or what a reading that was moved past it missed. So every
/// folder is read at most twice each time it is entered, and the walk ends on any tree.
class TreeRemoval {
 public:
  TreeRemoval(int top, const char* name, const Bounds& bounds)
      : m_top(top), m_name(name), m_bounds(bounds) {
    for (std::string& entry : m_entries) {
      entry.reserve(NAME_MAX + 1);
    }
    m_leaving.reserve(NAME_MAX + 1);
  }
  TreeRemoval(const TreeRemoval&) = delete;
  TreeRemoval& operator=(const TreeRemoval&) = delete;
  ~TreeRemoval() {
    for (DIR* stream : m_streams) {
      if (stream != nullptr) {
        ::closedir(stream);
      }
    }
  }

  void run() {
    enter(m_top, m_name, 0, {}, false);
    while (!m_levels.empty()) {
      DIR* const stream = stream_of(depth());
      // Taken before the entry is read, the place reads that same entry again.
      const long place = ::telldir(stream);
      const dirent* const found = ::readdir(stream);
      if (found == nullptr) {
        if (!leave()) {
          return;
        }
        continue;
      }
      const char* const name = found->d_name;
      if (is_dot_or_dot_dot(name)) {
        continue;
      }
      bool directory = found->d_type == DT_DIR;
      if (found->d_type == DT_UNKNOWN) {
        struct stat info {};
        directory = ::fstatat(::dirfd(stream), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode);
      }
      if (directory) {
        enter(::dirfd(stream), name, place, {}, false);
      } else if (::unlinkat(::dirfd(stream), name, 0) != 0 && errno != ENOENT) {
        // A file or a link: unlinking never touches what a link leads to.
        mark_left(errno);
      }
    }
  }

  /// The first error that left something in place, or 0.
  int first_error() const { return m_first_error; }

 private:
  /// One folder on the way from the subfolder down to the folder being read.
  struct Level {
    ino_t inode;
    /// Where its entry was read in its parent's listing.
    long place;
    bool second_reading;
    /// Something in it was left on purpose, so reading it again would not empty it.
    bool left;
  };

  /// How many of the deepest folders keep their listing open: trees this deep are walked without
  /// opening any folder twice.
  static constexpr std::size_t k_open_levels = 4;

  std::size_t depth() const { return m_levels.size() - 1; }
  DIR*& stream_of(std::size_t depth) { return m_streams[depth % k_open_levels]; }

  void mark_left(int error) {
    if (m_first_error == 0) {
      m_first_error = error;
    }
    if (!m_levels.empty()) {
      m_levels.back().left = true;
    }
  }

  /// Closes the listing of the highest folder still open, other than the one being read.
  bool close_highest() {
    if (m_open < 2) {
      return false;
    }
    DIR*& highest = stream_of(depth() + 1 - m_open);
    ::closedir(highest);
    highest = nullptr;
    --m_open;
    return true;
  }

  /// Goes down into the folder `name` of `parent` (the folder being read, or the public folder),
  /// whose entry was read at `place`; `expected` is the inode it must have, where it is known.
  void enter(int parent, const char* name, long place, std::optional<ino_t> expected,
             bool second_reading) {
    Fd opened;
    struct stat info {};
    OpenResult result = open_subfolder(parent, name, m_bounds, opened, info);
    while (result == OpenResult::failed && (errno == EMFILE || errno == ENFILE) &&
           close_highest()) {
      result = open_subfolder(parent, name, m_bounds, opened, info);
    }
    switch (result) {
      case OpenResult::opened:
        break;
      case OpenResult::not_a_folder:
        // Replaced by a link or a file since it was read: that is what goes.
        if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) {
          mark_left(errno);
        }
        return;
      case OpenResult::failed:
        if (errno != ENOENT) {
          mark_left(errno);
        }
        return;
      case OpenResult::other_mount:
        mark_left(EXDEV);
        return;
    }
    const bool moved = expected && info.st_ino != *expected;
    DIR* const stream = moved ? nullptr : ::fdopendir(opened.get());
    if (stream == nullptr) {
      mark_left(moved ? ESTALE : errno);
      return;
    }
    opened.release();
    if (!m_levels.empty()) {
      // A copy: the listing's own buffer holds the name only until that listing reads on.
      m_entries[depth() % k_open_levels].assign(name);
    }
    const std::size_t level = m_levels.size();
    if (m_open == k_open_levels) {
      close_highest();
    }
    stream_of(level) = stream;
    ++m_open;
    m_levels.push_back(Level{info.st_ino, place, second_reading, false});
  }

  /// Goes up from the folder just read to its parent and removes it there; false when the walk
  /// must stop.
  bool leave() {
    const Level done = m_levels.back();
    const std::size_t level = depth();
    int parent = m_top;
    const char* name = m_name;
    if (level > 0) {
      DIR*& above = stream_of(level - 1);
      const char* found = nullptr;
      if (m_open < 2) {
        above = reopen_parent(level);
        if (above == nullptr) {
          mark_left(ESTALE);  // Moved meanwhile: the walk stops here.
          return false;
        }
        ++m_open;
        found = find_entry(above, done);
      } else {
        found = m_entries[(level - 1) % k_open_levels].c_str();
      }
      // Held apart from the buffers a second reading below writes to.
      name = found == nullptr ? nullptr : m_leaving.assign(found).c_str();
      parent = ::dirfd(above);
    }
    DIR*& stream = stream_of(level);
    ::closedir(stream);
    stream = nullptr;
    --m_open;
    m_levels.pop_back();
    if (name == nullptr || ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
      return true;
    }
    if ((errno == ENOTEMPTY || errno == EEXIST) && !done.second_reading && !done.left) {
      enter(parent, name, done.place, done.inode, true);
    } else {
      mark_left(errno);
    }
    return true;
  }

  /// Opens the listing of the parent of the folder at `level` through its "..": nothing when
  /// that is no longer the folder the walk came down from.
  DIR* reopen_parent(std::size_t level) {
    Fd opened(::openat(::dirfd(stream_of(level)), "..",
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (opened.get() < 0 || ::fstat(opened.get(), &info) != 0 || info.st_dev != m_bounds.device ||
        info.st_ino != m_levels[level - 1].inode) {
      return nullptr;
    }
    DIR* const stream = ::fdopendir(opened.get());
    if (stream != nullptr) {
      opened.release();
    }
    return stream;
  }

  /// Finds the entry of the folder `child` in the reopened listing `stream` and leaves the
  /// listing just past it. Where the entry is not there at all, the listing goes on from the
  /// place it was read at and nothing is returned.
  const char* find_entry(DIR* stream, const Level& child) const {
    ::seekdir(stream, child.place);
    const dirent* found = ::readdir(stream);
    if (found != nullptr &&
        is_folder(::dirfd(stream), found->d_name, m_bounds.device, child.inode)) {
      return found->d_name;
    }
    // The places have moved: the entries read before it have gone, so the start is near.
    ::rewinddir(stream);
    while ((found = ::readdir(stream)) != nullptr) {
      if ((found->d_type == DT_DIR || found->d_type == DT_UNKNOWN) &&
          !is_dot_or_dot_dot(found->d_name) &&
          is_folder(::dirfd(stream), found->d_name, m_bounds.device, child.inode)) {
        return found->d_name;
      }
    }
    ::seekdir(stream, child.place);
    return nullptr;
  }

  const int m_top;
  const char* const m_name;
  const Bounds m_bounds;
  std::vector<Level> m_levels;
  /// The open listings of the deepest folders, the one of level n at [n % k_open_levels].
  std::array<DIR*, k_open_levels> m_streams{};
  /// For each open listing but the deepest, the name of the entry it read last: the folder below
  /// it. Each has room for the longest name from the start, so the walk allocates nothing more.
  std::array<std::string, k_open_levels> m_entries{};
  /// The name of the folder being left.
  std::string m_leaving;
  /// How many of the deepest levels have their listing open.
  std::size_t m_open = 0;
  int m_first_error = 0;
};

}  // namespace

int remove_entry(int folder, const char* name, bool link) {
  if (link) {
    // Unlinking cannot remove a folder, so a link that has become a folder, or a mount point
    // (which lists as a link), stays.
    return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  struct stat info {};
  if (::fstat(folder, &info) != 0) {
    return errno;
  }
  TreeRemoval removal(folder, name, Bounds{info.st_dev, mount_id(folder, "", AT_EMPTY_PATH)});
  removal.run();
  return removal.first_error();
}

pid_t start_remover(int folder, const std::string& name, bool link) {
  // The child runs no other program, so it needs no path to one and nothing can stand in for it.
  // It keeps the folder alone, in a session of its own.
  return start_child(ChildSetup{{folder, -1}, -1, true}, [&name, link] {
    constexpr int k_folder = STDERR_FILENO + 1;
    // Below the program in priority, so that thousands of removers at work do not slow the
    // program that is still starting the rest of them; at the program's own priority it only
    // takes longer.
    errno = 0;
    if (::nice(10) == -1 && errno != 0) {
      errno = 0;
    }
    // The exit code says why something was left: the first error, which fits the eight bits.
    return remove_entry(k_folder, name.c_str(), link) & 0xFF;
  });
}

}  // namespace sweepmark
