#include "platform/linux/children.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include <sys/wait.h>

#include "platform/linux/fd.h"

namespace sweepmark {
namespace {

/// The signals that tell the program to end.
constexpr std::array<int, 3> k_ending_signals = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t g_told_to_end = 0;

// A handler, even one that does nothing, makes a SIGCHLD end a pause; without one the signal
// would be discarded.
void on_child_exit(int /*signal*/) {}

void on_ending_signal(int signal) {
  g_told_to_end = signal;
}

}  // namespace

Ticks monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) +
         std::chrono::duration_cast<Ticks>(std::chrono::nanoseconds(now.tv_nsec));
}

bool lacks_resources(int error) {
  return error == EAGAIN || error == ENOMEM;
}

std::uint32_t exit_code_of(int status) {
  if (WIFSIGNALED(status)) {
    return 128U + static_cast<std::uint32_t>(WTERMSIG(status));
  }
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

bool set_up_child(const ChildSetup& setup) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (const int signal : {SIGCHLD, SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
    ::sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setup.new_session) {
    ::setsid();
  }
  // First out of the way of the places they are to take (0 to 4), then into them.
  constexpr int k_first_kept = STDERR_FILENO + 1;
  constexpr int k_out_of_the_way = k_first_kept + 2;
  std::array<int, 3> moved{-1, -1, -1};
  const std::array<int, 3> wanted{setup.output, setup.keep[0], setup.keep[1]};
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i] >= 0 && (moved[i] = ::fcntl(wanted[i], F_DUPFD, k_out_of_the_way)) < 0) {
      return false;
    }
  }
  // Where there is no /dev/null (a bare chroot), the standard streams are closed instead: nothing
  // of ours is left in them either way.
  const int null = ::open("/dev/null", O_RDWR);
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const int from = stream == STDOUT_FILENO && moved[0] >= 0 ? moved[0] : null;
    if (from >= 0 ? ::dup2(from, stream) < 0 : ::close(stream) != 0 && errno != EBADF) {
      return false;
    }
  }
  for (std::size_t i = 1; i < moved.size(); ++i) {
    if (moved[i] >= 0 && ::dup2(moved[i], k_first_kept + static_cast<int>(i) - 1) < 0) {
      return false;
    }
  }
  const int kept = (setup.keep[0] >= 0 ? 1 : 0) + (setup.keep[1] >= 0 ? 1 : 0);
  close_from(k_first_kept + kept);
  return true;
}

Children::Children() {
  g_told_to_end = 0;
  struct sigaction action {};
  action.sa_handler = on_child_exit;
  action.sa_flags = SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, &m_old_child);
  struct sigaction ending {};
  ending.sa_handler = on_ending_signal;
  sigemptyset(&ending.sa_mask);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  for (std::size_t i = 0; i < k_ending_signals.size(); ++i) {
    ::sigaction(k_ending_signals[i], &ending, &m_old_ending[i]);
    sigaddset(&block, k_ending_signals[i]);
  }
  ::sigprocmask(SIG_BLOCK, &block, &m_old_mask);
  m_pause_mask = m_old_mask;
  sigdelset(&m_pause_mask, SIGCHLD);
  for (const int signal : k_ending_signals) {
    sigdelset(&m_pause_mask, signal);
  }
}

Children::~Children() {
  reap_unwatched();
  ::sigprocmask(SIG_SETMASK, &m_old_mask, nullptr);
  ::sigaction(SIGCHLD, &m_old_child, nullptr);
  for (std::size_t i = 0; i < k_ending_signals.size(); ++i) {
    ::sigaction(k_ending_signals[i], &m_old_ending[i], nullptr);
  }
}

std::optional<std::uint32_t> Children::ended(pid_t pid) {
  int status = 0;
  const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
  if (reaped == pid) {
    return exit_code_of(status);
  }
  // ECHILD: already reaped, so ended all the same.
  return reaped < 0 && errno == ECHILD ? std::optional<std::uint32_t>(0) : std::nullopt;
}

void Children::unwatch(pid_t pid) {
  m_unwatched.push_back(pid);
  reap_unwatched();
}

void Children::reap_unwatched() {
  std::erase_if(m_unwatched, [](pid_t pid) { return ended(pid).has_value(); });
}

void Children::pause(Ticks most) const {
  const auto whole = std::chrono::floor<std::chrono::seconds>(most);
  timespec span{};
  span.tv_sec = static_cast<time_t>(whole.count());
  span.tv_nsec = static_cast<long>(std::chrono::nanoseconds(most - whole).count());
  ::ppoll(nullptr, 0, &span, &m_pause_mask);
}

std::string_view Children::told_to_end() const {
  if (g_told_to_end == 0) {
    // Blocked outside a pause, a signal may be waiting: it is taken now, so that the run learns
    // of it wherever it asks.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : k_ending_signals) {
      sigaddset(&ending, signal);
    }
    const timespec now{0, 0};
    const int signal = ::sigtimedwait(&ending, nullptr, &now);
    if (signal > 0) {
      g_told_to_end = signal;
    }
  }
  switch (g_told_to_end) {
    case 0:
      return {};
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGTERM";
  }
}

pid_t spawn_process(const char* program, const std::vector<std::string>& arguments, int output) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // Why the program could not be run comes back through a pipe that the run closes: nothing read
  // means it runs.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return -1;
  }
  Fd reading(report[0]);
  Fd writing(report[1]);
  const pid_t child =
      start_child(ChildSetup{{writing.get(), -1}, output, true}, [&argv, program]() -> int {
        constexpr int k_report = STDERR_FILENO + 1;
        ::fcntl(k_report, F_SETFD, FD_CLOEXEC);
        ::execvp(program, argv.data());
        const int error = errno;
        while (::write(k_report, &error, sizeof error) < 0 && errno == EINTR) {
        }
        return 127;
      });
  const int start_error = errno;
  writing.reset();
  if (child < 0) {
    errno = start_error;
    return -1;
  }
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(reading.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    // It never ran: reaped here, and the reason handed on.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = error;
    return -1;
  }
  return child;
}

}  // namespace sweepmark
