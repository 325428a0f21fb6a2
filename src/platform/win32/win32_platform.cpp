// The Win32 backend: the program's operations through the single-byte (ANSI) functions of the
// Windows API: the settings file and the launches speak the system's ANSI code page, so a stored
// settings file and every path in it read as they were written. The listing alone reads the wide
// names, so that a name the ANSI code page cannot carry is never replaced by a best-fit rendering;
// such a name is deleted through the wide functions.
//
// Each concern has a file of its own: the text conversions (text) and the system's errors
// (errors), paths and the identity of what they lead to (paths), the processes (processes), the
// run locks (run_lock), the service query (service_query), the public folder (public_folder), and
// the log's file and notes (log_file) with the ownership rule it keeps to (ownership). This file
// assembles the Platform from them, and reads and writes the settings through the profile
// functions.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/log_file.h"
#include "platform/platform.h"
#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/processes.h"
#include "platform/win32/public_folder.h"
#include "platform/win32/run_lock.h"
#include "platform/win32/service_query.h"
#include "winrules/system_values.h"

namespace sweepmark {
namespace {

// The buffer of a settings read: a value of at most 1023 characters and the closing NUL.
constexpr DWORD k_profile_buffer = 1024;

class Win32Platform final : public Platform {
 public:
  Win32Platform() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    m_frequency = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  }

  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  std::string read_setting(std::string_view section, std::string_view key,
                           std::string_view fallback, std::string_view file) override {
    // One buffer holds the default going in and the value coming out: where the key is missing,
    // the profile function leaves the default in place.
    char buffer[k_profile_buffer] = {};
    const std::size_t kept = std::min<std::size_t>(fallback.size(), k_profile_buffer - 1);
    std::copy_n(fallback.begin(), kept, buffer);
    const std::string section_z(section);
    const std::string key_z(key);
    const std::string file_z(file);
    GetPrivateProfileStringA(section_z.c_str(), key_z.c_str(), buffer, buffer, k_profile_buffer,
                             file_z.c_str());
    buffer[k_profile_buffer - 1] = '\0';
    return std::string(buffer);
  }

  Outcome write_setting(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view file) override {
    const std::string section_z(section);
    const std::string key_z(key);
    const std::string value_z(value);
    const std::string file_z(file);
    if (!WritePrivateProfileStringA(section_z.c_str(), key_z.c_str(), value_z.c_str(),
                                    file_z.c_str())) {
      return Outcome::failed(system_error(GetLastError()));
    }
    return {};
  }

  bool path_present(std::string_view path) override {
    std::string tested(path);
    if (!AreFileApisANSI()) {
      // The file functions read OEM text here; the path, like all our text, is ANSI.
      std::string oem(tested.size() + 1, '\0');
      CharToOemA(tested.c_str(), oem.data());
      oem.resize(oem.find('\0'));
      tested = std::move(oem);
    }
    const DWORD attributes = GetFileAttributesA(tested.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_OFFLINE) != 0) {
      // Absent is an ordinary answer; it leaves no error behind for whoever asks next.
      SetLastError(0);
      return false;
    }
    return true;
  }

  void set_default_icon(std::string_view file) override {
    if (m_icon != nullptr) {
      DestroyIcon(m_icon);
      m_icon = nullptr;
    }
    const std::string file_z(file);
    m_icon = static_cast<HICON>(LoadImageA(nullptr, file_z.c_str(), IMAGE_ICON, 0, 0,
                                           LR_LOADFROMFILE | LR_DEFAULTSIZE | LR_SHARED));
  }

  std::unique_ptr<PublicFolder> open_folder(std::string_view path) override {
    return open_public_folder(path, m_processes);
  }

  LogOpening open_append(std::string_view path) override { return open_append_file(path); }

  bool is_settings_file(std::string_view path, std::string_view settings_file) override {
    // By identity, so that every spelling of the name, a link and a second hard link count.
    const auto log = file_identity(std::string(path));
    return log && log == file_identity(std::string(settings_file));
  }

  std::string earlier_notes() override { return read_notes(); }

  void leave_notes(std::string_view lines) override { write_notes(lines); }

  LocalTime local_time() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear,   now.wMonth,  now.wDay,         now.wHour,
            now.wMinute, now.wSecond, now.wMilliseconds};
  }

  Started launch(const LaunchText& command) override {
    const StartedProcess started = start_process(command, CP_ACP);
    if (started.start != Start::started) {
      return {started.start, 0, system_error(started.error)};
    }
    return {Start::started, m_processes->add(started.process), {}};
  }

  std::uint32_t process_id() override { return GetCurrentProcessId(); }

  std::string current_folder() override {
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    std::string folder(needed, '\0');
    const DWORD length = GetCurrentDirectoryA(needed, folder.data());
    SetLastError(0);
    folder.resize(length < needed ? length : 0);
    return folder;
  }

  std::optional<Ended> wait_any(std::span<const Job> jobs, Ticks timeout) override {
    return m_processes->wait_any(jobs, timeout);
  }

  void release(Job job) override { m_processes->forget(job); }

  ServiceStatus query_service(std::string_view name) override { return query_service_status(name); }

  RunLock lock_settings() override {
    // The settings file is always ".\Sweepmark.ini": its folder, however it is reached, is what
    // two runs must not share.
    return m_settings_lock.take("settings", ".");
  }

  Ticks clock() override {
    // The performance counter never goes back and ignores the local clock, unlike GetLocalTime,
    // so the restart wait neither stalls at midnight nor shrinks when the clock is set.
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return counter_ticks(count.QuadPart, m_frequency);
  }

  void sleep_for(Ticks duration) override { Sleep(wait_milliseconds(duration)); }

 private:
  LONGLONG m_frequency = 1;
  HICON m_icon = nullptr;
  std::shared_ptr<ProcessTable> m_processes = std::make_shared<ProcessTable>();
  RunMutex m_settings_lock;
};

}  // namespace

std::unique_ptr<Platform> make_real_platform() {
  return std::make_unique<Win32Platform>();
}

}  // namespace sweepmark
