#include "winrules/system_values.h"

#include <algorithm>

namespace sweepmark {

std::chrono::microseconds counter_ticks(std::int64_t count, std::int64_t frequency) {
  frequency = std::max<std::int64_t>(frequency, 1);
  const std::int64_t whole = count / frequency;
  const std::int64_t part = count % frequency;
  return std::chrono::microseconds(whole * 1'000'000 + part * 1'000'000 / frequency);
}

bool is_resource_shortage(std::uint32_t error) {
  switch (error) {
    case 8:     // ERROR_NOT_ENOUGH_MEMORY
    case 14:    // ERROR_OUTOFMEMORY
    case 1450:  // ERROR_NO_SYSTEM_RESOURCES
    case 1451:  // ERROR_NONPAGED_SYSTEM_RESOURCES
    case 1452:  // ERROR_PAGED_SYSTEM_RESOURCES
    case 1453:  // ERROR_WORKING_SET_QUOTA
    case 1454:  // ERROR_PAGEFILE_QUOTA
    case 1455:  // ERROR_COMMITMENT_LIMIT
    case 1816:  // ERROR_NOT_ENOUGH_QUOTA
      return true;
    default:
      return false;
  }
}

bool died_at_start(std::uint32_t exit_code) {
  return exit_code == 0xC0000142U || exit_code == 0xC000012DU;
}

}  // namespace sweepmark
