#pragma once

// The descriptor helpers every part of the Linux backend shares.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

/// Writes `text` whole to `fd`, going on after a signal. False when a write failed.
bool write_all(int fd, std::string_view text);

/// The first `most` bytes of the file open as `fd` (fewer where it is shorter), read from its start
/// whatever the descriptor's offset, going on after a signal; what was read before an error.
std::string read_start(int fd, std::size_t most);

// Older C library headers may not name these statx bits yet.
#ifdef STATX_MNT_ID
inline constexpr unsigned k_statx_mount_id = STATX_MNT_ID;
#else
inline constexpr unsigned k_statx_mount_id = 0x00001000U;
#endif
#ifdef STATX_ATTR_MOUNT_ROOT
inline constexpr std::uint64_t k_statx_mount_root = STATX_ATTR_MOUNT_ROOT;
#else
inline constexpr std::uint64_t k_statx_mount_root = 0x00002000U;
#endif

/// The ID of the mount that `name` in `folder` is on (flags as for statx), or nothing where the
/// kernel cannot tell. Two bind mounts of one file system share a device number but not a mount ID.
/// Kernels before 5.8 have no mount ID in statx; there it is read from a file handle.
std::optional<std::uint64_t> mount_id(int folder, const char* name, int flags);

}  // namespace sweepmark
