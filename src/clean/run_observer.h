#pragma once

#include <cstdint>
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

/// Which start of a subfolder's removal this is.
enum class Attempt : std::uint8_t {
  /// The first.
  first,
  /// Again, after the first died as it started.
  after_death,
  /// Once more, after the first ended and left the subfolder there.
  once_more,
};

/// Hears what a cleaning run does, as it does it. Every method does nothing unless overridden, so
/// a run told nothing costs one call per event. A listener must never change the run: it gets
/// what happened, never a say in it.
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  /// A listener that hears nothing.
  static RunObserver& none();

  /// A service command was started, or what came of the attempt, with the system's reason.
  virtual void service_command(std::string_view /*command*/, Start /*start*/,
                               const SystemError& /*error*/) {}

  /// A service command ended with `exit_code`.
  virtual void service_command_ended(std::string_view /*command*/, std::uint32_t /*exit_code*/) {}

  /// A service command ran so long that the run no longer waits for it; it runs on.
  virtual void service_command_overdue(std::string_view /*command*/) {}

  /// The service reported a state other than the one it reported last (or could not be asked).
  virtual void service_state(const ServiceStatus& /*status*/) {}

  /// The service did not report that it stopped within the time it was given (or refused the
  /// stop): it is not started, and the run reports it.
  virtual void service_did_not_stop(const ServiceStatus& /*status*/) {}

  /// The service stopped again after the start command: the start command is launched once more.
  virtual void service_start_again(const ServiceStatus& /*status*/) {}

  /// What the service reports at the end of a run that stopped it: running or not.
  virtual void service_at_end(const ServiceStatus& /*status*/) {}

  /// The run now waits `remaining` before it launches the start command, and for the service to
  /// report that it stopped.
  virtual void restart_wait(Ticks /*remaining*/) {}

  /// The removal of one subfolder was started.
  virtual void deletion_started(const Deletion& /*deletion*/, Attempt /*attempt*/) {}

  /// A subfolder that should go was left alone.
  virtual void deletion_skipped(const Deletion& /*deletion*/, SkipReason /*reason*/) {}

  /// The public folder could not be listed, for the system's reason `error`.
  virtual void folder_not_listed(const SystemError& /*error*/) {}

  /// Nothing could be started to remove a subfolder, for the system's reason `error`.
  virtual void deletion_failed(const Deletion& /*deletion*/, const SystemError& /*error*/) {}

  /// The system lacked the resources to start the removal of `deletion`: the run waits for one of
  /// its own processes to end and tries again.
  virtual void deletion_waits_for_resources(const Deletion& /*deletion*/) {}

  /// The start of `deletion` failed for another reason, `error`: it is tried once more, after one
  /// of the run's own deletions has ended where any is running.
  virtual void deletion_tried_again(const Deletion& /*deletion*/, const SystemError& /*error*/) {}

  /// A deletion died as it started, for lack of a resource; `again` when it is started once more.
  virtual void deletion_died(const Deletion& /*deletion*/, bool /*again*/) {}

  /// A removal ended and the subfolder is still there; `reason` is the system's where it gave
  /// one. `again` when it is deleted once more; otherwise it stays and the run reports it.
  virtual void deletion_left(const Deletion& /*deletion*/, std::string_view /*reason*/,
                             bool /*again*/) {}

  /// The subfolder was moved into the holding folder `holding`, to be deleted after the start.
  virtual void moved_aside(const Deletion& /*deletion*/, std::string_view /*holding*/) {}

  /// The subfolder could not be moved aside: it keeps its place, and the start waits for its
  /// deletion to be launched.
  virtual void move_refused(const Deletion& /*deletion*/, std::string_view /*reason*/) {}

  /// A deletion has run so long that it no longer counts against the deletions at once.
  virtual void deletion_overdue(const Deletion& /*deletion*/) {}

  /// No process of the run ended in all the time it waited: no further deletion is started.
  virtual void deletions_stuck() {}

  /// A deletion still ran when the run ended: it was given up on and runs on.
  virtual void deletion_given_up(const Deletion& /*deletion*/) {}

  /// The program was told to end by `signal`: it starts the service at once where it stopped it,
  /// and ends without waiting for the rest.
  virtual void told_to_end(std::string_view /*signal*/) {}

  /// The run is about to wait for one of its processes to end: a moment when nothing is started.
  virtual void waiting() {}
};

inline RunObserver& RunObserver::none() {
  static RunObserver silent;
  return silent;
}

}  // namespace sweepmark
