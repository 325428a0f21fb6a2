#pragma once

// The Linux backend's own remover: a subfolder removed through descriptors, in a process of its
// own.

#include <string>

#include <sys/types.h>

namespace sweepmark {

/// Starts the removal of the entry `name` of the folder open as `folder` in a detached process of
/// its own, never waiting for it. Returns the process's ID, or -1 with errno set when no process
/// could be started. The process does what remove_entry describes, and exits with what that
/// returns. It gets /dev/null as standard
/// input, output and error, keeps no other descriptor of ours but the folder, and runs at nice 10.
pid_t start_remover(int folder, const std::string& name, bool link);

/// Removes the entry `name` of the folder open as `folder`, in the calling process, and returns
/// when it is done. It works only through descriptors: it never follows a link and never enters a
/// folder on another mount, at any depth. With `link` it removes the entry only if it is no
/// folder: a link, never what it leads to, and never a mount point. Without `link` it removes a
/// folder and everything in it that is on the folder's own mount; what another mount holds, and
/// the folders that lead to it, stay. A name that has become a link or a file since it was listed
/// is removed as that link or file. However deep the tree, it holds at most five descriptors of
/// its own at once (two where the descriptor limit leaves no more) and 24 bytes a level; where a
/// folder it climbs back to is no longer the one it came down from (the tree was moved
/// meanwhile), it stops and removes nothing more. Returns 0 when it left nothing, otherwise the
/// first error (an errno value) that left something in place.
int remove_entry(int folder, const char* name, bool link);

}  // namespace sweepmark
