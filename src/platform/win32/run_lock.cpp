/*
 * Turns a folder's identity into the name of a machine-wide mutex and tries to take it without
 * waiting. The handle is stored only when the mutex is taken, so the destructor releases only a
 * mutex this object owns.
 */
#include "platform/win32/run_lock.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/win32/paths.h"
#include "platform/win32/text.h"

namespace sweepmark {

RunLock RunMutex::take(std::string_view what, const std::string& path) {
  // Named by the folder's identity: volume serial number and file index.
  std::string name = "Global\\Sweepmark-" + std::string(what);
  if (const auto identity = file_identity(path)) {
    // A serial of 0x1A2B with index 0 and 5 gives "-00001A2B-0000000000000005", 26 characters,
    // which fits in 40.
    char text[40];
    (void)std::snprintf(text, sizeof text, "-%08lX-%08lX%08lX",
                        static_cast<unsigned long>(std::get<0>(*identity)),
                        static_cast<unsigned long>(std::get<1>(*identity)),
                        static_cast<unsigned long>(std::get<2>(*identity)));
    name += text;
  } else {
    return RunLock::unavailable;
  }
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, widen(name).c_str());
  if (mutex == nullptr) {
    SetLastError(0);
    return RunLock::unavailable;
  }
  // A zero wait never blocks: a timeout means another process holds the mutex.
  const DWORD result = WaitForSingleObject(mutex, 0);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    m_mutex = mutex;
    return RunLock::taken;
  }
  CloseHandle(mutex);
  SetLastError(0);
  return result == WAIT_TIMEOUT ? RunLock::held_elsewhere : RunLock::unavailable;
}

}  // namespace sweepmark
