#include "platform/log_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/win32/ownership.h"
#include "platform/win32/paths.h"

namespace sweepmark {
namespace {

/// Why the log `path` (a full path) cannot be kept in the folder that holds it; LogRefusal::none
/// when it can.
LogRefusal folder_refusal(const std::string& full) {
  const std::string folder = parent_of(full);
  const HANDLE handle = CreateFileA(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(0);
    return LogRefusal::unavailable;
  }
  const bool kept = kept_by_administrators(handle);
  CloseHandle(handle);
  return kept ? LogRefusal::none : LogRefusal::open_folder;
}

/// What the file open as `handle` is, as a log: LogRefusal::none for a regular file on a disk with
/// one name that is no reparse point.
LogRefusal judge_log(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    SetLastError(0);
    return LogRefusal::not_a_file;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return LogRefusal::link;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return LogRefusal::not_a_file;
  }
  return info.nNumberOfLinks == 1 ? LogRefusal::none : LogRefusal::hard_link;
}

/// Opens `path` itself, never what a reparse point there leads to, with `access`; creates it with
/// `disposition` OPEN_ALWAYS.
HANDLE open_itself(const std::string& path, DWORD access, DWORD disposition) {
  // Others may read, write and rename the log while it is open: an administrator's viewer
  // never makes a run fail, and a run never holds another one up.
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

/// True when `path` is a regular file on a disk with one name and no reparse point, or (with
/// `missing_too`) nothing at all.
bool plain_file_or_missing(const std::string& path, bool missing_too) {
  const HANDLE handle = open_itself(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    SetLastError(0);
    return missing_too && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool plain = judge_log(handle, info) == LogRefusal::none;
  CloseHandle(handle);
  return plain;
}

/// A disk file open for appending: with FILE_APPEND_DATA alone, every write goes to the end.
class Win32AppendFile final : public AppendFile {
 public:
  Win32AppendFile(HANDLE handle, std::string path, std::uint64_t size)
      : m_handle(handle), m_path(std::move(path)), m_size(size) {}
  ~Win32AppendFile() override { close(); }
  Win32AppendFile(const Win32AppendFile&) = delete;
  Win32AppendFile& operator=(const Win32AppendFile&) = delete;

  std::uint64_t size() const override { return m_size; }

  bool append(std::string_view text) override {
    while (!text.empty()) {
      const DWORD part = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
      DWORD written = 0;
      if (m_handle == nullptr || !WriteFile(m_handle, text.data(), part, &written, nullptr) ||
          written == 0) {
        SetLastError(0);
        return false;
      }
      text.remove_prefix(written);
      m_size += written;
    }
    return true;
  }

  bool set_aside() override {
    // Closed first: Windows renames no file that is open without sharing its deletion. Its folder
    // is one that only administrators can change, so the name still leads where it did; what is
    // renamed, and what it replaces, are plain files all the same.
    close();
    const std::string older = m_path + ".1";
    if (!plain_file_or_missing(m_path, false) || !plain_file_or_missing(older, true) ||
        !MoveFileExA(m_path.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(0);
      return false;
    }
    return true;
  }

 private:
  void close() {
    if (m_handle != nullptr) {
      CloseHandle(m_handle);
      m_handle = nullptr;
    }
  }

  HANDLE m_handle;
  std::string m_path;
  std::uint64_t m_size;
};

/// The registry key under HKEY_LOCAL_MACHINE where a run leaves notes for the next one: only
/// administrators and SYSTEM may change it.
constexpr char k_notes_key[] = "SOFTWARE\\Sweepmark\\Notes";

/// The identity of the current directory, which names its notes: the volume serial number and the
/// folder's file index.
std::string notes_value_name() {
  const auto folder = file_identity(".");
  if (!folder) {
    return {};
  }
  char name[32];
  (void)std::snprintf(name, sizeof name, "%08lx-%08lx%08lx",
                      static_cast<unsigned long>(std::get<0>(*folder)),
                      static_cast<unsigned long>(std::get<1>(*folder)),
                      static_cast<unsigned long>(std::get<2>(*folder)));
  return name;
}

}  // namespace

LogOpening open_append_file(std::string_view path) {
  const std::string path_z(path);
  const std::string full = full_path(path_z);
  if (full.empty()) {
    return {nullptr, LogRefusal::unavailable};
  }
  // Judged by the text before anything is opened: opening a disk or a volume for writing is
  // never harmless. A device name ("NUL", "CON") completes to a "\\.\" path.
  if (is_device_path(path_z) || is_device_path(full)) {
    return {nullptr, LogRefusal::not_a_file};
  }
  if (const LogRefusal refusal = folder_refusal(full); refusal != LogRefusal::none) {
    return {nullptr, refusal};
  }
  const HANDLE handle =
      open_itself(path_z, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(0);
    // A folder, or a link to one, opens only with backup semantics; the attributes of the name
    // itself say which it is.
    const DWORD attributes = GetFileAttributesA(path_z.c_str());
    SetLastError(0);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return {nullptr, LogRefusal::unavailable};
    }
    return {nullptr, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? LogRefusal::link
                     : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? LogRefusal::not_a_file
                                                                      : LogRefusal::unavailable};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (const LogRefusal refusal = judge_log(handle, info); refusal != LogRefusal::none) {
    CloseHandle(handle);
    return {nullptr, refusal};
  }
  const std::uint64_t size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return {std::make_unique<Win32AppendFile>(handle, path_z, size), LogRefusal::none};
}

std::string read_notes() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, k_notes_key, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    SetLastError(0);
    return {};
  }
  const std::string name = notes_value_name();
  std::string text(64 * 1024, '\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(text.size());
  const bool read =
      !name.empty() &&
      RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                       &size) == ERROR_SUCCESS &&
      type == REG_BINARY;
  RegCloseKey(key);
  SetLastError(0);
  text.resize(read ? size : 0);
  return text;
}

void write_notes(std::string_view lines) {
  const std::string name = notes_value_name();
  HKEY key = nullptr;
  if (name.empty() || RegCreateKeyExA(HKEY_LOCAL_MACHINE, k_notes_key, 0, nullptr, 0, KEY_SET_VALUE,
                                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    SetLastError(0);
    return;
  }
  if (lines.empty()) {
    RegDeleteValueA(key, name.c_str());
  } else {
    RegSetValueExA(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(lines.data()),
                   static_cast<DWORD>(std::min<std::size_t>(lines.size(), 64 * 1024)));
  }
  RegCloseKey(key);
  SetLastError(0);
}

}  // namespace sweepmark
