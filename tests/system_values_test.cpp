// The numbers Windows gives the program, read portably: counter readings, the error numbers of a
// process creation, and the exit codes of a process that could not start.

#include "winrules/system_values.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace sweepmark {
namespace {

using std::chrono::microseconds;

TEST(SystemValues, CounterReadingsBecomeMicrosecondsWithoutOverflow) {
  struct Case {
    std::int64_t count;
    std::int64_t frequency;
    microseconds expected;
  };
  constexpr std::int64_t k_most = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases = {
      {0, 10'000'000, microseconds(0)},
      {10'000'000, 10'000'000, microseconds(1'000'000)},
      {15, 10'000'000, microseconds(1)},  // Part of a microsecond rounds down.
      {3'579'545, 3'579'545, microseconds(1'000'000)},
      // A machine up for a year at 10 MHz: count times a million would overflow.
      {315'360'000'000'000, 10'000'000, microseconds(31'536'000'000'000)},
      {k_most, 10'000'000,
       microseconds(k_most / 10'000'000 * 1'000'000 + (k_most % 10'000'000) / 10)},
      // A frequency the system should never give: no division by zero.
      {5, 0, microseconds(5'000'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(counter_ticks(c.count, c.frequency), c.expected);
  }
}

TEST(SystemValues, TellsAShortageFromAFailureAndADeathAtStartFromAnEnd) {
  for (const std::uint32_t error : {8U, 14U, 1450U, 1451U, 1452U, 1453U, 1454U, 1455U, 1816U}) {
    EXPECT_TRUE(is_resource_shortage(error)) << error;
  }
  // File not found, access denied, bad format, elevation required: trying again would not help.
  for (const std::uint32_t error : {0U, 2U, 5U, 193U, 740U}) {
    EXPECT_FALSE(is_resource_shortage(error)) << error;
  }
  EXPECT_TRUE(died_at_start(0xC0000142U));
  EXPECT_TRUE(died_at_start(0xC000012DU));
  // Ended normally, with an error of its own, killed, or crashed: it ran.
  for (const std::uint32_t code : {0U, 1U, 2U, 0xC000013AU, 0xC0000005U}) {
    EXPECT_FALSE(died_at_start(code)) << code;
  }
}

}  // namespace
}  // namespace sweepmark
