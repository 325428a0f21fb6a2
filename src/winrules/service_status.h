#pragma once

// A Windows service's state, as the service control manager reports it, and as the service
// control tool prints it (`sc query`), which the Linux build reads from a stand-in of that tool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sweepmark {

inline constexpr std::uint32_t k_service_stopped = 1;
inline constexpr std::uint32_t k_service_start_pending = 2;
inline constexpr std::uint32_t k_service_stop_pending = 3;
inline constexpr std::uint32_t k_service_running = 4;

/// A service's state as the service control manager reports it.
struct ServiceStatus {
  /// The state's number (1 stopped, 2 start pending, 3 stop pending, 4 running, 5 continue
  /// pending, 6 pause pending, 7 paused), or 0 when it could not be read.
  std::uint32_t state = 0;
  /// The error the service reported as it stopped (its Win32 exit code), 0 for none.
  std::uint32_t error = 0;
  /// The progress count and the time to its next report, in milliseconds, that a service in a
  /// pending state gives.
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint_ms = 0;
  /// When `state` is 0: the system lacked resources to ask (a later query may answer).
  bool no_resources = false;
  /// When `state` is 0: why not, as text with its number.
  std::string problem;
};

/// The name the service control tool gives a state: "STOPPED", "RUNNING", ...; "UNKNOWN" for a
/// number it does not know.
std::string_view service_state_name(std::uint32_t state);

/// Reads the text `sc query <name>` prints: the lines "STATE : <n> <NAME>",
/// "WIN32_EXIT_CODE : <n> (0x<hex>)", "CHECKPOINT : 0x<hex>" and "WAIT_HINT : 0x<hex>", in any
/// order and with any spacing; the state line is required, the others count as 0 when missing.
/// Nothing when there is no state line or a number in it cannot be read.
std::optional<ServiceStatus> parse_sc_query(std::string_view text);

}  // namespace sweepmark
