#pragma once

// The public folder on Windows: listed through the wide functions, its entries removed by the
// command interpreter or moved aside into a holding folder, all by the path it was opened by.

#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "platform/win32/processes.h"

namespace sweepmark {

/// Opens the folder `path` (see PublicFolder); the command interpreters it starts join
/// `processes`.
std::unique_ptr<PublicFolder> open_public_folder(std::string_view path,
                                                 std::shared_ptr<ProcessTable> processes);

}  // namespace sweepmark
