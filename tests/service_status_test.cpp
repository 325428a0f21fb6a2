// The service's state as the service control tool prints it: what the Linux build reads.

#include "winrules/service_status.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sweepmark {
namespace {

TEST(ServiceStatus, ReadsTheStateLinesTheToolPrints) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<ServiceStatus> expected;
  };
  // The text as Windows prints it: line ends of CR LF, blank padding, and the flags on a line of
  // their own that the parser must pass over.
  const std::string running =
      "\r\nSERVICE_NAME: Clarion Application Broker \r\n"
      "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
      "        STATE              : 4  RUNNING \r\n"
      "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
      "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
      "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
      "        CHECKPOINT         : 0x0\r\n"
      "        WAIT_HINT          : 0x0\r\n";
  // Only the first four fields are compared below. The expected values of the other two play no
  // part.
  const std::vector<Case> cases = {
      {"running, as Windows prints it", running, ServiceStatus{4, 0, 0, 0, false, {}}},
      {"stopping, with its progress",
       "STATE : 3  STOP_PENDING\nCHECKPOINT : 0x2\nWAIT_HINT : 0x7530\n",
       ServiceStatus{3, 0, 2, 30000, false, {}}},
      {"stopped, with the error it reported",
       "WIN32_EXIT_CODE    : 1067  (0x42b)\nSTATE              : 1  STOPPED\n",
       ServiceStatus{1, 1067, 0, 0, false, {}}},
      {"no such service", "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n",
       std::nullopt},
      {"no state line", "SERVICE_NAME: x\nWAIT_HINT : 0x0\n", std::nullopt},
      {"a state that is no number", "STATE : RUNNING\n", std::nullopt},
      {"a state of 0", "STATE : 0\n", std::nullopt},
      {"a number past 32 bits", "STATE : 4\nWAIT_HINT : 0x1ffffffff\n", std::nullopt},
      {"nothing at all", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<ServiceStatus> read = parse_sc_query(c.text);
    // ASSERT stops the case before the optional values below are read when only one side has a
    // value.
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(read->state, c.expected->state);
      EXPECT_EQ(read->error, c.expected->error);
      EXPECT_EQ(read->checkpoint, c.expected->checkpoint);
      EXPECT_EQ(read->wait_hint_ms, c.expected->wait_hint_ms);
    }
  }
}

TEST(ServiceStatus, NamesEachStateAsTheToolDoes) {
  EXPECT_EQ(service_state_name(k_service_stopped), "STOPPED");
  EXPECT_EQ(service_state_name(k_service_stop_pending), "STOP_PENDING");
  EXPECT_EQ(service_state_name(k_service_running), "RUNNING");
  // 7 is named PAUSED. Both 0 and a number with no name give UNKNOWN.
  EXPECT_EQ(service_state_name(7), "PAUSED");
  EXPECT_EQ(service_state_name(0), "UNKNOWN");
  EXPECT_EQ(service_state_name(99), "UNKNOWN");
}

}  // namespace
}  // namespace sweepmark
