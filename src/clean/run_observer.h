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
};

/// Hears what a cleaning run does, as it does it. Every method does nothing unless overridden, so
/// a run told nothing costs one call per event. A listener must never change the run: it gets
/// what happened, never a say in it.
class RunObserver {
 public:
  virtual ~RunObserver() = default;

  /// A listener that hears nothing.
  static RunObserver& none();

  /// A service command was launched (`launched` true) or could not be.
  virtual void service_command(std::string_view /*command*/, bool /*launched*/) {}

  /// The run now waits `remaining` before it launches the start command.
  virtual void restart_wait(Ticks /*remaining*/) {}

  /// The removal of one subfolder was started.
  virtual void deletion_started(const Deletion& /*deletion*/) {}

  /// A subfolder that should go was left alone.
  virtual void deletion_skipped(const Deletion& /*deletion*/, SkipReason /*reason*/) {}

  /// Nothing could be started to remove a subfolder.
  virtual void deletion_failed(const Deletion& /*deletion*/) {}
};

inline RunObserver& RunObserver::none() {
  static RunObserver silent;
  return silent;
}

}  // namespace sweepmark
