#include "platform/linux/children.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include <sys/wait.h>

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

void reset_signals_in_child() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (const int signal : {SIGCHLD, SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
    ::sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  // Detached: a session of its own, nothing of ours to read from or write to, and no other
  // descriptor, so whoever captures our output does not wait for the command too.
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (output >= 0) {
    ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  } else {
    ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  }
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&defaults, signal);
  }
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  ::posix_spawnattr_setsigmask(&attributes, &no_mask);
  ::posix_spawnattr_setflags(
      &attributes,
      static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, program, &actions, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return child;
}

}  // namespace sweepmark
