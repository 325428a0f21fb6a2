#include "clean/deletion_pool.h"

#include <algorithm>
#include <optional>

namespace sweepmark {

DeletionPool::DeletionPool(PublicFolder& folder, Clock& clock, std::size_t limit,
                           RunObserver& observer)
    : m_folder(folder),
      m_clock(clock),
      m_observer(observer),
      m_limit(std::max<std::size_t>(limit, 1)),
      m_most_overdue(m_limit) {}

DeletionPool::~DeletionPool() {
  for (const Running& running : m_counted) {
    m_folder.release(running.job);
  }
  for (const Running& running : m_overdue) {
    m_folder.release(running.job);
  }
}

bool DeletionPool::launch(const Deletion& deletion) {
  launch_retries();
  return start(deletion, false);
}

void DeletionPool::launch_retries() {
  // Each start may wait, and a wait may find further deletions that died as they started.
  while (!m_retries.empty()) {
    const Deletion retry = m_retries.front();
    m_retries.erase(m_retries.begin());
    if (!start(retry, true)) {
      m_failures.note(Failure::launch_failed);
    }
  }
}

bool DeletionPool::wait_for_an_end() {
  return running() != 0 && await_one(k_deletion_patience);
}

bool DeletionPool::start(const Deletion& deletion, bool second_start) {
  if (try_start(deletion, second_start)) {
    m_observer.deletion_started(deletion, second_start);
    return true;
  }
  m_observer.deletion_failed(deletion);
  return false;
}

bool DeletionPool::try_start(const Deletion& deletion, bool second_start) {
  bool tried_again = false;
  while (make_room()) {
    const Started started = m_folder.remove(deletion);
    switch (started.start) {
      case Start::started:
        m_counted.push_back({started.job, m_clock.clock(), deletion, second_start});
        return true;
      case Start::no_resources:
        // Our own deletions hold processes and memory too: once one ends, there may be enough.
        // With none of ours running, nothing we can wait for would change the answer.
        if (running() == 0) {
          return false;
        }
        m_observer.deletion_waits_for_resources(deletion);
        if (!wait_for_an_end()) {
          m_stuck = true;  // None ended in all that time: waiting again for each would not end.
          m_observer.deletions_stuck();
          return false;
        }
        break;
      case Start::failed:
        // A process can fail while it is being made for a cause that passes (one that dies
        // before it is ready shows so on some systems, not as an exit code): once more, after
        // one of ours has ended where any runs, so that the machine has had a moment.
        if (tried_again) {
          return false;
        }
        tried_again = true;
        m_observer.deletion_tried_again(deletion);
        wait_for_an_end();
        break;
    }
  }
  return false;
}

bool DeletionPool::make_room() {
  while (!m_stuck && m_counted.size() >= m_limit) {
    // The oldest came first. Waiting never outlasts its patience.
    if (await_one(time_left(m_counted.front()))) {
      continue;
    }
    if (m_overdue.size() < m_most_overdue) {
      m_observer.deletion_overdue(m_counted.front().deletion);
      m_overdue.push_back(m_counted.front());
      m_counted.erase(m_counted.begin());
    } else {
      m_stuck = true;
      m_observer.deletions_stuck();
    }
  }
  return !m_stuck;
}

bool DeletionPool::await_one(Ticks timeout) {
  m_jobs.clear();
  for (const Running& running : m_counted) {
    m_jobs.push_back(running.job);
  }
  for (const Running& running : m_overdue) {
    m_jobs.push_back(running.job);
  }
  if (m_jobs.empty()) {
    return false;
  }
  m_observer.waiting();
  const std::optional<Ended> ended = m_folder.wait_any(m_jobs, std::max(timeout, Ticks{0}));
  if (!ended || ended->index >= m_jobs.size()) {
    return false;
  }
  const bool counted = ended->index < m_counted.size();
  std::vector<Running>& from = counted ? m_counted : m_overdue;
  const auto at = from.begin() + static_cast<std::ptrdiff_t>(
                                     counted ? ended->index : ended->index - m_counted.size());
  const Running done = *at;
  from.erase(at);
  if (ended->ending == Ending::could_not_start) {
    // This machine cannot give that many at once what each needs to start: one fewer from now.
    m_limit = std::max<std::size_t>(m_limit - 1, 1);
    m_observer.deletion_died(done.deletion, !done.second_start);
    if (done.second_start) {
      m_failures.note(Failure::launch_failed);
    } else {
      m_retries.push_back(done.deletion);
    }
  }
  return true;
}

Ticks DeletionPool::time_left(const Running& running) {
  return running.since + std::chrono::duration_cast<Ticks>(k_deletion_patience) - m_clock.clock();
}

}  // namespace sweepmark
