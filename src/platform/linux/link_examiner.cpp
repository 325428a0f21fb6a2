#include "platform/linux/link_examiner.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace sweepmark {
namespace {

/// The examiner process: reads names ending in NUL from its channel (3), and answers each with one
/// byte, 'd' when the name in its folder (4) leads to a folder and 'o' otherwise. Runs only calls
/// that are safe after fork, and keeps nothing of ours but those two descriptors: a standard
/// stream it held could keep whoever captures our output waiting as long as it is stuck.
int run_examiner() {
  constexpr int k_channel = STDERR_FILENO + 1;
  constexpr int k_folder = k_channel + 1;
  char name[NAME_MAX + 2];
  std::size_t held = 0;
  while (true) {
    const ssize_t got = ::read(k_channel, name + held, sizeof name - held);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return 0;  // The listing is over.
    }
    held += static_cast<std::size_t>(got);
    const void* end = std::memchr(name, '\0', held);
    if (end == nullptr) {
      if (held == sizeof name) {
        return 1;
      }
      continue;
    }
    struct stat target {};
    // Never mounting what an automount point would mount: only root's own mounts are.
    const char answer =
        ::fstatat(k_folder, name, &target, AT_NO_AUTOMOUNT) == 0 && S_ISDIR(target.st_mode) ? 'd'
                                                                                            : 'o';
    while (::write(k_channel, &answer, 1) != 1) {
      if (errno != EINTR) {
        return 0;
      }
    }
    // One name at a time is asked, so nothing follows it.
    held = 0;
  }
}

}  // namespace

bool LinkExaminer::start() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return false;
  }
  const pid_t child = start_child(ChildSetup{{pair[1], m_folder}, -1, false}, run_examiner);
  ::close(pair[1]);
  if (child < 0) {
    ::close(pair[0]);
    return false;
  }
  m_pid = child;
  m_channel.reset(pair[0]);
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  m_pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
#endif
  return true;
}

void LinkExaminer::finish() {
  if (m_pid < 0) {
    return;
  }
  m_channel.reset();
  while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  m_pidfd.reset();
}

LinkExaminer::~LinkExaminer() {
  finish();
  if (m_stuck) {
    keep_stuck_examiners(m_device, m_inode, *m_stuck);
  }
}

void LinkExaminer::abandon(const std::string& name) {
  ++m_abandoned;
  if (m_pid < 0) {
    return;
  }
  // Through its descriptor where there is one: a child that someone else has reaped is then
  // never mistaken for a process that took over its number.
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  if (m_pidfd.get() >= 0) {
    ::syscall(SYS_pidfd_send_signal, m_pidfd.get(), SIGKILL, nullptr, 0U);
  } else {
    ::kill(m_pid, SIGKILL);
  }
#else
  ::kill(m_pid, SIGKILL);
#endif
  m_channel.reset();
  // A child killed in an ordinary wait ends at once; a moment is all it gets.
  bool ended = false;
  for (int tries = 0; tries < 20 && !ended; ++tries) {
    ended = Children::ended(m_pid).has_value();
    if (!ended) {
      const timespec moment{0, 5'000'000};
      ::nanosleep(&moment, nullptr);
    }
  }
  if (!ended) {
    m_children.unwatch(m_pid);
    // Later runs are to know: it may stay stuck for as long as the file system does not answer.
    if (const unsigned long long start = process_start(m_pid); start != 0 && m_stuck) {
      m_stuck->push_back({m_pid, start, m_device, m_inode, name});
    }
  }
  m_pid = -1;
  m_pidfd.reset();
}

LinkExaminer::Target LinkExaminer::examine(const std::string& name) {
  using std::chrono::steady_clock;
  if (!m_stuck) {
    m_stuck = stuck_examiners_of(m_device, m_inode);
    m_abandoned = static_cast<int>(m_stuck->size());
    m_stuck_before.still_stuck = m_stuck->size();
    m_stuck_before.none_asked = m_abandoned >= k_most_abandoned;
  }
  // An examiner of an earlier run still waits on this very link: asking again would only leave
  // another one waiting beside it.
  for (std::size_t i = 0; i < m_stuck_before.still_stuck; ++i) {
    if ((*m_stuck)[i].link == name) {
      if (std::find(m_stuck_before.links.begin(), m_stuck_before.links.end(), name) ==
          m_stuck_before.links.end()) {
        m_stuck_before.links.push_back(name);
      }
      return Target::unanswered;
    }
  }
  if (m_cannot_start || m_abandoned >= k_most_abandoned || steady_clock::now() >= m_budget_end) {
    return Target::unanswered;
  }
  if (m_pid < 0 && !start()) {
    // Without a process of its own no link is examined at all: following one here could hold
    // the run for good.
    m_cannot_start = true;
    return Target::unanswered;
  }
  const std::string request = name + '\0';
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t put =
        ::send(m_channel.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put < 0) {
      abandon(name);  // The child has gone.
      return Target::unanswered;
    }
    sent += static_cast<std::size_t>(put);
  }
  const steady_clock::time_point deadline =
      std::min(steady_clock::now() + k_link_wait, m_budget_end);
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      abandon(name);
      return Target::unanswered;
    }
    pollfd ready{m_channel.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) {
      abandon(name);
      return Target::unanswered;
    }
    if (polled <= 0) {
      continue;
    }
    char answer = 0;
    const ssize_t got = ::recv(m_channel.get(), &answer, 1, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got != 1) {
      abandon(name);  // The child ended without an answer.
      return Target::unanswered;
    }
    return answer == 'd' ? Target::folder : Target::other;
  }
}

}  // namespace sweepmark
