// The Linux backend: the program's operations on Linux, with the observable rules of the Windows
// functions they stand in for. Each concern has a file of its own: the settings file
// (settings_file), the processes (children), the public folder (public_folder) with its link
// examiner and remover, and the log's file (log_file).

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/linux/children.h"
#include "platform/linux/errors.h"
#include "platform/linux/fd.h"
#include "platform/linux/paths.h"
#include "platform/linux/public_folder.h"
#include "platform/linux/run_lock.h"
#include "platform/linux/settings_file.h"
#include "platform/log_file.h"
#include "platform/platform.h"
#include "winrules/command_line.h"
#include "winrules/service_status.h"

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

  Outcome write_setting(std::string_view section, std::string_view key, std::string_view value,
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

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }

  std::string current_folder() override {
    std::string folder(PATH_MAX, '\0');
    if (::getcwd(folder.data(), folder.size()) == nullptr) {
      return "(" + std::string(::strerror(errno)) + ")";
    }
    folder.resize(folder.find('\0'));
    return folder;
  }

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
    return open_public_folder(posix_path(path), m_children, *this);
  }

  RunLock lock_settings() override {
    // The settings file is always ".\Sweepmark.ini": its folder, however it is reached, is what
    // two runs must not share.
    struct stat folder {};
    if (::stat(".", &folder) != 0) {
      return RunLock::unavailable;
    }
    return m_settings_lock.take(lock_key("settings", folder.st_dev, folder.st_ino));
  }

  Started launch(const LaunchText& command) override {
    if (command.program.empty()) {
      return {};
    }
    // The argument string is split as the C runtime of a Windows program would split it.
    std::vector<std::string> arguments = split_windows_arguments(command.arguments);
    arguments.insert(arguments.begin(), std::string(command.program));
    const pid_t child = spawn_process(arguments.front().c_str(), arguments);
    if (child < 0) {
      const int error = errno;
      return {lacks_resources(error) ? Start::no_resources : Start::failed, 0, system_error(error)};
    }
    return {Start::started, static_cast<Job>(child), {}};
  }

  std::optional<Ended> wait_any(std::span<const Job> jobs, Ticks timeout) override {
    const Ticks deadline = monotonic_now() + timeout;
    while (true) {
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (const std::optional<std::uint32_t> code =
                Children::ended(static_cast<pid_t>(jobs[i]))) {
          return Ended{i, Ending::ran, *code};
        }
      }
      m_children->reap_unwatched();
      const Ticks left = deadline - monotonic_now();
      if (left <= Ticks{0} || !told_to_end().empty()) {
        return std::nullopt;
      }
      m_children->pause(left);
    }
  }

  void release(Job job) override { m_children->unwatch(static_cast<pid_t>(job)); }

  std::string_view told_to_end() override { return m_children->told_to_end(); }

  ServiceStatus query_service(std::string_view name) override;

  Ticks clock() override { return monotonic_now(); }

  void sleep_for(Ticks duration) override {
    // Children that end meanwhile are reaped as they end, not left as zombies until we exit.
    const Ticks deadline = monotonic_now() + duration;
    for (Ticks left = duration; left > Ticks{0} && told_to_end().empty();
         left = deadline - monotonic_now()) {
      m_children->pause(left);
      m_children->reap_unwatched();
    }
  }

 private:
  SettingsFiles m_settings;
  RunLockFile m_settings_lock;
  std::shared_ptr<Children> m_children = std::make_shared<Children>();
  std::optional<time_t> m_local_second;
  LocalTime m_local;
};

/// How long the program waits for the service control tool to answer a query.
constexpr std::chrono::seconds k_query_patience{10};
/// The most of its output that is read; the state is near the top.
constexpr std::size_t k_query_output_limit = std::size_t{64} * 1024;

/// The state of the service, as `sc query "<name>"` prints it in the form the Windows tool does
/// (see parse_sc_query): the Linux build has no service manager of its own, so whatever stands in
/// for the Windows tool on PATH answers.
ServiceStatus PosixPlatform::query_service(std::string_view name) {
  ServiceStatus status;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    status.no_resources = lacks_resources(errno) || errno == EMFILE || errno == ENFILE;
    status.problem = describe_error("no pipe for sc query", errno);
    return status;
  }
  Fd output(pipe[0]);
  Fd input(pipe[1]);
  const pid_t child = spawn_process("sc", {"sc", "query", std::string(name)}, input.get());
  input.reset();
  if (child < 0) {
    status.no_resources = lacks_resources(errno);
    status.problem = describe_error("sc query could not be launched", errno);
    return status;
  }
  const Ticks deadline = monotonic_now() + std::chrono::duration_cast<Ticks>(k_query_patience);
  std::string text;
  char buffer[4096];
  while (text.size() < k_query_output_limit) {
    const Ticks left = deadline - monotonic_now();
    pollfd ready{output.get(), POLLIN, 0};
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (left <= Ticks{0} || ::poll(&ready, 1, static_cast<int>(milliseconds)) == 0) {
      break;
    }
    const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  output.reset();
  std::optional<std::uint32_t> code;
  while (!(code = Children::ended(child)) && monotonic_now() < deadline && told_to_end().empty()) {
    m_children->pause(std::min(deadline - monotonic_now(),
                               std::chrono::duration_cast<Ticks>(std::chrono::milliseconds(50))));
  }
  if (!code) {
    // Our own child, not yet reaped, so its ID is still its own.
    ::kill(child, SIGKILL);
    m_children->unwatch(child);
    status.problem =
        "sc query did not answer within " + std::to_string(k_query_patience.count()) + " s";
    return status;
  }
  if (const std::optional<ServiceStatus> read = parse_sc_query(text)) {
    return *read;
  }
  status.problem = "sc query gave no state (exit code " + std::to_string(*code) + ")";
  return status;
}

}  // namespace

std::unique_ptr<Platform> make_real_platform() {
  return std::make_unique<PosixPlatform>();
}

}  // namespace sweepmark
