#pragma once

// Who besides the runner and the administrators can change what a folder holds, read from its
// owner and its access list.

#include <windows.h>

namespace sweepmark {

/// True when no account but the runner, SYSTEM, the Administrators and the installer service may
/// change what the folder open as `folder` holds: one of them owns it (an owner may always change
/// who may write), and no entry of its access list that applies to the folder itself lets anyone
/// else add, remove or rename entries, or change the folder's owner or permissions. A folder with
/// no access list at all (FAT) lets everyone do everything.
bool kept_by_administrators(HANDLE folder);

}  // namespace sweepmark
