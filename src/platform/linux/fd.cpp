/*
 * Raw descriptor helpers: closing descriptors from one number up, writing text whole, reading a
 * file's start without moving its offset, and finding a mount ID by statx or a file handle.
 */
#include "platform/linux/fd.h"

#include <fcntl.h>

#include <cerrno>

#include <sys/stat.h>
#include <sys/syscall.h>

namespace sweepmark {

void close_from(int first) {
#ifdef SYS_close_range
  // Closes every descriptor from first up in one call; any failure falls back to the loop below.
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) {
    return;
  }
#endif
  const long most = ::sysconf(_SC_OPEN_MAX);
  // With no limit known, sysconf gives -1 and 1024 bounds the loop.
  for (long fd = first; fd < (most > 0 ? most : 1024); ++fd) {
    ::close(static_cast<int>(fd));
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
    // A short write goes on from where it stopped: of 10 bytes with 4 put, the last 6 are written
    // next.
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::string read_start(int fd, std::size_t most) {
  std::string text(most, '\0');
  std::size_t held = 0;
  while (held < text.size()) {
    // Reading at offset held leaves the descriptor's own offset untouched.
    const ssize_t got =
        ::pread(fd, text.data() + held, text.size() - held, static_cast<off_t>(held));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    held += static_cast<std::size_t>(got);
  }
  text.resize(held);
  return text;
}

std::optional<std::uint64_t> mount_id(int folder, const char* name, int flags) {
  struct statx info {};
  if (::statx(folder, name, flags, k_statx_mount_id, &info) == 0 &&
      (info.stx_mask & k_statx_mount_id) != 0) {
    return info.stx_mnt_id;
  }
  // Kernels before 5.8: file handles carry the mount ID too, where the file system has handles.
  union {
    file_handle handle;
    char bytes[sizeof(file_handle) + MAX_HANDLE_SZ];
  } buffer{};
  buffer.handle.handle_bytes = MAX_HANDLE_SZ;
  int mount = 0;
  if (::name_to_handle_at(folder, name, &buffer.handle, &mount, flags & AT_EMPTY_PATH) == 0) {
    return static_cast<std::uint64_t>(mount);
  }
  return std::nullopt;
}

}  // namespace sweepmark
