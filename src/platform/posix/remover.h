#pragma once

// The POSIX backend's own remover, and the descriptor helpers it shares with the backend.

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace sweepmark {

/// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return m_fd; }
  void reset(int fd = -1) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = fd;
  }
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

/// Closes every descriptor from `first` on, as a child about to work alone does.
void close_from(int first);

/// The ID of the mount that `name` in `folder` is on (flags as for fstatat), or nothing where the
/// kernel cannot tell. Two bind mounts of one file system share a device number but not a mount ID.
std::optional<std::uint64_t> mount_id(int folder, const char* name, int flags);

/// Starts the removal of the entry `name` of the folder open as `folder` in a detached process of
/// its own, never waiting for it. Returns the process's ID, or -1 with errno set when no process
/// could be started. The process does what remove_entry describes. It gets /dev/null as standard
/// input, output and error, keeps no other descriptor of ours but the folder, and runs at nice 10.
pid_t start_remover(int folder, const std::string& name, bool link);

/// Removes the entry `name` of the folder open as `folder`, in the calling process, and returns
/// when it is done. It works only through descriptors: it never follows a link and never enters a
/// folder on another mount, at any depth. With `link` it removes the entry only if it is no
/// folder: a link, never what it leads to, and never a mount point. Without `link` it removes a
/// folder and everything in it that is on the folder's own mount; what another mount holds, and
/// the folders that lead to it, stay. A name that has become a link or a file since it was listed
/// is removed as that link or file. However deep the tree, it holds at most five descriptors of
/// its own at once (two where the descriptor limit leaves no more) and 24 bytes a level; where a
/// folder it climbs back to is no longer the one it came down from (the tree was moved
/// meanwhile), it stops and removes nothing more.
void remove_entry(int folder, const char* name, bool link);

}  // namespace sweepmark
