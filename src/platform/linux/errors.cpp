/*
 * Pairs an errno value with the C library's text as a SystemError, and prefixes what failed for
 * the log.
 */
#include "platform/linux/errors.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sweepmark {

SystemError system_error(int error) {
  return {static_cast<std::uint32_t>(error), ::strerror(error)};
}

std::string describe_error(std::string_view what, int error) {
  return std::string(what) + ": " + describe(system_error(error));
}

}  // namespace sweepmark
