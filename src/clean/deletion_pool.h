#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "clean/run_observer.h"
#include "platform/platform.h"

namespace sweepmark {

// bench/run builds the benchmarks with other values to compare them; the program uses 8.
#ifndef SWEEPMARK_DELETIONS_AT_ONCE
#define SWEEPMARK_DELETIONS_AT_ONCE 8
#endif

/// The most deletions that run at once. Each is a process of its own (on Windows a command
/// interpreter with a console of its own, whose console host takes desktop heap and commit
/// memory); more at once only contend for the same disk and cores. See bench/RESULTS.md.
inline constexpr std::size_t k_deletions_at_once = SWEEPMARK_DELETIONS_AT_ONCE;
// Twice as many may be watched at once (see k_deletion_patience), and one wait on Windows takes at
// most 64 processes, the service commands among them.
static_assert(k_deletions_at_once >= 1 && k_deletions_at_once <= 30);

/// A deletion that has run this long stops counting against k_deletions_at_once, so that one
/// that never ends (a file system that stopped answering) cannot hold the others up, and the
/// service start behind them, for ever. At most k_deletions_at_once are let off this way at a
/// time; when that many are overdue and the pool is full again for this long, no further deletion
/// is started. A run also gives up the deletions still running once none of its processes has
/// ended for this long.
inline constexpr std::chrono::seconds k_deletion_patience{120};

/// One subfolder the run deletes, from its first start to its end.
struct Work {
  Deletion deletion;
  /// Which start the next one is.
  Attempt attempt = Attempt::first;
  /// A start of it has died as it started.
  bool died = false;
  /// A start of it failed for a cause other than resources.
  bool failed_once = false;
  /// It could not be moved aside: it keeps its place, and is not tried again.
  bool unmovable = false;
};

/// The deletions running: which count against the limit and which have overrun their patience.
/// It decides nothing but what the limit and the patience say; the cleaning run starts, waits and
/// reports.
class DeletionPool {
 public:
  explicit DeletionPool(std::size_t limit = k_deletions_at_once);

  /// True while fewer than the limit count and the pool is not stuck.
  bool has_room() const { return !m_stuck && m_counted.size() < m_limit; }
  bool stuck() const { return m_stuck; }
  std::size_t limit() const { return m_limit; }

  /// The deletions watched: those that count and those that have overrun their patience.
  std::size_t running() const { return m_counted.size() + m_overdue.size(); }

  /// A started deletion.
  void add(Job job, Ticks now, const Work& work);

  /// The work of the deletion `job`, which has ended; nothing when the job is no deletion.
  std::optional<Work> ended(Job job);

  /// One of ours died as it started: the machine cannot give that many at once what each needs
  /// to start, so one fewer runs from now on.
  void shrink() { m_limit = std::max<std::size_t>(m_limit - 1, 1); }

  /// When the oldest counted deletion overruns its patience, with the pool full; nothing else.
  std::optional<Ticks> room_at() const;

  /// With the pool full at `now`, past room_at(): the oldest counted deletion stops counting, and
  /// is returned; where too many are overdue already, the pool is stuck instead.
  std::optional<Work> make_room(Ticks now);

  /// Marks the pool stuck: no further deletion is started.
  void stick() { m_stuck = true; }

  /// Appends every watched job to `jobs`.
  void jobs(std::vector<Job>& jobs) const;

  /// Takes every deletion still watched out of the pool, for the run to let go.
  std::vector<Work> release_all(std::vector<Job>& jobs);

 private:
  struct Running {
    Job job;
    Ticks since;
    Work work;
  };

  std::size_t m_limit;
  std::vector<Running> m_counted;
  std::vector<Running> m_overdue;
  bool m_stuck = false;
};

}  // namespace sweepmark
