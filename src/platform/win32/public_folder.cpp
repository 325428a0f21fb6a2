#include "platform/win32/public_folder.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/entry_time.h"
#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/run_lock.h"
#include "platform/win32/text.h"
#include "winrules/deletion_command.h"

namespace sweepmark {
namespace {

constexpr DWORD k_kept_attributes = k_attrib_mask;

FolderEntry folder_entry(const WIN32_FIND_DATAW& found) {
  FolderEntry entry;
  const std::wstring_view name(found.cFileName);
  // An alias counts only where the code page carries it exactly; otherwise the long name stands
  // in, as it does for names that have no alias.
  const std::optional<std::string> alias =
      found.cAlternateFileName[0] != L'\0' ? exact_ansi(found.cAlternateFileName) : std::nullopt;
  if (std::optional<std::string> ansi = exact_ansi(name)) {
    entry.NAME = std::move(*ansi);
    entry.SHORTNAME = alias ? *alias : entry.NAME;
  } else if (std::optional<std::string> utf8 = utf8_from_wide(name)) {
    // The purge reads only the long name of such an entry; the alias stays blank.
    entry.NAME = std::move(*utf8);
    entry.FORM = NameForm::utf8;
  } else {
    entry.FORM = NameForm::none;
  }
  FILETIME local{};
  SYSTEMTIME time{};
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) &&
      FileTimeToSystemTime(&local, &time)) {
    entry.DATE = day_number(time.wYear, time.wMonth, time.wDay);
    entry.TIME = time_of_day(time.wHour, time.wMinute, time.wSecond, 0);
  }
  entry.SIZE = static_cast<std::int32_t>(found.nFileSizeLow);
  entry.ATTRIB = static_cast<std::uint8_t>(found.dwFileAttributes & k_kept_attributes);
  // The mask drops this bit, so it is read first.
  entry.LINK = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return entry;
}

/// The longest full path of a subfolder that the command interpreter removes with all it holds:
/// listing the subfolder takes its path and "\\*", and the path limit counts the closing NUL.
/// Under Wine, rmdir /s left a tree one character longer in place and still reported success,
/// with or without the extended-length prefix "\\?\\".
constexpr std::size_t k_longest_removable_path = MAX_PATH - 3;

/// The length of the full path of `path`, as the system completes it against the current
/// directory; nothing when it cannot.
std::optional<std::size_t> full_path_length(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    SetLastError(0);
    return std::nullopt;
  }
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    SetLastError(0);
    return std::nullopt;
  }
  return length;
}

/// The public folder by its path: the command interpreter that deletes is given the path and
/// resolves it afresh, so the folder is kept as the path it was opened by.
class Win32Folder final : public PublicFolder {
 public:
  Win32Folder(std::string_view path, std::shared_ptr<ProcessTable> processes)
      : m_path(path),
        m_processes(std::move(processes)),
        m_root(resolves_to_a_root(m_path)),
        m_code_page(CodePage{GetACP()}),
        m_full_length(full_path_length(widen(m_path))),
        m_identity(file_identity(m_path)) {}

  bool is_root() const override { return m_root; }

  RunLock lock_for_run() override { return m_lock.take("folder", m_path); }

  Outcome list(FolderEntries& list) override;

  std::string resolved_path() const override {
    // Where the system can name it (Vista on): the folder's final path; else its full path.
    const HANDLE handle = open_for_identity(m_path);
    std::string resolved;
    if (handle != INVALID_HANDLE_VALUE) {
      resolved = final_path(handle);
      CloseHandle(handle);
    }
    if (resolved.empty()) {
      char full[MAX_PATH * 4] = {};
      const DWORD length = GetFullPathNameA(m_path.c_str(), sizeof full, full, nullptr);
      resolved.assign(full, length < sizeof full ? length : 0);
    }
    SetLastError(0);
    return resolved;
  }

  bool can_remove(const Deletion& deletion) const override {
    return deletion.form != NameForm::none && m_full_length &&
           removable_length(deletion.place, wide_name(deletion).size());
  }

  Started remove(const Deletion& deletion) override {
    std::optional<std::string> arguments;
    UINT code_page = CP_ACP;
    const std::string folder = folder_of(deletion.place);
    if (deletion.form == NameForm::utf8) {
      // The same command with the same quoting, written in UTF-8 from the wide names: no ANSI
      // text can address this entry.
      const std::optional<std::string> path = utf8_from_wide(widen(folder));
      arguments =
          path ? windows_deletion_arguments(*path, deletion.name, deletion.link) : std::nullopt;
      code_page = CP_UTF8;
    } else if (deletion.form == NameForm::ansi) {
      arguments = windows_deletion_arguments(folder, deletion.name, deletion.link);
    }
    if (!arguments) {
      return {Start::failed, 0, {ERROR_INVALID_NAME, "no command line can carry its path"}};
    }
    const StartedProcess started = start_process({k_deletion_program, *arguments}, code_page);
    if (started.start != Start::started) {
      return {started.start, 0, system_error(started.error)};
    }
    return {Start::started, m_processes->add(started.process), {}};
  }

  bool still_there(const Deletion& deletion) override {
    // The attributes of the entry itself: a link or junction is not followed.
    if (GetFileAttributesW(wide_path(deletion).c_str()) != INVALID_FILE_ATTRIBUTES) {
      return true;
    }
    const DWORD error = GetLastError();
    SetLastError(0);
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }

  std::string removal_error(std::uint32_t exit_code) const override {
    return exit_code == 0
               ? std::string()
               : "the command interpreter ended with exit code " + std::to_string(exit_code);
  }

  Move move_aside(const Deletion& deletion, std::string& reason) override;

  std::string holding_folder() const override { return m_holding; }

  void remove_holding_folder() override {
    // Only where it is empty; what is left in it waits for the next run, which deletes it.
    if (!m_holding.empty() && !RemoveDirectoryW(widen(folder_of(Place::held)).c_str())) {
      SetLastError(0);
    }
  }

  NameRules name_rules() const override { return NameRules::windows; }

  CodePage code_page() const override { return m_code_page; }

  bool holds(std::string_view path) const override;

 private:
  std::string folder_of(Place place) const {
    return place == Place::held ? m_path + "\\" + m_holding : m_path;
  }
  std::wstring wide_name(const Deletion& deletion) const {
    return deletion.form == NameForm::utf8 ? wide_from_utf8(deletion.name) : widen(deletion.name);
  }
  std::wstring wide_path(const Deletion& deletion) const {
    return widen(folder_of(deletion.place)) + L"\\" + wide_name(deletion);
  }
  /// True when a subfolder whose name is `name_length` wide characters long, in `place`, has a
  /// full path the command interpreter can remove.
  bool removable_length(Place place, std::size_t name_length) const {
    const std::size_t holding = place == Place::held ? m_holding.size() + 1 : 0;
    return m_full_length && *m_full_length + holding + 1 + name_length <= k_longest_removable_path;
  }
  bool make_holding_folder(std::string& reason);

  std::string m_path;
  std::shared_ptr<ProcessTable> m_processes;
  bool m_root;
  CodePage m_code_page;
  std::optional<std::size_t> m_full_length;
  std::string m_holding;
  RunMutex m_lock;
  std::optional<std::tuple<DWORD, DWORD, DWORD>> m_identity;
};

/// The holding folder's name says what it is; a number is added where an earlier run left one.
constexpr std::string_view k_holding_name = "Sweepmark-deleting-";
constexpr int k_most_holding_numbers = 100;

bool Win32Folder::make_holding_folder(std::string& reason) {
  for (int number = 1; number <= k_most_holding_numbers; ++number) {
    const std::string name = std::string(k_holding_name) + std::to_string(number);
    if (CreateDirectoryW(widen(m_path + "\\" + name).c_str(), nullptr)) {
      m_holding = name;
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
      reason = describe_error("the holding folder could not be made", error);
      return false;
    }
    SetLastError(0);
  }
  reason = "every name for a holding folder is taken";
  return false;
}

Move Win32Folder::move_aside(const Deletion& deletion, std::string& reason) {
  if (deletion.place != Place::listed || deletion.form == NameForm::none) {
    reason = "it cannot be moved";
    return Move::refused;
  }
  if (m_holding.empty() && !make_holding_folder(reason)) {
    return Move::refused;
  }
  const std::wstring name = wide_name(deletion);
  // Where the command interpreter could not remove it from its new place, it stays where it is.
  if (!removable_length(Place::held, name.size())) {
    reason = "its path in the holding folder would be too long to delete";
    return Move::refused;
  }
  // A rename within the folder's own volume: the entry itself moves, a junction as a junction.
  const std::wstring to = widen(folder_of(Place::held)) + L"\\" + name;
  if (!MoveFileW(wide_path(deletion).c_str(), to.c_str())) {
    reason = describe_error("", GetLastError());
    return Move::refused;
  }
  return Move::moved;
}

bool Win32Folder::holds(std::string_view path) const {
  if (!m_identity) {
    return false;
  }
  const std::string folder = parent_of(full_path(std::string(path)));
  if (folder.empty()) {
    return false;
  }
  // The folder that holds the file as the system resolves it (through junctions, links and mount
  // points), then every folder above it, compared by identity: the names of a resolved path may
  // still differ in letter case or be short names.
  const HANDLE handle = open_for_identity(folder);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(0);
    return false;
  }
  std::string resolved = final_path(handle);
  CloseHandle(handle);
  if (resolved.empty()) {
    resolved = folder;  // Windows XP: the path as written, each folder on it by identity.
  }
  while (true) {
    if (file_identity(resolved) == m_identity) {
      return true;
    }
    if (resolved.ends_with('\\')) {
      return false;  // A root: nothing above it.
    }
    resolved = parent_of(resolved);
    if (resolved.empty()) {
      return false;
    }
  }
}

Outcome Win32Folder::list(FolderEntries& list) {
  // The path is ANSI text, read as the ANSI functions would read it; the names come back wide.
  const std::wstring pattern = widen(m_path) + L"\\*.*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // A folder without a single entry; anything else (no such folder, no access, not a folder)
    // is a listing that failed.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? Outcome() : Outcome::failed(system_error(error));
  }
  do {
    const DWORD attributes = found.dwFileAttributes;
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool hidden_or_system =
        (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    if (directory || !hidden_or_system) {
      list.push_back(folder_entry(found));
    }
    // The conversions above may leave an error of their own behind.
    SetLastError(0);
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  return error == ERROR_NO_MORE_FILES ? Outcome() : Outcome::failed(system_error(error));
}

}  // namespace

std::unique_ptr<PublicFolder> open_public_folder(std::string_view path,
                                                 std::shared_ptr<ProcessTable> processes) {
  return std::make_unique<Win32Folder>(path, std::move(processes));
}

}  // namespace sweepmark
