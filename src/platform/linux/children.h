#pragma once

// The processes the Linux backend starts: the one door they are started through, the waits for
// their ends, and the reaping of those nobody waits for.

#include <signal.h>

#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/platform.h"

namespace sweepmark {

/// The monotonic clock the backend reads.
Ticks monotonic_now();

/// What the system answers when it is short of processes or memory for a new one.
bool lacks_resources(int error);

/// The processes we started: waits for one of them to end, and reaps those nobody waits for, by
/// their own IDs only, so that no child started by anyone else in this process is reaped here.
/// SIGCHLD stays blocked except during a pause, which lets it in atomically: a child that ends
/// before the pause begins still ends it, so no wait sleeps past an end.
class Children {
 public:
  Children();
  ~Children();

  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;

  /// True when the child `pid` has ended; it is then reaped and done with.
  static bool ended(pid_t pid);

  /// No one waits for `pid`: it is reaped whenever we look and find it ended.
  void unwatch(pid_t pid) {
    m_unwatched.push_back(pid);
    reap_unwatched();
  }

  void reap_unwatched() { std::erase_if(m_unwatched, ended); }

  /// Sleeps until a child ends, a signal arrives or `most` has passed.
  void pause(Ticks most) const;

 private:
  std::vector<pid_t> m_unwatched;
  struct sigaction m_old_action {};
  sigset_t m_old_mask{};
  sigset_t m_pause_mask{};
};

/// Starts `program` (looked up on PATH) with `arguments` (the first being its name) detached: a
/// session of its own, /dev/null as standard input, output and error, and no other descriptor.
/// Nobody waits for it; `children` reaps it once it has ended.
Start spawn_detached(const char* program, const std::vector<std::string>& arguments,
                     Children& children);

}  // namespace sweepmark
