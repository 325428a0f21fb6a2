#pragma once

// How the program reads the numbers Windows gives it: performance-counter readings, the error
// numbers of a process creation, and the exit codes of a process that ended.

#include <chrono>
#include <cstdint>

namespace sweepmark {

/// Microseconds since the counter started from a reading `count` of a counter that runs at
/// `frequency` counts a second, without overflowing on long uptimes. A frequency below one
/// counts as one.
std::chrono::microseconds counter_ticks(std::int64_t count, std::int64_t frequency);

/// True for the error numbers with which creating a process says the system lacks resources
/// for it now (memory, commit, system resources, quota): it may succeed once another process
/// has ended.
bool is_resource_shortage(std::uint32_t error);

/// True for the exit codes of a process that died as it started because the system could not
/// give it what it needs to start: a DLL that could not initialise (0xC0000142, as a console
/// without desktop heap ends) or no commit left (0xC000012D). Such a process did nothing.
bool died_at_start(std::uint32_t exit_code);

}  // namespace sweepmark
