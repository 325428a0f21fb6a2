#include "platform/linux/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <sys/file.h>
#include <sys/stat.h>

#include "platform/linux/run_folder.h"

namespace sweepmark {

std::string lock_key(const char* what, unsigned long long device, unsigned long long inode) {
  return std::string(what) + "-" + std::to_string(device) + "-" + std::to_string(inode) + ".lock";
}

RunLock RunLockFile::take(const std::string& key) {
  m_folder = open_run_folder();
  if (m_folder.get() < 0) {
    return RunLock::unavailable;
  }
  // A run that ends removes the file as it gives the lock up: a lock taken on a file no longer
  // under that name guards nothing, so it is taken again on the new one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    Fd lock(::openat(m_folder.get(), key.c_str(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    struct stat held {};
    if (lock.get() < 0 || ::fstat(lock.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
        held.st_uid != ::geteuid()) {
      return RunLock::unavailable;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? RunLock::held_elsewhere : RunLock::unavailable;
    }
    struct stat named {};
    if (::fstatat(m_folder.get(), key.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      m_lock = std::move(lock);
      m_key = key;
      return RunLock::taken;
    }
  }
  return RunLock::unavailable;
}

RunLockFile::~RunLockFile() {
  if (m_lock.get() >= 0) {
    // Removed while still locked, so that no other run can have taken it meanwhile.
    ::unlinkat(m_folder.get(), m_key.c_str(), 0);
  }
}

}  // namespace sweepmark
