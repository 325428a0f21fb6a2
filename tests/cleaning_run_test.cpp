// The cleaning run: the order of stop, purge and start, and the restart delay on an injected clock.

#include "clean/cleaning_run.h"

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace sweepmark {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::entry;
using testing::FakePlatform;
using testing::Launch;

constexpr Ticks k_delay = std::chrono::duration_cast<Ticks>(k_restart_delay);

Failures run_clean(FakePlatform& platform, std::string_view path, std::string_view restart) {
  const std::unique_ptr<PublicFolder> folder = platform.open_folder(path);
  return cleaning_run(platform, *folder, path, restart);
}

/// When each launch of `command` came.
std::vector<Ticks> launch_times(const FakePlatform& platform, const std::string& command) {
  std::vector<Ticks> times;
  for (const Launch& launch : platform.launches) {
    if (launch.text == command) {
      times.push_back(launch.at);
    }
  }
  return times;
}

const std::string k_stop = "sc stop \"Clarion Application Broker\"";
const std::string k_start = "sc start \"Clarion Application Broker\"";

class CleaningRun : public ::testing::Test {
 protected:
  void SetUp() override { platform.folders["d:\\pub"] = {entry("a"), entry("ASSETS"), entry("b")}; }
  FakePlatform platform;
};

TEST_F(CleaningRun, RestartFlagDecidesServiceControl) {
  struct Case {
    const char* restart;
    bool control;
  };
  for (const Case c : {Case{"Y", true}, Case{"y", true}, Case{"N", false}, Case{"", false},
                       Case{"n", false}, Case{"1", false}}) {
    SCOPED_TRACE(c.restart);
    platform.launches.clear();
    run_clean(platform, "d:\\pub", c.restart);
    std::vector<std::string> expected = {"delete b", "delete a"};
    if (c.control) {
      expected.insert(expected.begin(), "sc stop \"Clarion Application Broker\"");
      expected.push_back("sc start \"Clarion Application Broker\"");
    }
    EXPECT_EQ(platform.launched_texts(), expected);
  }
}

TEST_F(CleaningRun, StartFollowsTheStopReadingAfterSixSecondsWhateverTheClockSays) {
  // Starting points: zero, a second before local midnight in hundredths, where a signed 32-bit
  // count of hundredths ends, where a 32-bit count of milliseconds ends.
  const std::vector<Ticks> starts = {Ticks{0}, Ticks{86'399'000'000}, Ticks{21'474'836'470'000},
                                     Ticks{4'294'967'295'000}};
  for (const Ticks start : starts) {
    SCOPED_TRACE(start.count());
    FakePlatform fresh;
    fresh.folders = platform.folders;
    fresh.now = start;
    fresh.launch_cost = milliseconds(3);
    run_clean(fresh, "d:\\pub", "Y");
    ASSERT_EQ(fresh.launches.size(), 4u);
    EXPECT_EQ(fresh.launches.front().at, start);
    EXPECT_EQ(fresh.launches.back().at, start + k_delay) << "the start command is exactly on time";
    // Asleep until the service is asked, then until the delay is over, then until it is asked
    // whether it runs: the clock is never polled.
    EXPECT_LE(fresh.sleeps.size(), 3u);
  }
}

TEST_F(CleaningRun, SleepThatEndsEarlyIsResumedNeverCutShort) {
  platform.sleep_percent = 40;
  run_clean(platform, "d:\\pub", "Y");
  EXPECT_GE(platform.launches.back().at, k_delay);
  EXPECT_LT(platform.launches.back().at, k_delay + milliseconds(1));
  EXPECT_GT(platform.sleeps.size(), 1u);
}

TEST_F(CleaningRun, SlowDeletionsAreFollowedByTheStartAtOnce) {
  platform.launch_cost = seconds(4);
  run_clean(platform, "d:\\pub", "Y");
  ASSERT_EQ(platform.launches.size(), 4u);
  EXPECT_EQ(platform.launches.back().at, seconds(12)) << "right after the last deletion";
}

TEST_F(CleaningRun, NothingToDeleteStillRestartsOnTime) {
  platform.folders["d:\\pub"] = {entry("."), entry("..")};
  run_clean(platform, "d:\\pub", "Y");
  ASSERT_EQ(platform.launches.size(), 2u);
  EXPECT_EQ(platform.launches.back().at, k_delay);
}

TEST_F(CleaningRun, MissingFolderStillStopsAndStartsTheService) {
  const Failures report = run_clean(platform, "d:\\gone", "Y");
  EXPECT_TRUE(report.noted(Failure::folder_not_listed));
  EXPECT_EQ(platform.launched_texts(),
            (std::vector<std::string>{"sc stop \"Clarion Application Broker\"",
                                      "sc start \"Clarion Application Broker\""}));
}

TEST_F(CleaningRun, ServiceCommandThatFailsOnceIsLaunchedAgainAtOnce) {
  std::set<std::string> failed_once;
  platform.launch_fails = [&](const Launch& l) {
    return l.kind == Launch::Kind::command && failed_once.insert(l.text).second;
  };
  const Failures report = run_clean(platform, "d:\\pub", "Y");
  EXPECT_FALSE(report.noted(Failure::launch_failed));
  EXPECT_EQ(platform.launched_texts(),
            (std::vector<std::string>{"sc stop \"Clarion Application Broker\"", "delete b",
                                      "delete a", "sc start \"Clarion Application Broker\""}));
  EXPECT_EQ(failed_once.size(), 2u) << "both service commands failed once";
}

// How a run ends, with a service that behaves as services do: slow to stop, failing to start,
// and a run told to end. Every row ends in a known state: the service runs, or the exit code says
// it does not; every subfolder is gone, or the exit code says one is left.
TEST(CleaningRunEnd, EndsInAKnownState) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    int exit_code;
    // The start command's launches, each no sooner than the first and no later than the second.
    std::vector<std::pair<Ticks, Ticks>> starts;
    std::uint32_t state_at_end;
    std::size_t deletions;
    // The run has ended by then.
    Ticks ends_by = seconds(10);
  };
  const std::vector<Case> cases = {
      {"a service that stops in time is started six seconds after the stop",
       [](FakePlatform& p) { p.service.stop_time = seconds(2); },
       0,
       {{k_delay, k_delay}},
       k_service_running,
       2},
      {"a service slower than six seconds to stop is started once it has stopped",
       [](FakePlatform& p) { p.service.stop_time = seconds(10); },
       0,
       {{seconds(10), seconds(10) + milliseconds(500)}},
       k_service_running,
       2,
       seconds(11)},
      {"a service that never stops is not started, and that is reported",
       [](FakePlatform& p) { p.service.stop_hangs = true; },
       64,
       {},
       k_service_stop_pending,
       2,
       std::chrono::duration_cast<Ticks>(k_service_patience) + seconds(1)},
      {"a stalled stop is given up once the service's own wait hint has passed",
       [](FakePlatform& p) {
         p.service.stop_hangs = true;
         p.service.wait_hint_ms = 20'000;
       },
       64,
       {},
       k_service_stop_pending,
       2,
       seconds(23)},
      {"a start that fails is launched once more, and the service runs",
       [](FakePlatform& p) { p.service.start_fails = 1; },
       0,
       {{k_delay, k_delay}, {k_delay, k_delay + seconds(1)}},
       k_service_running,
       2},
      {"a service that never starts is reported",
       [](FakePlatform& p) { p.service.start_fails = 2; },
       64,
       {{k_delay, k_delay}, {k_delay, k_delay + seconds(1)}},
       k_service_stopped,
       2},
      {"a service that is not installed cannot run at the end",
       [](FakePlatform& p) {
         p.service.installed = false;
         p.service.state = 0;
       },
       64,
       {{k_delay, k_delay}},
       0,
       2},
      {"a deletion that died as it started, among the last, is started again",
       [](FakePlatform& p) { p.dies_at_start.insert("a"); },
       0,
       {{k_delay, k_delay}},
       k_service_running,
       3},
      {"a subfolder still there after its deletion is deleted once more once the service stopped",
       [](FakePlatform& p) {
         p.service.stop_time = seconds(3);
         p.stays.insert("b");
       },
       0,
       {{k_delay, k_delay}},
       k_service_running,
       3},
      {"a subfolder still there after both deletions is reported",
       [](FakePlatform& p) {
         p.stays.insert({"b", "b"});
       },
       16,
       {{k_delay, k_delay}},
       k_service_running,
       3},
      {"a run told to end during the wait starts the service at once",
       [](FakePlatform& p) {
         p.service.stop_time = seconds(1);
         p.signal_at = seconds(3);
       },
       64,
       {{seconds(3), seconds(3)}},
       k_service_running,
       2},
      {"a run told to end while deletions run says they are not known to be gone",
       [](FakePlatform& p) {
         p.deletion_time = seconds(100);
         p.signal_at = seconds(8);
       },
       16,
       {{k_delay, k_delay}},
       k_service_running,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.folders["d:\\pub"] = {entry("a"), entry("ASSETS"), entry("b")};
    c.setup(platform);
    const Failures failures = run_clean(platform, "d:\\pub", "Y");
    EXPECT_EQ(failures.exit_code(), c.exit_code);
    const std::vector<Ticks> starts = launch_times(platform, k_start);
    ASSERT_EQ(starts.size(), c.starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
      EXPECT_GE(starts[i], c.starts[i].first);
      EXPECT_LE(starts[i], c.starts[i].second);
    }
    EXPECT_EQ(platform.service.state, c.state_at_end);
    EXPECT_EQ(platform.deleted_names().size(), c.deletions);
    EXPECT_LE(platform.now, c.ends_by) << "no wait lasts for ever";
  }
}

TEST_F(CleaningRun, FailedServiceCommandIsReportedAndTheRunGoesOn) {
  platform.launch_fails = [](const Launch& l) { return l.kind == Launch::Kind::command; };
  const Failures report = run_clean(platform, "d:\\pub", "Y");
  EXPECT_TRUE(report.noted(Failure::launch_failed));
  EXPECT_EQ(platform.deleted_names(), (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace sweepmark
