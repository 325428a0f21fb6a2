#pragma once

// Paths as the system completes and resolves them, and the identity of the file or folder a path
// leads to (volume serial number and file index), which no spelling of the path changes.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace sweepmark {

/// The full path of `path`, completed against the current directory; empty when there is none.
std::string full_path(const std::string& path);

/// The folder that holds the file `full` (a full path), with the separator a drive root keeps.
std::string parent_of(const std::string& full);

/// True when `path` names a device rather than a file on a disk: "\\.\" paths (a disk or volume
/// opened whole, a console, "NUL"), and any "\\?\" or "\??\" path that goes anywhere but a drive
/// letter or a share ("\\?\GLOBALROOT\...", a volume by its GUID). Either separator.
bool is_device_path(std::string_view path);

/// The final path of an open file or folder where the system can give one (Windows Vista on),
/// looked up at run time so that the program still starts where it is missing.
std::string final_path(HANDLE handle);

/// Opens a file or folder for its identity only; folders need backup semantics.
HANDLE open_for_identity(const std::string& path);

/// True when `path`, as the system resolves it (through every link, junction, mount point and
/// ".."), is the root of a drive letter or of a share.
bool resolves_to_a_root(const std::string& path);

/// The volume serial number and file index of `path`; nothing when it cannot be opened.
std::optional<std::tuple<DWORD, DWORD, DWORD>> file_identity(const std::string& path);

}  // namespace sweepmark
