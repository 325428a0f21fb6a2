#pragma once

// The run log's file, as each backend provides it: on Linux, with the notes for the next run kept
// in the run folder; on Windows, with the notes kept in the registry.

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sweepmark {

/// Opens `path` for appending (see LogOutput::open_append).
LogOpening open_append_file(std::string_view path);

/// What an earlier run in the current directory left for the next log (see
/// LogOutput::earlier_notes).
std::string read_notes();

/// Replaces what is left for the next run in the current directory (see LogOutput::leave_notes).
void write_notes(std::string_view lines);

}  // namespace sweepmark
