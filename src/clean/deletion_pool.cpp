/*
 * Tracks running deletions in two lists: those counting against the limit and those that have
 * overrun their patience. add appends to the counted list in start order; make_room, once room_at
 * has passed, moves the oldest counted one to the overdue list. ended, jobs and release_all look
 * at both lists.
 */
#include "clean/deletion_pool.h"

#include <algorithm>

namespace sweepmark {

// A limit of 0 is raised to 1, so at least one deletion can always count.
DeletionPool::DeletionPool(std::size_t limit) : m_limit(std::max<std::size_t>(limit, 1)) {}

void DeletionPool::add(Job job, Ticks now, const Work& work) {
  m_counted.push_back({job, now, work});
}

std::optional<Work> DeletionPool::ended(Job job) {
  // Counted deletions are searched before overdue ones; a job found in neither gives nothing.
  for (std::vector<Running>* from : {&m_counted, &m_overdue}) {
    const auto found = std::find_if(from->begin(), from->end(),
                                    [job](const Running& running) { return running.job == job; });
    if (found != from->end()) {
      Work work = found->work;
      from->erase(found);
      return work;
    }
  }
  return std::nullopt;
}

std::optional<Ticks> DeletionPool::room_at() const {
  if (m_stuck || m_counted.size() < m_limit || m_counted.empty()) {
    return std::nullopt;
  }
  // The oldest came first.
  return m_counted.front().since + std::chrono::duration_cast<Ticks>(k_deletion_patience);
}

std::optional<Work> DeletionPool::make_room(Ticks now) {
  const std::optional<Ticks> at = room_at();
  if (!at || now < *at) {
    return std::nullopt;
  }
  // At most as many are let off as the pool first allowed at once, however it shrank since.
  if (m_overdue.size() >= k_deletions_at_once) {
    m_stuck = true;
    return std::nullopt;
  }
  // add appends in start order, so the front is the oldest; moving it out lets has_room() turn
  // true.
  m_overdue.push_back(m_counted.front());
  m_counted.erase(m_counted.begin());
  return m_overdue.back().work;
}

void DeletionPool::jobs(std::vector<Job>& jobs) const {
  for (const std::vector<Running>* from : {&m_counted, &m_overdue}) {
    for (const Running& running : *from) {
      jobs.push_back(running.job);
    }
  }
}

std::vector<Work> DeletionPool::release_all(std::vector<Job>& jobs) {
  std::vector<Work> works;
  // Both lists end up empty, and `jobs` and the returned works stay in the same order.
  for (std::vector<Running>* from : {&m_counted, &m_overdue}) {
    for (const Running& running : *from) {
      jobs.push_back(running.job);
      works.push_back(running.work);
    }
    from->clear();
  }
  return works;
}

}  // namespace sweepmark
