#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace sweepmark {

/// Paths arrive as the settings file spells them, often with Windows separators.
inline std::string posix_path(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

}  // namespace sweepmark
