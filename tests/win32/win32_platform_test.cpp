// The Win32 backend's clock on the real Win32 API.

#include <windows.h>

#include <memory>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace sweepmark {
namespace {

TEST(Clock, IsMonotonicAndSleepsAtLeastAsLongAsAsked) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const Ticks before = platform->clock();
  platform->sleep_for(std::chrono::milliseconds(30));
  const Ticks after = platform->clock();
  EXPECT_GE(after - before, std::chrono::milliseconds(29));
  EXPECT_LT(after - before, std::chrono::seconds(5));
}

}  // namespace
}  // namespace sweepmark
