/*
 * Implements the helpers declared in wine_support.h on the Win32 API as Wine provides it: per-test
 * scratch folders under C:\sweepmark-tests, file reading and writing, recursive removal, and the
 * starting of processes. Where Wine's Win32 layer is slow or cannot do a thing (Unix links,
 * thousands of folders), a helper runs /bin/sh through the Z: drive and polls for a mark file the
 * script writes last. run_sweepmark starts sweepmark suspended inside a job object, with a
 * ChildWatch thread polling the process list for its children. The watch's results are read only
 * after that thread has been joined.
 */
#include "wine_support.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <tlhelp32.h>

namespace sweepmark::wine {
namespace {

// Appends the decimal Win32 error code to the message, e.g. "CreateDirectoryA C:\x failed with
// error 5".
std::string last_error_text(std::string_view what) {
  return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

// A FILETIME counts 100-nanosecond intervals since 1601, so dividing by 10,000 gives milliseconds:
// 10,000,000 intervals become 1,000 ms. This is the same clock the test service logs with.
long long filetime_ms(const FILETIME& time) {
  return static_cast<long long>(
      (static_cast<unsigned long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 10'000);
}

// Opens every process that `parent` starts as soon as it appears and keeps it open, so that its
// creation time and program can still be read once it has ended. (Wine's list of the processes in
// a job left out the short-lived ones here, though it counted them, so the watch reads the
// process list instead.)
class ChildWatch {
 public:
  // The thread starts in the initializer list, so it relies on m_thread being declared last:
  // m_parent, the containers and m_stop are built before watch() first reads them.
  explicit ChildWatch(DWORD parent) : m_parent(parent), m_thread([this] { watch(); }) {}
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;
  // Joins first, because the thread may still be appending to m_opened.
  ~ChildWatch() {
    stop();
    for (const HANDLE process : m_opened) {
      CloseHandle(process);
    }
  }

  // A second call finds the thread no longer joinable and does nothing. started() and
  // most_interpreters() call it so they read the containers only after the thread is gone; no lock
  // guards them.
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }

  // Gives one entry per handle ever opened, even when a query fails. Such an entry has an empty
  // program and created_ms 0, which sorts it first. std::sort is not stable, so entries with equal
  // times come in no set order.
  std::vector<Started> started() {
    stop();
    std::vector<Started> result;
    for (const HANDLE process : m_opened) {
      Started entry;
      char path[MAX_PATH] = {};
      DWORD length = MAX_PATH;
      // On entry `length` is the buffer size; on success it holds the characters written, without
      // the terminator.
      if (QueryFullProcessImageNameA(process, 0, path, &length)) {
        entry.program.assign(path, length);
      }
      FILETIME created{}, exited{}, kernel{}, user{};
      if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        entry.created_ms = filetime_ms(created);
      }
      result.push_back(entry);
    }
    std::sort(result.begin(), result.end(),
              [](const Started& a, const Started& b) { return a.created_ms < b.created_ms; });
    return result;
  }

  /// The most command interpreters the parent had running at once, as the snapshots saw them.
  std::size_t most_interpreters() {
    stop();
    return m_most_interpreters;
  }

 private:
  // Returns the raw 100-nanosecond count; it stays 0 when GetProcessTimes fails.
  static unsigned long long creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    return static_cast<unsigned long long>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
  }

  // Takes a snapshot about every millisecond until stop() sets m_stop. Each pass both opens newly
  // seen children and counts the cmd.exe children alive in that snapshot.
  void watch() {
    while (!m_stop) {
      const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
      PROCESSENTRY32 entry{};
      entry.dwSize = sizeof entry;
      std::size_t interpreters = 0;
      for (BOOL more = Process32First(snapshot, &entry); more;
           more = Process32Next(snapshot, &entry)) {
        // Only direct children of sweepmark are followed; processes they start in turn are not.
        if (entry.th32ParentProcessID != m_parent) {
          continue;
        }
        // Wine hands out the number of an ended process again at once.
        const auto known = m_by_id.find(entry.th32ProcessID);
        // A known process whose handle is not yet signalled is the same live process: it is
        // counted, not reopened.
        if (known != m_by_id.end() && WaitForSingleObject(known->second, 0) == WAIT_TIMEOUT) {
          // Still running: a snapshot also lists a process that has just ended.
          interpreters += _stricmp(entry.szExeFile, "cmd.exe") == 0 ? 1U : 0U;
          continue;
        }
        // SYNCHRONIZE lets the wait above test the handle; limited query rights are enough for the
        // image name and times. A process that has already gone cannot be opened and is skipped.
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                           entry.th32ProcessID);
        if (process == nullptr) {
          continue;
        }
        // A process that has just ended can still be listed: the same process, opened again.
        if (known != m_by_id.end() && creation_time(known->second) == creation_time(process)) {
          CloseHandle(process);
          continue;
        }
        m_by_id[entry.th32ProcessID] = process;
        m_opened.push_back(process);
        interpreters += _stricmp(entry.szExeFile, "cmd.exe") == 0 ? 1U : 0U;
      }
      CloseHandle(snapshot);
      // The peak is taken over snapshots, so an interpreter that starts and ends between two
      // snapshots is not counted.
      m_most_interpreters = std::max(m_most_interpreters, interpreters);
      Sleep(1);
    }
  }

  DWORD m_parent;
  std::map<DWORD, HANDLE> m_by_id;
  std::vector<HANDLE> m_opened;
  std::size_t m_most_interpreters = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Everything before the last backslash: "C:\a\b" gives "C:\a", "C:\a" gives "C:", and a path with
// no backslash gives "".
std::string parent_folder(const std::string& path) {
  const std::size_t separator = path.find_last_of('\\');
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

// Plain joining with one backslash and no normalising: ("C:\x", "y") gives "C:\x\y".
std::string child(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).append(1, '\\').append(name);
  return path;
}

// Must run inside a test, since GoogleTest returns no test info outside one. Parameterised test
// names contain '/', which becomes '.' so the name stays one folder. Whatever an earlier run left
// there is removed first.
std::string scratch_folder() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  std::replace(name.begin(), name.end(), '/', '.');
  std::string path = child("C:\\sweepmark-tests", name);
  remove_tree(path);
  make_folder(path);
  return path;
}

// Creates missing parents first, recursively. For "C:\a\b" it recurses to "C:\a" and stops at
// "C:", which is a drive and must not be created. Throws when a folder cannot be made.
void make_folder(const std::string& path) {
  if (exists(path)) {
    return;
  }
  const std::string parent = parent_folder(path);
  if (!parent.empty() && parent.back() != ':') {
    make_folder(parent);
  }
  if (!CreateDirectoryA(path.c_str(), nullptr)) {
    throw std::runtime_error(last_error_text("CreateDirectoryA " + path));
  }
}

// CREATE_ALWAYS creates the file or truncates it; a short write throws just as a failed one does.
void write_file(const std::string& path, std::string_view bytes) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error(last_error_text("CreateFileA " + path));
  }
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != bytes.size()) {
    throw std::runtime_error(last_error_text("WriteFile " + path));
  }
}

// Shares writing so that a file another process still holds open, such as the service's log, can
// be read. Reading stops at end of file (got == 0) or on the first error. std::nullopt means only
// that the file could not be opened.
std::optional<std::string> read_file(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  CloseHandle(file);
  return text;
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Attributes are cleared first so read-only files and folders can be deleted. A reparse point's
// contents are never listed, so a link is removed without touching its target. Failures are
// ignored.
void remove_tree(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return;
  }
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileA(path.c_str());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    for (const std::string& name : folder_names(path)) {
      remove_tree(child(path, name));
    }
  }
  // A directory link is normally removed as a directory; when that fails, DeleteFileA is tried
  // instead.
  if (!RemoveDirectoryA(path.c_str()) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    DeleteFileA(path.c_str());  // How Wine removes a link to a folder.
  }
}

// A missing or unreadable folder gives an empty list. Names are sorted byte-wise, so tests can
// compare listings directly.
std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

/// The Unix path Wine maps a Windows path to.
std::string unix_name(const std::string& path) {
  using UnixName = char*(CDECL*)(const WCHAR*);
  // Only Wine's kernel32 exports this function, so finding it also tells whether the tests run
  // under Wine.
  const auto get = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (get == nullptr) {
    throw std::runtime_error("not running under Wine");
  }
  // Each byte becomes one wide character, so the path is expected to be ASCII.
  std::wstring wide(path.begin(), path.end());
  char* name = get(wide.c_str());
  if (name == nullptr) {
    throw std::runtime_error("no Unix name for " + path);
  }
  std::string result = name;
  // Wine hands the name back on the process heap, and the caller frees it.
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

/// Makes `link` a Unix symbolic link to the Unix path `target`, which need not exist.
void link_to_unix_path(const std::string& target, const std::string& link) {
  // Wine hands back no process to wait for when it starts a Unix program, and does not list a
  // link whose target is missing, so the shell leaves a mark once the link is made, and the test
  // waits for that.
  const std::string mark = link + ".made";
  // The paths reach the script as $1 to $3 rather than being pasted into it, and `--` keeps a
  // target starting with '-' from being read as an option. A zero timeout makes run return at
  // once.
  run("Z:\\bin\\sh -c \"ln -s -- \\\"$1\\\" \\\"$2\\\" && : > \\\"$3\\\"\" sh \"" + target +
          "\" \"" + unix_name(link) + "\" \"" + unix_name(mark) + "\"",
      "", std::chrono::milliseconds(0));
  if (!eventually([&] { return exists(mark); }, std::chrono::seconds(10))) {
    throw std::runtime_error("ln -s failed for " + link);
  }
  // The mark is deleted so that later folder listings do not show it.
  DeleteFileA(mark.c_str());
}

}  // namespace

void make_unix_link(const std::string& target, const std::string& link) {
  link_to_unix_path(unix_name(target), link);
}

// count 3 with prefix "a" and files 2 makes a1000, a1001 and a1002, each holding part-1.tmp and
// part-2.tmp. The mark is written only if every step succeeds; otherwise the wait runs out after
// 120 s and throws.
void make_subfolders(const std::string& folder, const std::string& prefix, int count, int files) {
  make_folder(folder);
  const std::string mark = folder + ".made";
  run("Z:\\bin\\sh -c \"cd \\\"$1\\\" && for i in $(seq 1000 $((999 + $3))); do mkdir \\\"$2$i\\\" "
      "&& (cd \\\"$2$i\\\" && seq -f part-%g.tmp 1 $4 | xargs touch) || exit 1; done && "
      ": > \\\"$5\\\"\" sh \"" +
          unix_name(folder) + "\" \"" + prefix + "\" " + std::to_string(count) + " " +
          std::to_string(files) + " \"" + unix_name(mark) + "\"",
      "", std::chrono::milliseconds(0));
  if (!eventually([&] { return exists(mark); }, std::chrono::seconds(120))) {
    throw std::runtime_error("the subfolders could not be made in " + folder);
  }
  DeleteFileA(mark.c_str());
}

// With drive C: at "/p/dosdevices/c:/", "\\srv\share\d" maps to "/p/dosdevices/unc/srv/share/d".
// Only paths starting with two backslashes are accepted.
void make_share_link(const std::string& unc_path, const std::string& link) {
  // Wine finds \\server\share\... under dosdevices\unc of its prefix; drive C: is beside it.
  const std::string drive_c = unix_name("C:\\");
  const std::size_t devices = drive_c.rfind("/dosdevices/");
  if (devices == std::string::npos || !unc_path.starts_with("\\\\")) {
    throw std::runtime_error("no Unix name for " + unc_path);
  }
  std::string target = drive_c.substr(0, devices) + "/dosdevices/unc/" + unc_path.substr(2);
  std::replace(target.begin(), target.end(), '\\', '/');
  link_to_unix_path(target, link);
}

std::string built_program(std::string_view file_name) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return parent_folder(std::string(path, length)) + "\\" + std::string(file_name);
}

std::string sweepmark_program() {
  return built_program("sweepmark.exe");
}

// The command line is copied because CreateProcessA may write into its buffer. An empty folder
// keeps the caller's current directory. When the wait times out, the exit code read is
// STILL_ACTIVE.
Finished run(const std::string& command_line, const std::string& folder,
             std::chrono::milliseconds timeout) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string line = command_line;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    throw std::runtime_error(last_error_text("CreateProcessA " + command_line));
  }
  CloseHandle(process.hThread);
  Finished result;
  result.finished =
      WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  CloseHandle(process.hProcess);
  return result;
}

// The process starts suspended so that it is in the job, and the watch is running, before it can
// start any child. A child would otherwise be able to start before either was in place.
Finished run_sweepmark(const std::string& folder, std::chrono::milliseconds timeout) {
  // Every process sweepmark starts joins its job, so the test can wait for all of them.
  const HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) {
    throw std::runtime_error(last_error_text("CreateJobObjectA"));
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string line = "\"" + sweepmark_program() + "\"";
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      folder.c_str(), &startup, &process)) {
    CloseHandle(job);
    throw std::runtime_error(last_error_text("CreateProcessA " + line));
  }
  AssignProcessToJobObject(job, process.hProcess);
  ChildWatch watch(process.dwProcessId);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  Finished result;
  // One deadline covers both waits, so the wait for the job gets only what is left of the timeout.
  // If nothing is left, the job is checked once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  result.finished =
      WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  CloseHandle(process.hProcess);
  // Because of the short-circuit, the job is polled only when sweepmark itself ended in time.
  result.finished =
      result.finished && eventually(
                             [&] {
                               JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
                               QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                                         &info, sizeof info, nullptr);
                               // ActiveProcesses counts every process in the job, which includes
                               // the descendants sweepmark started, not only sweepmark.
                               return info.ActiveProcesses == 0;
                             },
                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now()));
  // started() joins the watch thread, so most_interpreters() on the next line reads the final
  // peak.
  result.started = watch.started();
  result.most_interpreters = watch.most_interpreters();
  CloseHandle(job);
  return result;
}

long long system_time_ms() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return filetime_ms(now);
}

// eventually() in the header waits 50 ms between polls through this function.
void sleep(std::chrono::milliseconds duration) {
  Sleep(static_cast<DWORD>(duration.count()));
}

}  // namespace sweepmark::wine
