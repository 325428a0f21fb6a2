/*
 * Works out what the system makes of a path and which file or folder a path leads to. full_path
 * and parent_of work on text only, and is_device_path reads only the path's prefix.
 * open_for_identity gives the handle that final_path, file_identity and the drive-root scan read.
 * resolves_to_a_root uses the text of the final path when one comes back, and otherwise compares
 * the handle's volume serial and file index with each drive letter's root. Failures come back as
 * empty text, false or nothing, and most failure paths reset the thread's last error to 0.
 */
#include "platform/win32/paths.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "winrules/root_path.h"

namespace sweepmark {
namespace {

/// True when the open folder is the root folder of a drive letter, compared by volume serial
/// number and file index: for systems without final paths.
bool same_as_a_drive_root(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION folder{};
  // When the folder's own identity cannot be read there is nothing to compare against, so it
  // counts as no root.
  if (!GetFileInformationByHandle(handle, &folder)) {
    return false;
  }
  // No "insert a disk" box for an empty drive: the program shows nothing.
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // One bit per drive letter, bit 0 for A: a mask of 0b1100 means C and D exist.
  const DWORD drives = GetLogicalDrives();
  bool root = false;
  // The scan stops at the first drive root that matches.
  for (int letter = 0; letter < 26 && !root; ++letter) {
    if ((drives & (1UL << letter)) == 0) {
      continue;
    }
    // Letter index 2 gives "C:\".
    const std::string drive_root = std::string(1, static_cast<char>('A' + letter)) + ":\\";
    const HANDLE drive = open_for_identity(drive_root);
    if (drive == INVALID_HANDLE_VALUE) {
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // A match needs the same volume and both halves of the file index; a root that cannot be read
    // counts as no match.
    root = GetFileInformationByHandle(drive, &info) &&
           info.dwVolumeSerialNumber == folder.dwVolumeSerialNumber &&
           info.nFileIndexHigh == folder.nFileIndexHigh &&
           info.nFileIndexLow == folder.nFileIndexLow;
    CloseHandle(drive);
  }
  SetErrorMode(old_mode);
  return root;
}

}  // namespace

std::string full_path(const std::string& path) {
  // With no buffer, the call returns the size needed including the closing NUL; the second call
  // returns the length without it, so a length of `needed` or more means the result grew between
  // the calls.
  const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    SetLastError(0);
    return {};
  }
  std::string full(needed, '\0');
  const DWORD length = GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    SetLastError(0);
    return {};
  }
  full.resize(length);
  return full;
}

std::string parent_of(const std::string& full) {
  // "C:\a\b.txt" gives "C:\a"; "C:\b.txt" gives "C:", which gets its separator back as "C:\"; text
  // with no backslash gives empty.
  const std::size_t slash = full.find_last_of('\\');
  if (slash == std::string::npos) {
    return {};
  }
  std::string folder = full.substr(0, slash);
  if (folder.empty() || folder.back() == ':') {
    folder += '\\';
  }
  return folder;
}

bool is_device_path(std::string_view path) {
  // Eight characters are enough: a four-character prefix followed by "C:\" or "UNC\".
  std::string text(path.substr(0, 8));
  std::replace(text.begin(), text.end(), '/', '\\');
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  if (text.starts_with("\\\\.\\")) {
    return true;
  }
  if (!text.starts_with("\\\\?\\") && !text.starts_with("\\??\\")) {
    return false;
  }
  const std::string_view rest = std::string_view(text).substr(4);
  const bool drive =
      rest.size() >= 3 && rest[0] >= 'A' && rest[0] <= 'Z' && rest[1] == ':' && rest[2] == '\\';
  return !drive && !rest.starts_with("UNC\\");
}

std::string final_path(HANDLE handle) {
  using FinalPath = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const FARPROC found =
      kernel == nullptr ? nullptr : GetProcAddress(kernel, "GetFinalPathNameByHandleA");
  if (found == nullptr) {
    return {};
  }
  // Through a generic function pointer, which converts to any other without a warning.
  const auto get = reinterpret_cast<FinalPath>(reinterpret_cast<void (*)()>(found));
  // FILE_NAME_NORMALIZED and VOLUME_NAME_DOS; headers name them only for newer targets.
  constexpr DWORD k_file_name_normalized = 0x0;
  constexpr DWORD k_volume_name_dos = 0x0;
  std::string path(MAX_PATH, '\0');
  // The first try uses MAX_PATH; a return at least as large as the buffer is the size needed, so
  // the second try fits. A return below the size is the length without the NUL.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = get(handle, path.data(), size, k_file_name_normalized | k_volume_name_dos);
    if (length == 0) {
      return {};
    }
    if (length < size) {
      path.resize(length);
      return path;
    }
    path.assign(length + 1, '\0');  // Too small: `length` is the size needed.
  }
  return {};
}

HANDLE open_for_identity(const std::string& path) {
  // Only attributes are asked for, and every kind of sharing is allowed, so other opens of the
  // same file neither block this one nor are blocked by it.
  return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool resolves_to_a_root(const std::string& path) {
  const HANDLE handle = open_for_identity(path);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(0);
    return false;  // Not there: the listing reports it.
  }
  // "\\?\C:\" or "\\?\UNC\server\share\" for a root; the text guard reads both forms.
  const std::string resolved = final_path(handle);
  // With no final path, only drive-letter roots are found by identity; a share root is recognised
  // only from the final path's text.
  const bool root = resolved.empty() ? same_as_a_drive_root(handle) : is_root_path(resolved);
  CloseHandle(handle);
  return root;
}

std::optional<std::tuple<DWORD, DWORD, DWORD>> file_identity(const std::string& path) {
  const HANDLE handle = open_for_identity(path);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(0);
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != FALSE;
  CloseHandle(handle);
  if (!known) {
    SetLastError(0);
    return std::nullopt;
  }
  return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace sweepmark
