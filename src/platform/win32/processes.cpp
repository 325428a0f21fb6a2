#include "platform/win32/processes.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/win32/text.h"
#include "winrules/command_line.h"
#include "winrules/system_values.h"

namespace sweepmark {
namespace {

// What CreateProcessA reports for a program whose manifest asks for more rights than ours (not
// every SDK's headers name it).
constexpr DWORD k_error_elevation_required = 740;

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

}  // namespace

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

DWORD wait_milliseconds(Ticks duration) {
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return static_cast<DWORD>(std::clamp<decltype(milliseconds)>(milliseconds, 0, 0x7fffffff));
}

ProcessTable::~ProcessTable() {
  for (const auto& [job, process] : m_processes) {
    if (process != nullptr) {
      CloseHandle(process);
    }
  }
}

Job ProcessTable::add(HANDLE process) {
  const Job job = m_next_job++;
  m_processes.emplace(job, process);
  return job;
}

std::optional<Ended> ProcessTable::wait_any(std::span<const Job> jobs, Ticks timeout) {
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

void ProcessTable::forget(Job job) {
  const auto found = m_processes.find(job);
  if (found != m_processes.end()) {
    if (found->second != nullptr) {
      CloseHandle(found->second);
    }
    m_processes.erase(found);
  }
}

}  // namespace sweepmark
