#pragma once

// The run log's file on Linux.

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sweepmark {

/// Opens `path` for appending (see LogOutput::open_append).
LogOpening open_append_file(std::string_view path);

/// What an earlier run in the current working folder left for the next log (see
/// LogOutput::earlier_notes), kept in the run folder.
std::string read_notes();

/// Replaces what is left for the next run in the current working folder (see
/// LogOutput::leave_notes).
void write_notes(std::string_view lines);

}  // namespace sweepmark
