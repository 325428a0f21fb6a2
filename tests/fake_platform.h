#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "winrules/profile_text.h"

namespace sweepmark::testing {

/// One process the program started.
struct Launch {
  enum class Kind { command, deletion };
  Kind kind = Kind::command;
  std::string text;                // the command text, or "delete <name>"
  std::string folder;              // deletions only
  std::string name;                // deletions only
  bool link = false;               // deletions only
  NameForm form = NameForm::ansi;  // deletions only
  Ticks at{0};                     // the clock when it was started
  Place place = Place::listed;     // deletions only
};

/// The reasons the fake system gives, as Windows words them.
inline const SystemError k_access_denied{5, "Access is denied"};
inline const SystemError k_no_such_folder{3, "The system cannot find the path specified"};
inline const SystemError k_not_found{2, "The system cannot find the file specified"};
inline const SystemError k_no_resources{1455, "The paging file is too small"};

/// A time that never comes: a deletion that hangs, a signal that never arrives.
inline constexpr Ticks k_never = Ticks::max();

/// The service "Clarion Application Broker" as the fake's service control manager keeps it. It
/// answers the stop and start commands the way a service does: a stop takes `stop_time` in
/// STOP_PENDING; a start takes `start_time` in START_PENDING, then runs, unless `start_fails`
/// says how many starts fail (each then ends STOPPED with `start_error`).
struct FakeService {
  bool installed = true;
  std::uint32_t state = k_service_running;
  std::uint32_t error = 0;
  Ticks stop_time{0};
  Ticks start_time{0};
  // A stop that never ends: the service stays STOP_PENDING.
  bool stop_hangs = false;
  int start_fails = 0;
  std::uint32_t start_error = 1067;
  // Reported while pending.
  std::uint32_t wait_hint_ms = 0;
  // When a pending state turns into the next one.
  Ticks settles_at{0};
  std::uint32_t settles_to = 0;
  // Every state the service went through, with the time, as "STATE@seconds".
  std::vector<std::pair<std::uint32_t, Ticks>> history;
};

/// The operating system in memory: settings files, present paths, folder listings, a recorded list
/// of launches, a service and a clock that moves only when the program sleeps, waits or launches.
/// A folder it opens lists from `folders` and records its removals among the launches, by name.
/// Each removal and each command is a process that ends `deletion_time` (or `command_time`) after
/// its start, or as `deletion_times` says for its name; waiting for one moves the clock to its end.
class FakePlatform : public Platform {
 public:
  // Settings files by name; names compare as on Windows (case-insensitive, either slash, with or
  // without a leading ".\").
  std::map<std::string, ProfileText> files;
  bool fail_writes = false;
  std::set<std::string> present_paths;
  std::map<std::string, FolderEntries> folders;
  // Paths whose folder, as the system would resolve them, is a root.
  std::set<std::string> root_folders;
  std::vector<Launch> launches;
  std::function<bool(const Launch&)> launch_fails;
  NameRules rules = NameRules::windows;
  CodePage code_page = k_code_page_western;
  // Names a folder cannot hand over for removal (a Windows path at the path limit).
  std::set<std::string> out_of_reach;
  Ticks now{0};
  Ticks launch_cost{0};
  // How long each deletion process runs, by name; k_never for one that hangs.
  Ticks deletion_time{0};
  std::map<std::string, Ticks> deletion_times;
  // How long a service command's process runs, and its exit code.
  Ticks command_time{0};
  std::function<std::uint32_t(const std::string& command)> command_exit;
  // Names whose deletion process dies as it starts (Ending::could_not_start), once for each
  // time the name is here.
  std::multiset<std::string> dies_at_start;
  // Names whose deletion leaves them in place, once for each time the name is here.
  std::multiset<std::string> stays;
  // Names that cannot be moved aside.
  std::set<std::string> unmovable;
  // How long a move aside takes.
  Ticks move_time{0};
  // Names moved aside, in order.
  std::vector<std::string> moved;
  // The most deletion processes the system lets run at once; any launch beyond is refused for
  // lack of resources.
  std::size_t process_limit = SIZE_MAX;
  // The most deletion processes that ran at once.
  std::size_t peak_running = 0;
  // Launches refused for lack of resources.
  int refusals = 0;
  // The share of a requested sleep that actually passes (a sleep may end early).
  int sleep_percent = 100;
  std::vector<Ticks> sleeps;
  // Every operation, in order, as "verb argument...".
  std::vector<std::string> calls;
  // Files opened for appending (the run log), by name as the system resolves it.
  std::map<std::string, std::string> append_files;
  // Log files the system refuses to open, by name as the system resolves it, and why.
  std::map<std::string, LogRefusal> log_refusals;
  // Log files that lie inside the public folder, by name as the system resolves it.
  std::set<std::string> inside_public_folder;
  bool fail_appends = false;
  bool fail_set_aside = false;
  // What the settings file's check finds.
  SettingsCheck settings_check;
  // What runs leave for the next log.
  std::string notes;
  // What the public folder's listing found of stuck link examiners.
  StuckExaminers stuck;
  // The local wall clock when `now` is zero; it moves with `now`.
  LocalTime wall_start{2026, 12, 11, 3, 0, 0, 0};
  FakeService service;
  // When a signal tells the program to end, if ever.
  Ticks signal_at = k_never;
  // The run locks another run holds: "settings", or a public folder's path.
  std::set<std::string> locks_held;

  static std::string file_key(std::string_view name);

  void set_file(std::string_view name, std::string text) {
    files[file_key(name)] = ProfileText(std::move(text));
  }
  std::string file(std::string_view name) const;
  bool has_file(std::string_view name) const { return files.count(file_key(name)) != 0; }

  std::vector<std::string> launched_texts() const;
  std::vector<std::string> deleted_names() const;

  std::string read_setting(std::string_view section, std::string_view key,
                           std::string_view fallback, std::string_view file) override;
  Outcome write_setting(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view file) override;
  bool path_present(std::string_view path) override;
  void set_default_icon(std::string_view file) override;
  std::unique_ptr<PublicFolder> open_folder(std::string_view path) override;
  RunLock lock_settings() override;
  Started launch(const LaunchText& command) override;
  std::optional<Ended> wait_any(std::span<const Job> jobs, Ticks timeout) override;
  void release(Job job) override;
  std::string_view told_to_end() override;
  ServiceStatus query_service(std::string_view name) override;
  Ticks clock() override { return now; }
  void sleep_for(Ticks duration) override;
  LogOpening open_append(std::string_view path) override;
  bool is_settings_file(std::string_view path, std::string_view settings_file) override;
  SettingsCheck check_settings_file(std::string_view file) override;
  std::string earlier_notes() override;
  void leave_notes(std::string_view lines) override;
  LocalTime local_time() override;
  std::uint32_t process_id() override { return 4321; }
  std::string current_folder() override { return "C:\\Sweepmark"; }

  /// The text appended to `name` so far; empty when there is no such file.
  std::string appended(std::string_view name) const;

  /// The listing of `path`, as a folder opened by that path lists it.
  Outcome list_folder(std::string_view path, FolderEntries& list);
  /// The removal of one entry of the folder opened by `path`.
  Started remove_entry(std::string_view path, const Deletion& deletion);
  /// Whether the folder opened by `path` can hand that removal over.
  bool can_remove_entry(std::string_view path, const Deletion& deletion) const;
  /// Whether an entry is still there after its removal ended.
  bool entry_still_there(const Deletion& deletion) const;
  /// Moves an entry aside.
  Move move_entry_aside(const Deletion& deletion, std::string& reason);
  /// The deletion processes running now, watched or not.
  std::size_t running() const;

 private:
  struct Process {
    Ticks ends;
    Ending ending;
    bool watched;
    std::uint32_t exit_code;
    bool deletion;
    std::string name;
  };
  Start record(Launch launch);
  void settle_service();
  void set_service(std::uint32_t state);

  std::map<Job, Process> m_processes;
  std::set<std::string> m_left;
  Job m_next_job = 1;
};

/// A folder entry as a Windows listing returns it.
FolderEntry entry(std::string_view name, std::uint8_t attrib = k_attrib_directory,
                  std::string_view shortname = {}, bool link = false);

/// A folder entry whose name the ANSI code page cannot carry: NAME in UTF-8 (or nothing at all),
/// with the short name Windows made up for it.
FolderEntry wide_entry(std::string_view utf8_name, std::string_view shortname,
                       NameForm form = NameForm::utf8);

}  // namespace sweepmark::testing
