#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
};

/// A deletion time that never comes: a deletion that hangs.
inline constexpr Ticks k_never = Ticks::max();

/// The operating system in memory: settings files, present paths, folder listings, a recorded list
/// of launches and a clock that moves only when the program sleeps, waits or launches. A folder it
/// opens lists from `folders` and records its removals among the launches, by name. Each removal is
/// a process that ends `deletion_time` after its start (or as `deletion_times` says for its name);
/// waiting for one moves the clock to its end.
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
  // Names whose deletion process dies as it starts (Ending::could_not_start), once for each
  // time the name is here.
  std::multiset<std::string> dies_at_start;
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
  bool write_setting(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view file) override;
  bool path_present(std::string_view path) override;
  void set_default_icon(std::string_view file) override;
  std::unique_ptr<PublicFolder> open_folder(std::string_view path) override;
  Start launch(const LaunchText& command) override;
  Ticks clock() override { return now; }
  void sleep_for(Ticks duration) override;
  LogOpening open_append(std::string_view path) override;
  bool is_settings_file(std::string_view path, std::string_view settings_file) override;
  SettingsCheck check_settings_file(std::string_view file) override;
  std::string earlier_notes() override;
  void leave_notes(std::string_view lines) override;
  LocalTime local_time() override;

  /// The text appended to `name` so far; empty when there is no such file.
  std::string appended(std::string_view name) const;

  /// The listing of `path`, as a folder opened by that path lists it.
  bool list_folder(std::string_view path, FolderEntries& list);
  /// The removal of one entry of the folder opened by `path`.
  Started remove_entry(std::string_view path, const Deletion& deletion);
  /// Whether the folder opened by `path` can hand that removal over.
  bool can_remove_entry(std::string_view path, const Deletion& deletion) const;
  /// Waits for one of the deletion processes `jobs`.
  std::optional<Ended> wait_for(std::span<const Job> jobs, Ticks timeout);
  /// Stops watching a deletion process; it runs on until its time.
  void let_go(Job job);
  /// The deletion processes running now, watched or not.
  std::size_t running() const;

 private:
  struct Process {
    Ticks ends;
    Ending ending;
    bool watched;
  };
  Start record(Launch launch);

  std::map<Job, Process> m_processes;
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
