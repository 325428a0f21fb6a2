#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "clean/failures.h"
#include "clean/run_observer.h"
#include "platform/platform.h"

namespace sweepmark {

inline constexpr std::string_view k_service_name = "Clarion Application Broker";
inline constexpr std::string_view k_stop_command = "sc stop \"Clarion Application Broker\"";
inline constexpr std::string_view k_start_command = "sc start \"Clarion Application Broker\"";

using Hundredths = std::chrono::duration<std::int64_t, std::centi>;

/// The start command follows the stop command's clock reading after this long at the soonest.
inline constexpr Hundredths k_restart_delay{600};

/// The longest the run waits for the service to report that it stopped, and then that it runs
/// again. A service that reports a wait hint and makes no progress for longer than that hint is
/// given up sooner.
inline constexpr std::chrono::seconds k_service_patience{180};

/// The longest the run waits for a service command's own process to end.
inline constexpr std::chrono::seconds k_command_patience{60};

/// How often the service's state is read while the run waits on it: a tenth of the service's
/// wait hint, within these bounds.
inline constexpr std::chrono::milliseconds k_service_poll_least{250};
inline constexpr std::chrono::milliseconds k_service_poll_most{1000};

/// Subfolders the pool cannot launch before the start is due begin moving aside this long before
/// it, from the end of the queue, between the pool's launches: a move costs tens of microseconds
/// on Linux and a millisecond under Wine, and thousands of them at once would hold the start up.
inline constexpr std::chrono::seconds k_move_lead{2};

/// The longest the run moves subfolders aside at one go ahead of the start, before it looks at
/// its deletions again.
inline constexpr std::chrono::milliseconds k_move_slice{2};

/// True when the restart flag asks for service control: "Y" in either case.
bool restart_requested(std::string_view Restart);

/// What a cleaning run takes from the system.
struct RunSystem {
  Launcher& launcher;
  Processes& processes;
  ServiceMonitor& monitor;
  Clock& clock;
};

/// Stops the broker service when `Restart` asks for it, deletes every subfolder of the opened
/// public folder (opened by `PublicPath`) but ASSETS, at most k_deletions_at_once at a time, and
/// starts the service again once it reports stopped, no sooner than k_restart_delay after the
/// clock reading taken before the stop. Subfolders still waiting for their turn when the start is
/// due are moved aside first (those the pool plainly cannot launch in time, from k_move_lead before
/// it) and deleted after it. Every process it starts is awaited, within
/// bounds; each subfolder is looked at once its deletion has ended, and one still there is deleted
/// once more. A run told to end starts the service at once and ends. The failures say what is
/// left: subfolders, and a service that does not run at the end. `observer` hears every step.
Failures cleaning_run(RunSystem system, PublicFolder& folder, std::string_view PublicPath,
                      std::string_view Restart, RunObserver& observer = RunObserver::none());

/// The same, with the whole platform.
inline Failures cleaning_run(Platform& platform, PublicFolder& folder, std::string_view PublicPath,
                             std::string_view Restart,
                             RunObserver& observer = RunObserver::none()) {
  return cleaning_run(RunSystem{platform, platform, platform, platform}, folder, PublicPath,
                      Restart, observer);
}

}  // namespace sweepmark
