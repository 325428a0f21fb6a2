#pragma once

// The system's errors as the program reports them: with their text, in the system's language.

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sweepmark {

/// The system's error `error` with its text, in the system's language (the full stop and the line
/// end it ends in left out).
SystemError system_error(DWORD error);

/// A system error as the log shows it: `what`, the system's text for `error`, and its number.
std::string describe_error(std::string_view what, DWORD error);

}  // namespace sweepmark
