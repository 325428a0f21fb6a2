#pragma once

// The locks that keep a second run off a settings file or a public folder that a run is at work
// on.

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sweepmark {

/// A named mutex held for the rest of the program. The system frees it with the process, however
/// the process ends, and hands it to the next one that asks (as abandoned, which counts as free).
class RunMutex {
 public:
  RunMutex() = default;
  ~RunMutex() {
    if (m_mutex != nullptr) {
      ReleaseMutex(m_mutex);
      CloseHandle(m_mutex);
    }
  }
  RunMutex(const RunMutex&) = delete;
  RunMutex& operator=(const RunMutex&) = delete;

  /// Takes the run lock of what `path` names (a folder), by its identity: every spelling of a
  /// path to it, links and junctions included, gives the same lock.
  RunLock take(std::string_view what, const std::string& path);

 private:
  HANDLE m_mutex = nullptr;
};

}  // namespace sweepmark
