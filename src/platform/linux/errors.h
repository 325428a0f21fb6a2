#pragma once

// The system's errors as the program reports them: errno with the C library's text for it.

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sweepmark {

/// The system's error `error` (an errno value) with its text.
SystemError system_error(int error);

/// A system error as the log shows it: `what`, the system's text for `error`, and its number.
std::string describe_error(std::string_view what, int error);

}  // namespace sweepmark
