// The link examiner's limits, on fake time: how long it waits for one link and for all of them,
// how many examiners it leaves behind, and what earlier runs left stuck. The examiners themselves
// are a fake that answers after a set time or never; the real ones are run by the listing's tests
// (posix_platform_test.cpp) and against a file system that never answers (robustness).

#include "platform/linux/link_examiner.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sweepmark {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Target = LinkExaminer::Target;

// Any finite wait is shorter than this, so a link given this delay makes `answer` time out on
// every call.
constexpr Ticks k_never = Ticks::max();

// Time moves only when the code under test sleeps or the fake examiners answer, so each case's
// total time comes out exact.
class FakeClock final : public Clock {
 public:
  Ticks clock() override { return now; }
  void sleep_for(Ticks duration) override { now += duration; }
  Ticks now{0};
};

/// Examiners that answer each link after the time `delays` gives it (10 ms where it gives none),
/// or never; a link whose name starts with 'f' leads to a folder.
class FakeExaminers final : public Examiners {
 public:
  explicit FakeExaminers(FakeClock& clock) : m_clock(clock) {}

  bool start() override {
    ++starts;
    return can_start;
  }
  bool ask(const std::string& name) override {
    asked.push_back(name);
    return true;
  }
  // Answers for the link asked most recently; `ask` and `answer` share nothing else.
  std::optional<char> answer(Ticks within) override {
    const auto delay = delays.find(asked.back());
    const Ticks takes = delay == delays.end() ? Ticks{milliseconds(10)} : delay->second;
    // A wait that times out spends exactly `within`, which is why a link that never answers costs
    // the full two seconds in the cases below and the totals come out even.
    if (takes > within) {
      m_clock.now += within;
      return std::nullopt;
    }
    m_clock.now += takes;
    // 'd' stands for a folder and 'o' for anything else, matching `Target::folder` and
    // `Target::other` in the expectations.
    return asked.back().starts_with('f') ? 'd' : 'o';
  }
  std::optional<StuckExaminer> abandon(const std::string& name) override {
    // Each abandoned examiner reports a process id of 1000 plus the number of starts so far, along
    // with the link it was left on.
    return StuckExaminer{static_cast<pid_t>(1000 + starts), 1, 7, 8, name};
  }
  void finish() override {}

  std::map<std::string, Ticks> delays;
  bool can_start = true;
  int starts = 0;
  std::vector<std::string> asked;

 private:
  FakeClock& m_clock;
};

TEST(LinkExaminer, EveryWaitIsBoundedWhateverTheLinksDo) {
  struct Case {
    const char* what;
    std::vector<std::string> links;
    std::map<std::string, Ticks> delays = {};
    std::vector<std::string> stuck_before = {};
    bool can_start = true;
    // What must come of it.
    std::vector<Target> targets;
    std::vector<std::string> asked = {};
    int starts;
    std::vector<std::string> stuck_after = {};
    Ticks took;
  };
  // The sixth link is "m" rather than "f" because a name starting with 'f' would answer as a
  // folder, and every answered target in the slow case is expected to be `other`.
  const std::vector<std::string> twelve = {"a", "b", "c", "d", "e", "m",
                                           "g", "h", "i", "j", "k", "l"};
  std::map<std::string, Ticks> slow;
  for (const std::string& link : twelve) {
    // At 1.9 s each, ten answers take 19 s. That leaves 1 s of the twenty for "k", which times out
    // at exactly 20 s, so "l" is never asked and no fresh examiner starts.
    slow[link] = milliseconds(1900);
  }
  // In the third case the third abandoned examiner reaches the limit after 3 × 2 s, so "d" and "e"
  // go unasked. A start that fails is not retried: two links, one start. In the last case the two
  // examiners stuck from before plus "b" reach the same limit, so "c" is never asked.
  const std::vector<Case> cases = {
      {.what = "answers in time: one examiner takes every link",
       .links = {"fa", "b", "fc"},
       .targets = {Target::folder, Target::other, Target::folder},
       .asked = {"fa", "b", "fc"},
       .starts = 1,
       .took = milliseconds(30)},
      {.what = "one never answers: given up after two seconds, a fresh examiner takes the next",
       .links = {"a", "fb"},
       .delays = {{"a", k_never}},
       .targets = {Target::unanswered, Target::folder},
       .asked = {"a", "fb"},
       .starts = 2,
       .stuck_after = {"a"},
       .took = seconds(2) + milliseconds(10)},
      {.what = "three never answer: the rest are not asked",
       .links = {"a", "b", "c", "d", "e"},
       .delays = {{"a", k_never}, {"b", k_never}, {"c", k_never}},
       .targets = {Target::unanswered, Target::unanswered, Target::unanswered, Target::unanswered,
                   Target::unanswered},
       .asked = {"a", "b", "c"},
       .starts = 3,
       .stuck_after = {"a", "b", "c"},
       .took = seconds(6)},
      {.what = "slow answers use up the twenty seconds: the rest are not asked",
       .links = twelve,
       .delays = slow,
       .targets = {Target::other, Target::other, Target::other, Target::other, Target::other,
                   Target::other, Target::other, Target::other, Target::other, Target::other,
                   Target::unanswered, Target::unanswered},
       .asked = {"a", "b", "c", "d", "e", "m", "g", "h", "i", "j", "k"},
       .starts = 1,
       .stuck_after = {"k"},
       .took = seconds(20)},
      {.what = "no examiner can start: no link is asked",
       .links = {"a", "b"},
       .can_start = false,
       .targets = {Target::unanswered, Target::unanswered},
       .starts = 1,
       .took = Ticks{0}},
      {.what = "examiners of earlier runs still stuck count, and their links are not asked again",
       .links = {"a", "b", "c"},
       .delays = {{"b", k_never}},
       .stuck_before = {"a", "z"},
       .targets = {Target::unanswered, Target::unanswered, Target::unanswered},
       .asked = {"b"},
       .starts = 1,
       .stuck_after = {"a", "z", "b"},
       .took = seconds(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FakeExaminers examiners(clock);
    examiners.delays = c.delays;
    examiners.can_start = c.can_start;
    std::vector<StuckExaminer> before;
    for (const std::string& link : c.stuck_before) {
      before.push_back({1, 1, 7, 8, link});
    }
    std::vector<Target> targets;
    std::vector<std::string> stuck_after;
    {
      // The examiner lives in this block so that its destruction comes before the checks; any fake
      // time it spends there counts toward `took`.
      LinkExaminer examiner(examiners, clock, before);
      for (const std::string& link : c.links) {
        targets.push_back(examiner.examine(link));
      }
      // Read while the examiner still exists. The earlier runs' leftovers come first, in their
      // order, followed by the examiners abandoned in this run.
      for (const StuckExaminer& stuck : examiner.stuck()) {
        stuck_after.push_back(stuck.link);
      }
    }
    EXPECT_EQ(targets, c.targets);
    EXPECT_EQ(examiners.asked, c.asked);
    EXPECT_EQ(examiners.starts, c.starts);
    EXPECT_EQ(stuck_after, c.stuck_after);
    EXPECT_EQ(clock.now, c.took);
  }
}

}  // namespace
}  // namespace sweepmark
