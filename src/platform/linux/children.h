#pragma once

// The processes the Linux backend starts: the one door commands are started through, the waits
// for their ends, the reaping of those nobody waits for, and the signals that tell the program to
// end.

#include <signal.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/platform.h"

namespace sweepmark {

/// The monotonic clock the backend reads.
Ticks monotonic_now();

/// What the system answers when it is short of processes or memory for a new one.
bool lacks_resources(int error);

/// The exit code a wait status stands for: the exit status, or 128 plus the number of the signal
/// that ended the process.
std::uint32_t exit_code_of(int status);

/// How a child starts: what it keeps of ours, where its output goes, and whether it leads a
/// session of its own.
struct ChildSetup {
  /// The descriptors it keeps, which become 3, 4, ... in it, in this order; every other descriptor
  /// of ours is closed.
  std::array<int, 2> keep{-1, -1};
  /// Where its standard output goes; /dev/null when -1. Standard input and error are /dev/null.
  int output = -1;
  /// A session of its own, so that nothing of our terminal reaches it.
  bool new_session = true;
};

/// In a child just forked: sets it up as `setup` says, with the signals as a new program has them
/// (default actions, nothing blocked), so that it ends on SIGTERM as any process does. Only calls
/// that are safe after fork. False when it could not.
bool set_up_child(const ChildSetup& setup);

/// The one way the backend starts a child: forks, sets the child up as `setup` says, and runs
/// `work` in it, which gives the child's exit code. The child's ID, or -1 with errno set.
template <typename Work>
pid_t start_child(const ChildSetup& setup, Work work) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(set_up_child(setup) ? work() : 126);
  }
  return child;
}

/// The processes we started: waits for one of them to end, and reaps those nobody waits for, by
/// their own IDs only, so that no child started by anyone else in this process is reaped here.
/// SIGCHLD stays blocked except during a pause, which lets it in atomically: a child that ends
/// before the pause begins still ends it, so no wait sleeps past an end. SIGTERM, SIGINT and SIGHUP
/// are blocked the same way and recorded, not acted on: the run asks told_to_end() and ends as it
/// must (the service started again first).
class Children {
 public:
  Children();
  ~Children();

  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;

  /// The exit code of the child `pid` once it has ended; it is then reaped and done with.
  /// Nothing while it runs. A child reaped already counts as ended, with exit code 0.
  static std::optional<std::uint32_t> ended(pid_t pid);

  /// No one waits for `pid`: it is reaped whenever we look and find it ended.
  void unwatch(pid_t pid);

  void reap_unwatched();

  /// Sleeps until a child ends, a signal arrives or `most` has passed.
  void pause(Ticks most) const;

  /// The name of the signal that told the program to end, or empty.
  std::string_view told_to_end() const;

 private:
  std::vector<pid_t> m_unwatched;
  struct sigaction m_old_child {};
  struct sigaction m_old_ending[3]{};
  sigset_t m_old_mask{};
  sigset_t m_pause_mask{};
};

/// Starts `program` (looked up on PATH) with `arguments` (the first being its name) detached: a
/// session of its own, /dev/null as standard input and error, standard output to `output` where
/// one is given (else /dev/null), and no other descriptor; the signals as a new program has them.
/// The process ID, or -1 with errno set when it could not be started.
pid_t spawn_process(const char* program, const std::vector<std::string>& arguments,
                    int output = -1);

}  // namespace sweepmark
