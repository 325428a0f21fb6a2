#pragma once

// Who besides the runner can change a file or a folder: the rule that sshd's StrictModes and
// logrotate apply before they trust a file.

#include <sys/stat.h>
#include <sys/types.h>

namespace sweepmark {

/// True when no user but `runner` and root can change the file `info` describes: one of them owns
/// it, and neither its group nor others may write it. An ACL that lets anyone else write shows in
/// the group bits, which then hold the ACL's mask.
bool kept_by_runner(const struct stat& info, uid_t runner);

/// How far users other than the runner and root can change what a folder holds.
enum class FolderAccess {
  /// Not at all: the folder is kept by the runner (see kept_by_runner).
  closed,
  /// It is sticky and belongs to the runner or root: others may add entries of their own, but
  /// none may rename or remove an entry that is not theirs.
  sticky,
  /// They may add, rename and remove entries.
  open,
};

FolderAccess folder_access(const struct stat& folder, uid_t runner);

/// True when the entry `entry` of a folder of `access` cannot have been put there or changed by a
/// user other than the runner and root.
bool placed_by_runner(FolderAccess access, const struct stat& entry, uid_t runner);

}  // namespace sweepmark
