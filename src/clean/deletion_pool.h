#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "clean/failures.h"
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
// most 64 processes.
static_assert(k_deletions_at_once >= 1 && k_deletions_at_once <= 32);

/// A deletion that has run this long stops counting against k_deletions_at_once, so that one
/// that never ends (a file system that stopped answering) cannot hold the others up, and the
/// service start behind them, for ever. At most k_deletions_at_once are let off this way at a
/// time; when that many are overdue and the pool is stuck again, no further deletion is started.
inline constexpr std::chrono::seconds k_deletion_patience{120};

/// The deletions of one run: starts them one after another so that at most k_deletions_at_once
/// run at a time, waiting for one to end when that many are running. Every wait is bounded by
/// k_deletion_patience. A start the system refuses for lack of resources is tried again once a
/// deletion of ours has ended; a start that fails for another reason is tried once more, after a
/// deletion of ours has ended where any runs; a deletion that died as it started is started once
/// more, and the pool then runs one fewer at a time. Whatever still runs when the pool goes is let
/// go: it outlives the program. `observer` hears of every start and what came of it.
class DeletionPool {
 public:
  DeletionPool(PublicFolder& folder, Clock& clock, std::size_t limit = k_deletions_at_once,
               RunObserver& observer = RunObserver::none());
  ~DeletionPool();
  DeletionPool(const DeletionPool&) = delete;
  DeletionPool& operator=(const DeletionPool&) = delete;

  /// Starts `deletion` once fewer than the limit run (first any deletions due a second start).
  /// False when it could not be started: the system refused it while no deletion of ours ran,
  /// or its start failed twice, or the deletions of ours stopped ending. The name
  /// `deletion` refers to must outlive the pool.
  bool launch(const Deletion& deletion);

  /// Starts the deletions that died as they started and are due a second start.
  void launch_retries();

  /// Waits until a deletion of ours ends, for at most k_deletion_patience. False when none is
  /// running or none ended in that time.
  bool wait_for_an_end();

  /// The deletions of ours still watched: those that count against the limit and those that
  /// have overrun their patience.
  std::size_t running() const { return m_counted.size() + m_overdue.size(); }

  /// The deletions that could not be started.
  const Failures& failures() const { return m_failures; }

 private:
  struct Running {
    Job job;
    Ticks since;
    Deletion deletion;
    bool second_start;
  };

  bool start(const Deletion& deletion, bool second_start);
  bool try_start(const Deletion& deletion, bool second_start);
  bool make_room();
  bool await_one(Ticks timeout);
  Ticks time_left(const Running& running);

  PublicFolder& m_folder;
  Clock& m_clock;
  RunObserver& m_observer;
  std::size_t m_limit;
  std::size_t m_most_overdue;
  std::vector<Running> m_counted;
  std::vector<Running> m_overdue;
  std::vector<Deletion> m_retries;
  std::vector<Job> m_jobs;
  bool m_stuck = false;
  Failures m_failures;
};

}  // namespace sweepmark
