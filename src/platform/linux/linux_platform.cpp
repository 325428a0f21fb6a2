// The Linux backend: the program's operations on Linux, with the observable rules of the Windows
// functions they stand in for. Each concern has a file of its own: the settings file
// (settings_file), the processes (children), the public folder (public_folder) with its link
// examiner and remover, and the log's file (log_file).

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/linux/children.h"
#include "platform/linux/fd.h"
#include "platform/linux/log_file.h"
#include "platform/linux/paths.h"
#include "platform/linux/public_folder.h"
#include "platform/linux/settings_file.h"
#include "platform/platform.h"
#include "winrules/command_line.h"

namespace sweepmark {
namespace {

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() = default;

  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  std::string read_setting(std::string_view section, std::string_view key,
                           std::string_view fallback, std::string_view file) override {
    return m_settings.read(section, key, fallback, file);
  }

  bool write_setting(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view file) override {
    return m_settings.write(section, key, value, file);
  }

  SettingsCheck check_settings_file(std::string_view file) override {
    return m_settings.check(file);
  }

  LogOpening open_append(std::string_view path) override { return open_append_file(path); }

  bool is_settings_file(std::string_view path, std::string_view settings_file) override {
    // A name that differs from the settings file's only in letter case addresses it, as on
    // Windows; so does a link to it, or a second hard link.
    struct stat log {};
    struct stat settings {};
    if (::stat(m_settings.resolve(settings_file).path.c_str(), &settings) != 0) {
      return false;
    }
    const auto same = [&](const std::string& name) {
      return ::stat(name.c_str(), &log) == 0 && log.st_dev == settings.st_dev &&
             log.st_ino == settings.st_ino;
    };
    return same(posix_path(path)) || same(m_settings.resolve(path).path);
  }

  std::string earlier_notes() override { return read_notes(); }

  void leave_notes(std::string_view lines) override { write_notes(lines); }

  LocalTime local_time() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // localtime_r takes a lock and writes the time zone's globals, and after every fork each page
    // written again costs a copy; the date and time of day change once a second, so they are
    // worked out once a second.
    if (!m_local_second || *m_local_second != now.tv_sec) {
      tm local{};
      if (::localtime_r(&now.tv_sec, &local) == nullptr) {
        return {};
      }
      m_local = {local.tm_year + 1900,
                 local.tm_mon + 1,
                 local.tm_mday,
                 local.tm_hour,
                 local.tm_min,
                 local.tm_sec,
                 0};
      m_local_second = now.tv_sec;
    }
    LocalTime time = m_local;
    time.millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
    return time;
  }

  bool path_present(std::string_view path) override {
    struct stat info {};
    return ::stat(posix_path(path).c_str(), &info) == 0;
  }

  void set_default_icon(std::string_view file) override {
    // There is no window to give an icon; what remains is the attempt to open the file, which
    // must not wait on a FIFO.
    Fd fd(::open(posix_path(file).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  }

  std::unique_ptr<PublicFolder> open_folder(std::string_view path) override {
    return open_public_folder(posix_path(path), m_children);
  }

  Start launch(const LaunchText& command) override {
    if (command.program.empty()) {
      return Start::failed;
    }
    // The argument string is split as the C runtime of a Windows program would split it.
    std::vector<std::string> arguments = split_windows_arguments(command.arguments);
    arguments.insert(arguments.begin(), std::string(command.program));
    return spawn_detached(arguments.front().c_str(), arguments, *m_children);
  }

  Ticks clock() override { return monotonic_now(); }

  void sleep_for(Ticks duration) override {
    // Children that end meanwhile are reaped as they end, not left as zombies until we exit.
    const Ticks deadline = monotonic_now() + duration;
    for (Ticks left = duration; left > Ticks{0}; left = deadline - monotonic_now()) {
      m_children->pause(left);
      m_children->reap_unwatched();
    }
  }

 private:
  SettingsFiles m_settings;
  std::shared_ptr<Children> m_children = std::make_shared<Children>();
  std::optional<time_t> m_local_second;
  LocalTime m_local;
};

}  // namespace

std::unique_ptr<Platform> make_real_platform() {
  return std::make_unique<PosixPlatform>();
}

}  // namespace sweepmark
