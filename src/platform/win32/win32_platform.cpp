// The Win32 backend: the program's operations through the single-byte (ANSI) functions of the
// Windows API: the settings file and the launches speak the system's ANSI code page, so a stored
// settings file and every path in it read as they were written. The listing alone reads the wide
// names, so that a name the ANSI code page cannot carry is never replaced by a best-fit rendering;
// such a name is deleted through the wide functions.

#include <windows.h>
// After windows.h, whose types they use.
#include <aclapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/entry_time.h"
#include "platform/platform.h"
#include "winrules/command_line.h"
#include "winrules/deletion_command.h"
#include "winrules/root_path.h"
#include "winrules/service_status.h"
#include "winrules/system_values.h"
#include "winrules/utf8.h"

namespace sweepmark {
namespace {

// The buffer of a settings read: a value of at most 1023 characters and the closing NUL.
constexpr DWORD k_profile_buffer = 1024;

constexpr DWORD k_kept_attributes = k_attrib_mask;

// What CreateProcessA reports for a program whose manifest asks for more rights than ours (not
// every SDK's headers name it).
constexpr DWORD k_error_elevation_required = 740;

/// Text in `code_page` as UTF-16.
std::wstring wide_from(UINT code_page, std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(needed, 0)), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), needed);
  return wide;
}

/// A single-byte text as UTF-16, read in the ANSI code page the "A" functions use.
std::wstring widen(std::string_view text) {
  return wide_from(CP_ACP, text);
}

/// A wide name as UTF-8; nothing when it holds half of a surrogate pair.
std::optional<std::string> utf8_from_wide(std::wstring_view wide) {
  return utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
}

/// Valid UTF-8 text as UTF-16.
std::wstring wide_from_utf8(std::string_view utf8) {
  return wide_from(CP_UTF8, utf8);
}

/// The name in the ANSI code page when the code page carries it exactly, so that the ANSI
/// functions address the very same entry; nothing when any character would be lost or replaced
/// by a best-fit look-alike (full-width "ｏｎｅ" by "one"). Every conversion is checked by
/// converting it back, as the flags alone do not catch every code page's best fits.
std::optional<std::string> exact_ansi(std::wstring_view wide) {
  if (wide.empty()) {
    return std::string();
  }
  const int size = static_cast<int>(wide.size());
  const auto convert = [&](DWORD flags, BOOL* used_default) {
    const int needed =
        WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, used_default);
    std::string ansi(static_cast<std::size_t>(std::max(needed, 0)), '\0');
    if (needed > 0) {
      WideCharToMultiByte(CP_ACP, flags, wide.data(), size, ansi.data(), needed, nullptr,
                          used_default);
    }
    return ansi;
  };
  BOOL used_default = FALSE;
  std::string ansi;
  // UTF-8 and GB 18030 take neither the flag nor the used-default pointer, and a few other code
  // pages refuse flags altogether; for them the conversion back decides alone.
  const UINT code_page = GetACP();
  if (code_page == CP_UTF8 || code_page == 54936) {
    ansi = convert(0, nullptr);
  } else {
    ansi = convert(WC_NO_BEST_FIT_CHARS, &used_default);
    if (ansi.empty() &&
        (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER)) {
      used_default = FALSE;
      ansi = convert(0, nullptr);
    }
  }
  if (ansi.empty() || used_default) {
    SetLastError(0);
    return std::nullopt;
  }
  const int back_size = static_cast<int>(ansi.size());
  const int needed =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), back_size, nullptr, 0);
  std::wstring back(static_cast<std::size_t>(std::max(needed, 0)), L'\0');
  if (needed > 0) {
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), back_size, back.data(), needed);
  }
  if (back != wide || ansi.find('\0') != std::string::npos) {
    SetLastError(0);
    return std::nullopt;
  }
  return ansi;
}

/// Hands a program to the shell's "open" action, without waiting and without any dialog of its
/// own when that fails.
bool shell_open(const std::wstring& file, const std::wstring& parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

/// A started process: how the start went and, where there is one, the process's handle, which the
/// caller then owns.
struct StartedProcess {
  Start start = Start::failed;
  HANDLE process = nullptr;
  /// Why it did not start.
  DWORD error = 0;
};

StartedProcess start_process(const LaunchText& text, UINT code_page);

/// A wait in whole milliseconds, rounded up so that it never ends early, and short of INFINITE.
DWORD wait_milliseconds(Ticks duration) {
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return static_cast<DWORD>(std::clamp<decltype(milliseconds)>(milliseconds, 0, 0x7fffffff));
}

/// The full path of `path`, completed against the current directory; empty when there is none.
std::string full_path(const std::string& path) {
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

/// The folder that holds the file `full` (a full path), with the separator a drive root keeps.
std::string parent_of(const std::string& full) {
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

/// True when `path` names a device rather than a file on a disk: "\\.\" paths (a disk or volume
/// opened whole, a console, "NUL"), and any "\\?\" or "\??\" path that goes anywhere but a drive
/// letter or a share ("\\?\GLOBALROOT\...", a volume by its GUID). Either separator.
bool is_device_path(std::string_view path) {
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

/// A security identifier's bytes, for comparison: revision, count, authority and the counted
/// sub-authorities.
std::string sid_bytes(const void* sid) {
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::string(reinterpret_cast<const char*>(bytes), 8 + std::size_t{4} * bytes[1]);
}

/// A security identifier of the NT authority (S-1-5-...), as bytes.
std::string nt_sid(std::initializer_list<DWORD> parts) {
  std::string bytes = {1, static_cast<char>(parts.size()), 0, 0, 0, 0, 0, 5};
  for (const DWORD part : parts) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes += static_cast<char>((part >> shift) & 0xFF);
    }
  }
  return bytes;
}

/// The account the program runs as, as bytes; empty when it cannot be told.
std::string runner_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    SetLastError(0);
    return {};
  }
  alignas(TOKEN_USER) unsigned char buffer[256] = {};
  DWORD size = 0;
  std::string sid;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    sid = sid_bytes(reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid);
  }
  CloseHandle(token);
  SetLastError(0);
  return sid;
}

/// True when no account but the runner, SYSTEM, the Administrators and the installer service may
/// change what the folder open as `folder` holds: one of them owns it (an owner may always change
/// who may write), and no entry of its access list that applies to the folder itself lets anyone
/// else add, remove or rename entries, or change the folder's owner or permissions. A folder with
/// no access list at all (FAT) lets everyone do everything.
bool kept_by_administrators(HANDLE folder) {
  PSID owner = nullptr;
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &access, nullptr, &descriptor) != ERROR_SUCCESS) {
    SetLastError(0);
    return false;
  }
  const std::string runner = runner_sid();
  const auto trusted = [&](const void* sid) {
    const std::string bytes = sid_bytes(sid);
    return bytes == runner || bytes == nt_sid({18}) || bytes == nt_sid({32, 544}) ||
           bytes == nt_sid({80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464});
  };
  // Adding a file or a folder, removing an entry, deleting or renaming the folder, and taking it
  // over or changing its permissions; the generic rights that include any of them.
  constexpr DWORD k_changes = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                              WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  bool kept = owner != nullptr && access != nullptr && trusted(owner);
  // The entries follow the list's header, each with a header of its own that gives its size.
  std::size_t at = sizeof(ACL);
  for (WORD i = 0; kept && i < access->AceCount; ++i) {
    const auto* header =
        reinterpret_cast<const ACE_HEADER*>(reinterpret_cast<const unsigned char*>(access) + at);
    if (at + sizeof(ACE_HEADER) > access->AclSize || header->AceSize < sizeof(ACE_HEADER) ||
        at + header->AceSize > access->AclSize) {
      kept = false;  // A list that cannot be read through is no list to trust.
      break;
    }
    if ((header->AceFlags & INHERIT_ONLY_ACE) == 0) {
      if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
        const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        kept = (allowed->Mask & k_changes) == 0 || trusted(&allowed->SidStart);
      } else if (header->AceType != ACCESS_DENIED_ACE_TYPE &&
                 header->AceType != SYSTEM_AUDIT_ACE_TYPE &&
                 header->AceType != SYSTEM_ALARM_ACE_TYPE) {
        // Another kind of entry that may let someone in: not read, not trusted.
        kept = false;
      }
    }
    at += header->AceSize;
  }
  LocalFree(descriptor);
  return kept;
}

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
std::string notes_value_name();

/// The system's error `error` with its text, in the system's language (the full stop and the line
/// end it ends in left out).
SystemError system_error(DWORD error) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  SetLastError(0);
  return {error, std::string(text, length)};
}

/// A system error as the log shows it: `what`, the system's text for `error`, and its number.
std::string describe_error(std::string_view what, DWORD error) {
  std::string out(what);
  out += out.empty() ? "" : ": ";
  return out + describe(system_error(error));
}

/// The processes the program started and waits for, each under a job number, with the handle the
/// system gave it: none for one the shell started for us, which cannot be waited for.
class ProcessTable {
 public:
  ProcessTable() = default;
  ~ProcessTable() {
    for (const auto& [job, process] : m_processes) {
      if (process != nullptr) {
        CloseHandle(process);
      }
    }
  }
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  Job add(HANDLE process) {
    const Job job = m_next_job++;
    m_processes.emplace(job, process);
    return job;
  }

  std::optional<Ended> wait_any(std::span<const Job> jobs, Ticks timeout) {
    // One wait takes at most 64 handles; the run never watches that many.
    const std::size_t count = std::min<std::size_t>(jobs.size(), MAXIMUM_WAIT_OBJECTS);
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (std::size_t i = 0; i < count; ++i) {
      const auto found = m_processes.find(jobs[i]);
      // A process the shell started for us has no handle to wait on: it counts as ended at once.
      if (found == m_processes.end() || found->second == nullptr) {
        forget(jobs[i]);
        return Ended{i, Ending::ran, 0};
      }
      handles[i] = found->second;
    }
    if (count == 0) {
      return std::nullopt;
    }
    const DWORD milliseconds = wait_milliseconds(timeout);
    const DWORD result =
        WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, milliseconds);
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
      const std::size_t index = result - WAIT_OBJECT_0;
      DWORD exit_code = 0;
      GetExitCodeProcess(handles[index], &exit_code);
      forget(jobs[index]);
      return Ended{index, died_at_start(exit_code) ? Ending::could_not_start : Ending::ran,
                   exit_code};
    }
    if (result == WAIT_FAILED) {
      // No handle of ours fails a wait; should one ever, the wait still takes its time rather
      // than turning into a busy loop.
      SetLastError(0);
      Sleep(milliseconds);
    }
    return std::nullopt;
  }

  /// Closes the handle of `job`, if it has one, and forgets it: the process runs on unwatched.
  void forget(Job job) {
    const auto found = m_processes.find(job);
    if (found != m_processes.end()) {
      if (found->second != nullptr) {
        CloseHandle(found->second);
      }
      m_processes.erase(found);
    }
  }

 private:
  std::map<Job, HANDLE> m_processes;
  Job m_next_job = 1;
};

/// A named mutex held for the rest of the program. The system frees it with the process, however
/// the process ends, and hands it to the next one that asks (as abandoned, which counts as free).
class RunMutex {
 public:
  RunMutex() = default;
  ~RunMutex() {
    if (m_mutex != nullptr) {
      ReleaseMutex(m_mutex);
      CloseHandle(m_mutex);
    }
  }
  RunMutex(const RunMutex&) = delete;
  RunMutex& operator=(const RunMutex&) = delete;

  /// Takes the run lock of what `path` names (a folder), by its identity: every spelling of a
  /// path to it, links and junctions included, gives the same lock.
  RunLock take(std::string_view what, const std::string& path);

 private:
  HANDLE m_mutex = nullptr;
};

class Win32Platform final : public Platform {
 public:
  Win32Platform() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    m_frequency = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  }

  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  std::string read_setting(std::string_view section, std::string_view key,
                           std::string_view fallback, std::string_view file) override {
    // One buffer holds the default going in and the value coming out: where the key is missing,
    // the profile function leaves the default in place.
    char buffer[k_profile_buffer] = {};
    const std::size_t kept = std::min<std::size_t>(fallback.size(), k_profile_buffer - 1);
    std::copy_n(fallback.begin(), kept, buffer);
    const std::string section_z(section);
    const std::string key_z(key);
    const std::string file_z(file);
    GetPrivateProfileStringA(section_z.c_str(), key_z.c_str(), buffer, buffer, k_profile_buffer,
                             file_z.c_str());
    buffer[k_profile_buffer - 1] = '\0';
    return std::string(buffer);
  }

  Outcome write_setting(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view file) override {
    const std::string section_z(section);
    const std::string key_z(key);
    const std::string value_z(value);
    const std::string file_z(file);
    if (!WritePrivateProfileStringA(section_z.c_str(), key_z.c_str(), value_z.c_str(),
                                    file_z.c_str())) {
      return Outcome::failed(system_error(GetLastError()));
    }
    return {};
  }

  bool path_present(std::string_view path) override {
    std::string tested(path);
    if (!AreFileApisANSI()) {
      // The file functions read OEM text here; the path, like all our text, is ANSI.
      std::string oem(tested.size() + 1, '\0');
      CharToOemA(tested.c_str(), oem.data());
      oem.resize(oem.find('\0'));
      tested = std::move(oem);
    }
    const DWORD attributes = GetFileAttributesA(tested.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_OFFLINE) != 0) {
      // Absent is an ordinary answer; it leaves no error behind for whoever asks next.
      SetLastError(0);
      return false;
    }
    return true;
  }

  void set_default_icon(std::string_view file) override {
    if (m_icon != nullptr) {
      DestroyIcon(m_icon);
      m_icon = nullptr;
    }
    const std::string file_z(file);
    m_icon = static_cast<HICON>(LoadImageA(nullptr, file_z.c_str(), IMAGE_ICON, 0, 0,
                                           LR_LOADFROMFILE | LR_DEFAULTSIZE | LR_SHARED));
  }

  std::unique_ptr<PublicFolder> open_folder(std::string_view path) override;

  LogOpening open_append(std::string_view path) override {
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

  bool is_settings_file(std::string_view path, std::string_view settings_file) override;

  std::string earlier_notes() override {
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

  void leave_notes(std::string_view lines) override {
    const std::string name = notes_value_name();
    HKEY key = nullptr;
    if (name.empty() || RegCreateKeyExA(HKEY_LOCAL_MACHINE, k_notes_key, 0, nullptr, 0,
                                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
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

  LocalTime local_time() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {now.wYear,   now.wMonth,  now.wDay,         now.wHour,
            now.wMinute, now.wSecond, now.wMilliseconds};
  }

  Started launch(const LaunchText& command) override {
    const StartedProcess started = start_process(command, CP_ACP);
    if (started.start != Start::started) {
      return {started.start, 0, system_error(started.error)};
    }
    return {Start::started, m_processes->add(started.process), {}};
  }

  std::uint32_t process_id() override { return GetCurrentProcessId(); }

  std::string current_folder() override {
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    std::string folder(needed, '\0');
    const DWORD length = GetCurrentDirectoryA(needed, folder.data());
    SetLastError(0);
    folder.resize(length < needed ? length : 0);
    return folder;
  }

  std::optional<Ended> wait_any(std::span<const Job> jobs, Ticks timeout) override {
    return m_processes->wait_any(jobs, timeout);
  }

  void release(Job job) override { m_processes->forget(job); }

  ServiceStatus query_service(std::string_view name) override;

  RunLock lock_settings() override {
    // The settings file is always ".\Sweepmark.ini": its folder, however it is reached, is what
    // two runs must not share.
    return m_settings_lock.take("settings", ".");
  }

  Ticks clock() override {
    // The performance counter never goes back and ignores the local clock, unlike GetLocalTime,
    // so the restart wait neither stalls at midnight nor shrinks when the clock is set.
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return counter_ticks(count.QuadPart, m_frequency);
  }

  void sleep_for(Ticks duration) override { Sleep(wait_milliseconds(duration)); }

 private:
  LONGLONG m_frequency = 1;
  HICON m_icon = nullptr;
  std::shared_ptr<ProcessTable> m_processes = std::make_shared<ProcessTable>();
  RunMutex m_settings_lock;
};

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

/// The final path of an open file or folder where the system can give one (Windows Vista on),
/// looked up at run time so that the program still starts where it is missing.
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

/// Opens a file or folder for its identity only; folders need backup semantics.
HANDLE open_for_identity(const std::string& path) {
  return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

/// True when the open folder is the root folder of a drive letter, compared by volume serial
/// number and file index: for systems without final paths.
bool same_as_a_drive_root(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION folder{};
  if (!GetFileInformationByHandle(handle, &folder)) {
    return false;
  }
  // No "insert a disk" box for an empty drive: the program shows nothing.
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const DWORD drives = GetLogicalDrives();
  bool root = false;
  for (int letter = 0; letter < 26 && !root; ++letter) {
    if ((drives & (1UL << letter)) == 0) {
      continue;
    }
    const std::string drive_root = std::string(1, static_cast<char>('A' + letter)) + ":\\";
    const HANDLE drive = open_for_identity(drive_root);
    if (drive == INVALID_HANDLE_VALUE) {
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    root = GetFileInformationByHandle(drive, &info) &&
           info.dwVolumeSerialNumber == folder.dwVolumeSerialNumber &&
           info.nFileIndexHigh == folder.nFileIndexHigh &&
           info.nFileIndexLow == folder.nFileIndexLow;
    CloseHandle(drive);
  }
  SetErrorMode(old_mode);
  return root;
}

/// True when `path`, as the system resolves it (through every link, junction, mount point and
/// ".."), is the root of a drive letter or of a share.
bool resolves_to_a_root(const std::string& path) {
  const HANDLE handle = open_for_identity(path);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(0);
    return false;  // Not there: the listing reports it.
  }
  // "\\?\C:\" or "\\?\UNC\server\share\" for a root; the text guard reads both forms.
  const std::string resolved = final_path(handle);
  const bool root = resolved.empty() ? same_as_a_drive_root(handle) : is_root_path(resolved);
  CloseHandle(handle);
  return root;
}

/// The volume serial number and file index of `path`; nothing when it cannot be opened.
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

bool Win32Platform::is_settings_file(std::string_view path, std::string_view settings_file) {
  // By identity, so that every spelling of the name, a link and a second hard link count.
  const auto log = file_identity(std::string(path));
  return log && log == file_identity(std::string(settings_file));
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

RunLock RunMutex::take(std::string_view what, const std::string& path) {
  // Named by the folder's identity: volume serial number and file index.
  std::string name = "Global\\Sweepmark-" + std::string(what);
  if (const auto identity = file_identity(path)) {
    char text[40];
    (void)std::snprintf(text, sizeof text, "-%08lX-%08lX%08lX",
                        static_cast<unsigned long>(std::get<0>(*identity)),
                        static_cast<unsigned long>(std::get<1>(*identity)),
                        static_cast<unsigned long>(std::get<2>(*identity)));
    name += text;
  } else {
    return RunLock::unavailable;
  }
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, widen(name).c_str());
  if (mutex == nullptr) {
    SetLastError(0);
    return RunLock::unavailable;
  }
  const DWORD result = WaitForSingleObject(mutex, 0);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    m_mutex = mutex;
    return RunLock::taken;
  }
  CloseHandle(mutex);
  SetLastError(0);
  return result == WAIT_TIMEOUT ? RunLock::held_elsewhere : RunLock::unavailable;
}

ServiceStatus Win32Platform::query_service(std::string_view name) {
  // Query access only: the state is read, never changed, and never from the service control
  // tool's printed text, which is translated on Windows in other languages.
  ServiceStatus status;
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    const DWORD error = GetLastError();
    status.no_resources = is_resource_shortage(error);
    status.problem = describe_error("the service control manager could not be opened", error);
    return status;
  }
  const SC_HANDLE service = OpenServiceW(manager, widen(name).c_str(), SERVICE_QUERY_STATUS);
  SERVICE_STATUS read{};
  if (service == nullptr || !QueryServiceStatus(service, &read)) {
    const DWORD error = GetLastError();
    status.no_resources = is_resource_shortage(error);
    status.problem = describe_error("the service could not be asked", error);
  } else {
    status.state = read.dwCurrentState;
    status.error = read.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                       ? read.dwServiceSpecificExitCode
                       : read.dwWin32ExitCode;
    status.checkpoint = read.dwCheckPoint;
    status.wait_hint_ms = read.dwWaitHint;
  }
  if (service != nullptr) {
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return status;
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

std::unique_ptr<PublicFolder> Win32Platform::open_folder(std::string_view path) {
  return std::make_unique<Win32Folder>(path, m_processes);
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

/// The program `program` (a file name) as the system folder holds it, or nothing.
std::wstring system_folder_program(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) {
    return {};
  }
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return {};
  }
  std::wstring path(folder, length);
  if (path.back() != L'\\') {
    path += L'\\';
  }
  path += program;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetLastError(0);
    return {};
  }
  return path;
}

/// Starts the command `text`, written in `code_page` (the ANSI code page, or UTF-8 for a name the
/// ANSI code page cannot carry), as a process of its own, without waiting for it. Every command
/// of the program starts here, and its text is made wide once, here; the wide functions then see
/// exactly what the ANSI ones would have.
///
/// The program word follows the launch rules: one with an extension other than ".exe" is handed
/// to the shell's "open" action; any other runs with ".exe" appended where it has no extension,
/// from the command line made of the quoted program word and the argument text. A program word
/// without a path is taken from the system folder where it is there, named as the application:
/// the program runs as administrator in a folder others may write to, and Windows' standard
/// search would look in the program's own folder and the current directory first, where a
/// planted `cmd.exe` would run with our rights. Any other word is left to that search. The child
/// inherits no handle, gets our environment and current directory and a console window of its
/// own, shown normally. A program whose manifest asks for more rights than ours is handed to the
/// shell's "open" action once, which gives no handle to wait on.
StartedProcess start_process(const LaunchText& text, UINT code_page) {
  if (text.program.empty()) {
    return {Start::failed, nullptr, ERROR_FILE_NOT_FOUND};
  }
  const std::wstring program = wide_from(code_page, windows_program(text.program));
  const std::wstring arguments = wide_from(code_page, text.arguments);
  if (program_kind(text.program) == ProgramKind::document) {
    const bool opened = shell_open(program, arguments);
    return {opened ? Start::started : Start::failed, nullptr, opened ? 0 : GetLastError()};
  }
  const std::wstring application = system_folder_program(program);
  std::wstring line = wide_from(code_page, windows_command_line(text));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr,
                     nullptr, FALSE, CREATE_PRESERVE_CODE_AUTHZ_LEVEL, nullptr, nullptr, &startup,
                     &process)) {
    CloseHandle(process.hThread);
    return {Start::started, process.hProcess};
  }
  const DWORD error = GetLastError();
  SetLastError(0);
  if (error == k_error_elevation_required) {
    const bool opened = shell_open(application.empty() ? program : application, arguments);
    return {opened ? Start::started : Start::failed, nullptr, opened ? 0 : GetLastError()};
  }
  return {is_resource_shortage(error) ? Start::no_resources : Start::failed, nullptr, error};
}

}  // namespace

std::unique_ptr<Platform> make_real_platform() {
  return std::make_unique<Win32Platform>();
}

}  // namespace sweepmark
