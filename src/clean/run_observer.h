#pragma once

#include <string_view>

#include "platform/platform.h"

namespace sweepmark {

/// Why the purge left a subfolder alone that it would otherwise delete.
enum class SkipReason {
  /// Its name would address another entry, or no exact text form carries it.
  name,
  /// The command interpreter cannot quote its path (a `"` or a control character).
  not_quotable,
  /// The folder cannot hand its removal over: its full path is too long.
  path_length,
  /// A link whose target did not answer: it may lead to a folder, so it stays.
  unanswered,
};

/// Hears what a cleaning run does, as it does it. Every method does nothing unless overridden, so
/// a run told nothing costs one call per event. A listener must never change the run: it gets
/// what happened, never a say in it.
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  /// A listener that hears nothing.
  static RunObserver& none();

  /// A service command was started, or what came of the attempt.
  virtual void service_command(std::string_view /*command*/, Start /*start*/) {}

  /// The run now waits `remaining` before it launches the start command.
  virtual void restart_wait(Ticks /*remaining*/) {}

  /// The removal of one subfolder was started; `again` for a second start of one that died as it
  /// started.
  virtual void deletion_started(const Deletion& /*deletion*/, bool /*again*/) {}

  /// A subfolder that should go was left alone.
  virtual void deletion_skipped(const Deletion& /*deletion*/, SkipReason /*reason*/) {}

  /// Nothing could be started to remove a subfolder.
  virtual void deletion_failed(const Deletion& /*deletion*/) {}

  /// The system lacked the resources to start the removal of `deletion`: the run waits for one of
  /// its own deletions to end and tries again.
  virtual void deletion_waits_for_resources(const Deletion& /*deletion*/) {}

  /// The start of `deletion` failed for another reason: it is tried once more, after one of the
  /// run's own deletions has ended where any is running.
  virtual void deletion_tried_again(const Deletion& /*deletion*/) {}

  /// A deletion died as it started, for lack of a resource; `again` when it is started once more.
  virtual void deletion_died(const Deletion& /*deletion*/, bool /*again*/) {}

  /// A deletion has run so long that the run no longer waits for it; it runs on.
  virtual void deletion_overdue(const Deletion& /*deletion*/) {}

  /// No deletion of the run ended in all the time it waited: no further deletion is started.
  virtual void deletions_stuck() {}

  /// The run is about to wait for one of its deletions to end: a moment when nothing is started.
  virtual void waiting() {}
};

inline RunObserver& RunObserver::none() {
  static RunObserver silent;
  return silent;
}

}  // namespace sweepmark
