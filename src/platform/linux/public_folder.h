#pragma once

// The public folder on Linux: opened once, judged for being a root, listed and handed to the
// removers, all through one descriptor.

#include <memory>
#include <string>

#include "platform/linux/children.h"
#include "platform/platform.h"

namespace sweepmark {

/// Opens the folder `path` (see PublicFolder); the removers it starts join `children`, and the
/// waits on the links' examiners are read on `clock`.
std::unique_ptr<PublicFolder> open_public_folder(const std::string& path,
                                                 std::shared_ptr<Children> children, Clock& clock);

}  // namespace sweepmark
