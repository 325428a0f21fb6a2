#include "platform/linux/children.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <sys/wait.h>

namespace sweepmark {
namespace {

// A handler, even one that does nothing, makes a SIGCHLD end a pause; without one the signal
// would be discarded.
void on_child_exit(int /*signal*/) {}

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

Children::Children() {
  struct sigaction action {};
  action.sa_handler = on_child_exit;
  action.sa_flags = SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, &m_old_action);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &block, &m_old_mask);
  m_pause_mask = m_old_mask;
  sigdelset(&m_pause_mask, SIGCHLD);
}

Children::~Children() {
  reap_unwatched();
  ::sigprocmask(SIG_SETMASK, &m_old_mask, nullptr);
  ::sigaction(SIGCHLD, &m_old_action, nullptr);
}

bool Children::ended(pid_t pid) {
  const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
  // ECHILD: already reaped, so ended all the same.
  return reaped == pid || (reaped < 0 && errno == ECHILD);
}

void Children::pause(Ticks most) const {
  const auto whole = std::chrono::floor<std::chrono::seconds>(most);
  timespec span{};
  span.tv_sec = static_cast<time_t>(whole.count());
  span.tv_nsec = static_cast<long>(std::chrono::nanoseconds(most - whole).count());
  ::ppoll(nullptr, 0, &span, &m_pause_mask);
}

Start spawn_detached(const char* program, const std::vector<std::string>& arguments,
                     Children& children) {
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
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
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
    return lacks_resources(error) ? Start::no_resources : Start::failed;
  }
  children.unwatch(child);
  return Start::started;
}

}  // namespace sweepmark
