// The deletion pool, seen through a whole cleaning run on the fake platform and its clock: how many
// deletions run at once, what a refusal or a deletion that cannot start costs, and when the service
// is started again.

#include "clean/deletion_pool.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clean/cleaning_run.h"
#include "fake_platform.h"

namespace sweepmark {
namespace {

using std::chrono::seconds;
using testing::entry;
using testing::FakePlatform;
using testing::k_never;
using testing::Launch;

constexpr Ticks k_patience = std::chrono::duration_cast<Ticks>(k_deletion_patience);

struct Case {
  const char* name;
  int subfolders;
  Ticks deletion_time;
  // Subfolders, by number, whose deletion never ends.
  std::vector<int> hung = {};
  std::size_t process_limit = SIZE_MAX;
  // Subfolders, by number, whose deletion dies as it starts, once per mention.
  std::vector<int> dies = {};
  // Subfolders, by number, whose launch fails (not for lack of resources), once per mention.
  std::vector<int> fails = {};
  // Subfolders, by number, that cannot be moved aside.
  std::vector<int> unmovable = {};
  // What each move aside and each launch cost.
  Ticks move_time{0};
  Ticks launch_cost{0};
  // Another subfolder in the listing, by name.
  std::string also = {};
  // What must come of it.
  std::size_t launched;
  std::size_t most_at_once;
  int exit_code;
  // When the start is launched: at that moment, or (with start_by) between it and start_by.
  Ticks start_at;
  // How many were moved aside ahead of the start.
  std::size_t moved = 0;
  Ticks start_by{0};
};

std::string subfolder(int number) {
  return "s" + std::to_string(100 + number);
}

TEST(DeletionPool, BoundsTheDeletionsAndAlwaysStartsTheService) {
  const std::size_t k = k_deletions_at_once;
  const int many = static_cast<int>(k) * 2 + 4;
  const std::vector<Case> cases = {
      {.name = "no more than the limit: all at once, nothing waits",
       .subfolders = static_cast<int>(k),
       .deletion_time = seconds(10),
       .launched = k,
       .most_at_once = k,
       .exit_code = 0,
       .start_at = seconds(6)},
      {.name = "more than the limit: what still waits is moved aside at the start, deleted after",
       .subfolders = many,
       .deletion_time = seconds(10),
       .launched = std::size_t(many),
       .most_at_once = k,
       .exit_code = 0,
       .start_at = seconds(6),
       .moved = std::size_t(many) - k},
      {.name = "a move refused: that one keeps its place, and the start waits for its launch",
       .subfolders = many,
       .deletion_time = seconds(10),
       .unmovable = {0},  // the last in the queue
       .launched = std::size_t(many),
       .most_at_once = k,
       .exit_code = 0,
       .start_at = seconds(10),
       .moved = std::size_t(many) - k - 1},
      {.name = "a holding folder an earlier run left is deleted like any other subfolder",
       .subfolders = 2,
       .deletion_time = seconds(1),
       .also = "Sweepmark-deleting-1",
       .launched = 3,
       .most_at_once = 3,
       .exit_code = 0,
       .start_at = seconds(6)},
      {.name =
           "thousands waiting and moves that cost time: the end of the queue moves ahead of the "
           "start, between launches, so that the moves hardly hold the start up",
       .subfolders = 3000,
       .deletion_time = std::chrono::milliseconds(50),
       .move_time = std::chrono::milliseconds(1),
       .launched = 3000,
       .most_at_once = k,
       .exit_code = 0,
       .start_at = seconds(6),
       .moved = 2072,
       .start_by = std::chrono::milliseconds(6500)},
      {.name =
           "launches that take most of the time and moves that cost milliseconds (Windows): the "
           "moves take the share of the time that they need, and are done when the start is due "
           "(within the launch under way then)",
       .subfolders = 500,
       .deletion_time = std::chrono::milliseconds(500),
       .move_time = std::chrono::milliseconds(2),
       .launch_cost = std::chrono::milliseconds(60),
       .launched = 500,
       .most_at_once = k,
       .exit_code = 0,
       .start_at = seconds(6),
       .moved = 416,
       .start_by = std::chrono::milliseconds(6100)},
      {.name = "a process limit below ours: refusals wait for an end and are tried again",
       .subfolders = many,
       .deletion_time = seconds(1),
       .process_limit = 3,
       .launched = std::size_t(many),
       .most_at_once = 3,
       .exit_code = 0,
       .start_at = seconds(6),
       .moved = 2},
      {.name = "refused with none of ours running: every launch fails, the run ends",
       .subfolders = 3,
       .deletion_time = seconds(1),
       .process_limit = 0,
       .launched = 0,
       .most_at_once = 0,
       .exit_code = 8,
       .start_at = seconds(6)},
      {.name = "a refused start waits for a deletion to end and is tried again",
       .subfolders = 2,
       .deletion_time = seconds(100),
       .process_limit = 2,
       .launched = 2,
       .most_at_once = 2,
       .exit_code = 0,
       .start_at = seconds(100)},
      {.name = "a deletion that dies as it starts is started once more",
       .subfolders = many,
       .deletion_time = seconds(1),
       .dies = {many - 1},
       .launched = std::size_t(many) + 1,
       .most_at_once = k,
       .exit_code = 0,
       .start_at = seconds(6)},
      {.name = "one that dies at both starts is reported",
       .subfolders = many,
       .deletion_time = seconds(1),
       .dies = {many - 1, many - 1},
       .launched = std::size_t(many) + 1,
       .most_at_once = k,
       .exit_code = 8,
       .start_at = seconds(6)},
      {.name = "a launch that fails is tried once more, after one of ours has ended",
       .subfolders = many,
       .deletion_time = seconds(1),
       .fails = {many - 1, 3},
       .launched = std::size_t(many),
       .most_at_once = k,
       .exit_code = 0,
       .start_at = seconds(6)},
      {.name = "one that fails at both tries is reported, and the others still go",
       .subfolders = many,
       .deletion_time = seconds(1),
       .fails = {3, 3},
       .launched = std::size_t(many) - 1,
       .most_at_once = k,
       .exit_code = 8,
       .start_at = seconds(6)},
      {.name = "a deletion that hangs holds up no other, nor the start, and is reported",
       .subfolders = many,
       .deletion_time = seconds(1),
       .hung = {many - 1},
       .launched = std::size_t(many),
       .most_at_once = k,
       .exit_code = 16,
       .start_at = seconds(6)},
      {.name = "all hang: each is waited for once, then no more start; the service starts",
       .subfolders = many + static_cast<int>(k),
       .deletion_time = k_never,
       .launched = 2 * k,
       .most_at_once = 2 * k,
       .exit_code = 8 + 16,
       .start_at = seconds(6),
       .moved = std::size_t(many)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    FolderEntries& listing = platform.folders["d:\\pub"];
    listing = {entry("."), entry(".."), entry("ASSETS")};
    for (int i = 0; i < c.subfolders; ++i) {
      listing.push_back(entry(subfolder(i)));
    }
    if (!c.also.empty()) {
      listing.push_back(entry(c.also));
    }
    for (const int unmovable : c.unmovable) {
      platform.unmovable.insert(subfolder(unmovable));
    }
    platform.move_time = c.move_time;
    platform.launch_cost = c.launch_cost;
    platform.deletion_time = c.deletion_time;
    for (const int hung : c.hung) {
      platform.deletion_times[subfolder(hung)] = k_never;
    }
    for (const int dies : c.dies) {
      platform.dies_at_start.insert(subfolder(dies));
    }
    platform.process_limit = c.process_limit;
    auto failing = std::make_shared<std::multiset<std::string>>();
    for (const int fails : c.fails) {
      failing->insert(subfolder(fails));
    }
    platform.launch_fails = [failing](const Launch& launch) {
      const auto found = failing->find(launch.name);
      if (found == failing->end()) {
        return false;
      }
      failing->erase(found);
      return true;
    };

    const std::unique_ptr<PublicFolder> folder = platform.open_folder("d:\\pub");
    const Failures failures = cleaning_run(platform, *folder, "d:\\pub", "Y");

    EXPECT_EQ(failures.exit_code(), c.exit_code);
    EXPECT_EQ(platform.deleted_names().size(), c.launched);
    EXPECT_EQ(platform.peak_running, c.most_at_once);
    EXPECT_EQ(platform.moved.size(), c.moved);

    std::vector<Ticks> service;
    for (const Launch& launch : platform.launches) {
      if (launch.kind == Launch::Kind::command) {
        service.push_back(launch.at);
      }
    }
    if (c.process_limit == 0) {
      EXPECT_TRUE(service.empty()) << "the service commands are refused too";
      continue;
    }
    ASSERT_EQ(service.size(), 2u) << "stop, then start";
    if (c.start_by == Ticks{0}) {
      EXPECT_EQ(service.back(), c.start_at);
    } else {
      EXPECT_GE(service.back(), c.start_at);
      EXPECT_LE(service.back(), c.start_by);
    }
    for (const Launch& launch : platform.launches) {
      // After the start, only what was moved aside before it is deleted.
      if (launch.kind == Launch::Kind::deletion && launch.at > service.back()) {
        EXPECT_EQ(launch.place, Place::held) << launch.name;
      }
    }
  }
}

TEST(DeletionPool, EveryDeletionIsAwaitedUntilNoneHasEndedForItsPatience) {
  FakePlatform platform;
  platform.folders["d:\\pub"] = {entry("a"), entry("b"), entry("c")};
  platform.deletion_times = {{"a", k_never}, {"b", k_never}, {"c", seconds(30)}};
  const std::unique_ptr<PublicFolder> folder = platform.open_folder("d:\\pub");
  EXPECT_EQ(cleaning_run(platform, *folder, "d:\\pub", "N").exit_code(), 16)
      << "given up on, so not known to be gone";
  EXPECT_EQ(platform.now, seconds(30) + k_patience) << "awaited until none ended for so long";
  EXPECT_EQ(platform.running(), 2u) << "the two that hang run on";
}

}  // namespace
}  // namespace sweepmark
