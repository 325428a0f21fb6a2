#include "platform/linux/run_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace sweepmark {
namespace {

constexpr int k_folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// True when only `user` (or root) can change what the folder open as `fd` holds.
bool only_writable_by(int fd, uid_t user) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
         (info.st_uid == user || info.st_uid == 0) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/// True when no one but `user` and root can replace the entries of the folder open as `fd`:
/// writable only by them, or sticky (as /tmp is), where others can only add entries of their own.
bool entries_kept_for(int fd, uid_t user) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
         (info.st_uid == user || info.st_uid == 0) &&
         ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

/// Opens (creating it where missing) the folder `name` in `parent`, if it is the user's own.
Fd open_own_folder(const char* parent, const std::string& name, uid_t user) {
  const Fd above(::open(parent, k_folder_flags));
  if (above.get() < 0 || !entries_kept_for(above.get(), user)) {
    return Fd();
  }
  if (::mkdirat(above.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fd();
  }
  Fd folder(::openat(above.get(), name.c_str(), k_folder_flags));
  struct stat info {};
  if (folder.get() < 0 || !only_writable_by(folder.get(), user) ||
      ::fstat(folder.get(), &info) != 0 || info.st_uid != user) {
    return Fd();
  }
  return folder;
}

}  // namespace

Fd open_run_folder() {
  const uid_t user = ::geteuid();
  const char* runtime = user == 0 ? "/run" : std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    Fd folder = open_own_folder(runtime, "sweepmark", user);
    if (folder.get() >= 0) {
      return folder;
    }
  }
  return open_own_folder("/tmp", "sweepmark-" + std::to_string(user), user);
}

}  // namespace sweepmark
