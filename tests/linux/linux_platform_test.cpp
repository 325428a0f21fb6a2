// The platform's own services on Linux: the path test, the sleep and the local time.

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_fixture.h"
#include "posix_kit.h"

namespace sweepmark {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // The POSIX test kit.

TEST_F(PosixPlatform, PathTestSeesFilesAndFoldersWithEitherSeparator) {
  write_file(scratch / "d:" / "pub" / "file", "");
  const fs::path cwd = fs::current_path();
  fs::current_path(scratch.path());
  EXPECT_TRUE(platform->path_present("d:\\pub\\"));
  EXPECT_TRUE(platform->path_present("d:\\pub\\file"));
  EXPECT_TRUE(platform->path_present("./d:/pub"));
  EXPECT_FALSE(platform->path_present("d:\\pub\\missing"));
  EXPECT_FALSE(platform->path_present("c:\\AppBroker\\public\\"));
  fs::current_path(cwd);
}

TEST_F(PosixPlatform, SleepsOnAMonotonicClock) {
  const Ticks before = platform->clock();
  platform->sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(platform->clock() - before, std::chrono::milliseconds(50));
}

TEST_F(PosixPlatform, LocalTimeIsTheWallClock) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(::localtime_r(&now, &local), nullptr);
  const LocalTime time = platform->local_time();
  // Readings a few seconds apart on a loaded machine, possibly either side of midnight.
  std::tm read{};
  read.tm_year = time.year - 1900;
  read.tm_mon = time.month - 1;
  read.tm_mday = time.day;
  read.tm_hour = time.hour;
  read.tm_min = time.minute;
  read.tm_sec = time.second;
  read.tm_isdst = -1;
  EXPECT_LE(std::abs(std::difftime(std::mktime(&read), now)), 5.0);
  EXPECT_GE(time.millisecond, 0);
  EXPECT_LE(time.millisecond, 999);
}

}  // namespace
}  // namespace sweepmark
