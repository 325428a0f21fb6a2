#pragma once

// The run log's file on Linux.

#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace sweepmark {

/// Opens `path` for appending (see LogOutput::open_append).
std::unique_ptr<AppendFile> open_append_file(std::string_view path);

}  // namespace sweepmark
