/*
 * Decides whether anyone but the runner and root could change a file or a folder's entries:
 * ownership by either with no group or other write bit keeps it, and an entry is trusted in a
 * closed folder, or in a sticky one when either owns it.
 */
#include "platform/linux/ownership.h"

namespace sweepmark {
namespace {

// Root, uid 0, counts as the runner.
bool owned_by_runner(const struct stat& info, uid_t runner) {
  return info.st_uid == runner || info.st_uid == 0;
}

}  // namespace

bool kept_by_runner(const struct stat& info, uid_t runner) {
  return owned_by_runner(info, runner) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

FolderAccess folder_access(const struct stat& folder, uid_t runner) {
  if (kept_by_runner(folder, runner)) {
    return FolderAccess::closed;
  }
  // The owner of a sticky folder may still remove any entry in it.
  return owned_by_runner(folder, runner) && (folder.st_mode & S_ISVTX) != 0 ? FolderAccess::sticky
                                                                            : FolderAccess::open;
}

bool placed_by_runner(FolderAccess access, const struct stat& entry, uid_t runner) {
  // For example, in a sticky folder owned by root, an entry owned by another user gives false.
  return access == FolderAccess::closed ||
         (access == FolderAccess::sticky && owned_by_runner(entry, runner));
}

}  // namespace sweepmark
