#pragma once

// The fixture of the Linux backend's tests on real folders: a scratch folder and the real platform.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "posix_kit.h"

namespace sweepmark::testing {

/// Every path below `folder`, links not followed.
inline std::vector<std::string> tree(const std::filesystem::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    paths.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class PosixPlatform : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (scratch / name).string(); }

  /// Waits for a started command to end; its exit code.
  std::uint32_t wait_for(const Started& started) {
    const std::optional<Ended> ended =
        platform->wait_any(std::span(&started.job, 1), std::chrono::seconds(60));
    return ended ? ended->exit_code : 999;
  }

  ScratchFolder scratch;
  std::unique_ptr<Platform> platform = make_real_platform();
};

}  // namespace sweepmark::testing
