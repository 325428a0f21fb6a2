#pragma once

// The locks that keep a second run off a settings file or a public folder that a run is at work
// on.

#include <string>

#include "platform/linux/fd.h"
#include "platform/platform.h"

namespace sweepmark {

/// One run lock: a file named for what it guards in the run folder (see open_run_folder), locked
/// with flock for as long as the object lives. The system drops the lock with the process, however
/// the process ends, so a run that died leaves nothing that blocks the next. The file is removed
/// as the lock is given up.
class RunLockFile {
 public:
  RunLockFile() = default;
  ~RunLockFile();
  RunLockFile(const RunLockFile&) = delete;
  RunLockFile& operator=(const RunLockFile&) = delete;

  /// Takes the lock named `key` (a file name) and holds it.
  RunLock take(const std::string& key);

 private:
  Fd m_folder;
  Fd m_lock;
  std::string m_key;
};

/// The name of the lock that guards the folder `device`/`inode`, for what `what` says.
std::string lock_key(const char* what, unsigned long long device, unsigned long long inode);

}  // namespace sweepmark
