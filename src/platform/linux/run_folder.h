#pragma once

// The folder the program keeps its own run-time files in: the locks of the runs going on, and
// what a run leaves for the next one to know.

#include "platform/linux/fd.h"

namespace sweepmark {

/// Opens the run folder of the user the program runs as, creating it (mode 0700) where it is
/// missing: /run/sweepmark for root and "sweepmark" in $XDG_RUNTIME_DIR for any other user, or,
/// where that cannot be had, /tmp/sweepmark-<uid>. No one else may write into it: a link, a
/// non-folder, a folder of another owner, or one that its group or others may write is refused,
/// as is a parent that others may write without the sticky bit. An invalid Fd when it is refused
/// or cannot be made.
Fd open_run_folder();

}  // namespace sweepmark
