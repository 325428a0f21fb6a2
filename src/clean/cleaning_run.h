#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "clean/failures.h"
#include "clean/run_observer.h"
#include "platform/platform.h"

namespace sweepmark {

inline constexpr std::string_view k_stop_command = "sc stop \"Clarion Application Broker\"";
inline constexpr std::string_view k_start_command = "sc start \"Clarion Application Broker\"";

using Hundredths = std::chrono::duration<std::int64_t, std::centi>;

/// The start command follows the stop command's clock reading after this long.
inline constexpr Hundredths k_restart_delay{600};

/// True when the restart flag asks for service control: "Y" in either case.
bool restart_requested(std::string_view Restart);

/// Stops the broker service when `Restart` asks for it, purges the opened public folder (opened by
/// `PublicPath`), and starts the service again once the last deletion has started and no sooner
/// than k_restart_delay after the clock reading taken before the stop. Waits for no command to
/// finish, but for room among the deletions (see DeletionPool); those still running when it
/// returns outlive it. `observer` hears of the service commands, the wait and every subfolder.
Failures cleaning_run(Launcher& launcher, Clock& clock, PublicFolder& folder,
                      std::string_view PublicPath, std::string_view Restart,
                      RunObserver& observer = RunObserver::none());

}  // namespace sweepmark
