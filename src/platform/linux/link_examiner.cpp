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

/// The examiners as child processes: one at a time, asked over a socket.
class ExaminerProcesses final : public Examiners {
 public:
  ExaminerProcesses(int folder, std::uint64_t device, std::uint64_t inode, Children& children,
                    Clock& clock)
      : m_folder(folder), m_device(device), m_inode(inode), m_children(children), m_clock(clock) {}
  ~ExaminerProcesses() override { finish(); }
  ExaminerProcesses(const ExaminerProcesses&) = delete;
  ExaminerProcesses& operator=(const ExaminerProcesses&) = delete;

  bool start() override {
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

  bool ask(const std::string& name) override {
    const std::string request = name + '\0';
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t put =
          ::send(m_channel.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) {
        continue;
      }
      if (put < 0) {
        return false;  // The child has gone.
      }
      sent += static_cast<std::size_t>(put);
    }
    return true;
  }

  std::optional<char> answer(Ticks within) override {
    const Ticks deadline = m_clock.clock() + within;
    while (true) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - m_clock.clock()).count();
      if (left <= 0) {
        return std::nullopt;
      }
      pollfd ready{m_channel.get(), POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left));
      if (polled < 0 && errno != EINTR) {
        return std::nullopt;
      }
      if (polled <= 0) {
        continue;
      }
      char answer = 0;
      const ssize_t got = ::recv(m_channel.get(), &answer, 1, 0);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // Nothing read: the child ended without an answer.
      return got == 1 ? std::optional<char>(answer) : std::nullopt;
    }
  }

  /// A child stuck in a file system that never answers cannot end until the file system answers
  /// or goes; it is left behind, holding nothing of ours but the folder, and reaped with the
  /// children nobody waits for should it end while we run.
  std::optional<StuckExaminer> abandon(const std::string& name) override {
    if (m_pid < 0) {
      return std::nullopt;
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
        m_clock.sleep_for(std::chrono::milliseconds(5));
      }
    }
    std::optional<StuckExaminer> stuck;
    if (!ended) {
      m_children.unwatch(m_pid);
      // Later runs are to know: it may stay stuck for as long as the file system does not answer.
      if (const unsigned long long start = process_start(m_pid); start != 0) {
        stuck = StuckExaminer{m_pid, start, m_device, m_inode, name};
      }
    }
    m_pid = -1;
    m_pidfd.reset();
    return stuck;
  }

  void finish() override {
    if (m_pid < 0) {
      return;
    }
    m_channel.reset();  // The end of its input: it ends.
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_pidfd.reset();
  }

 private:
  int m_folder;
  std::uint64_t m_device;
  std::uint64_t m_inode;
  Children& m_children;
  Clock& m_clock;
  pid_t m_pid = -1;
  Fd m_pidfd;
  Fd m_channel;
};

}  // namespace

std::unique_ptr<Examiners> examiner_processes(int folder, std::uint64_t device, std::uint64_t inode,
                                              Children& children, Clock& clock) {
  return std::make_unique<ExaminerProcesses>(folder, device, inode, children, clock);
}

LinkExaminer::LinkExaminer(Examiners& examiners, Clock& clock,
                           std::vector<StuckExaminer> stuck_before)
    : m_examiners(examiners),
      m_clock(clock),
      m_budget_end(clock.clock() + std::chrono::duration_cast<Ticks>(k_examination_budget)),
      m_stuck(std::move(stuck_before)),
      m_abandoned(m_stuck.size()) {
  m_stuck_before.still_stuck = m_stuck.size();
  m_stuck_before.none_asked = m_abandoned >= k_most_abandoned;
}

LinkExaminer::~LinkExaminer() {
  if (m_running) {
    m_examiners.finish();
  }
}

void LinkExaminer::abandon(const std::string& name) {
  ++m_abandoned;
  m_running = false;
  if (std::optional<StuckExaminer> stuck = m_examiners.abandon(name)) {
    m_stuck.push_back(std::move(*stuck));
  }
}

LinkExaminer::Target LinkExaminer::examine(const std::string& name) {
  // An examiner of an earlier run still waits on this very link: asking again would only leave
  // another one waiting beside it.
  for (std::size_t i = 0; i < m_stuck_before.still_stuck; ++i) {
    if (m_stuck[i].link == name) {
      if (std::find(m_stuck_before.links.begin(), m_stuck_before.links.end(), name) ==
          m_stuck_before.links.end()) {
        m_stuck_before.links.push_back(name);
      }
      return Target::unanswered;
    }
  }
  const Ticks now = m_clock.clock();
  if (m_cannot_start || m_abandoned >= k_most_abandoned || now >= m_budget_end) {
    return Target::unanswered;
  }
  if (!m_running && !(m_running = m_examiners.start())) {
    // Without a process of its own no link is examined at all: following one here could hold
    // the run for good.
    m_cannot_start = true;
    return Target::unanswered;
  }
  if (!m_examiners.ask(name)) {
    abandon(name);  // The child has gone.
    return Target::unanswered;
  }
  const std::optional<char> answer = m_examiners.answer(
      std::min(std::chrono::duration_cast<Ticks>(k_link_wait), m_budget_end - now));
  if (!answer) {
    abandon(name);
    return Target::unanswered;
  }
  return *answer == 'd' ? Target::folder : Target::other;
}

}  // namespace sweepmark
