#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "clean/failures.h"
#include "clean/run_observer.h"
#include "platform/platform.h"

namespace sweepmark {

/// A log file is set aside as `<name>.1` before it would grow past this size.
inline constexpr std::uint64_t k_log_limit = std::uint64_t{1024} * 1024;

/// Lines are kept in memory and written once this much has gathered, when the run starts its
/// restart wait, when it ends, and at most once a second while it waits for a deletion to end: a
/// run with thousands of deletions writes a few chunks, never a line per launch.
inline constexpr std::size_t k_log_chunk = std::size_t{64} * 1024;
inline constexpr std::chrono::seconds k_log_flush_interval{1};

/// Why a public folder was refused.
enum class Refusal {
  /// It resolves to the root of a drive, share or file system.
  root,
  /// It is longer than the settings field holds.
  too_long,
};

/// What a run lock keeps other runs off.
enum class Locked {
  settings_file,
  public_folder,
};

/// The most lines a run leaves for the next log that can be written: the newest are kept.
inline constexpr std::size_t k_most_notes = 10;

/// The run log, kept only when the settings name a file: one plain-text line per event, each with
/// the local date and time, appended to that file. What happens to the log never changes the run
/// or its exit code: a log that is refused, or cannot be opened or written, is given up, and the
/// next log that can be written in this working folder says why.
class RunLog final : public RunObserver {
 public:
  /// A log kept in the file `path`, or none when `path` is blank: then nothing is ever opened,
  /// read or written, and no clock is read.
  RunLog(LogOutput& output, Clock& clock, std::string_view path);
  ~RunLog() override;
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  bool enabled() const { return m_enabled; }

  /// The first line; then what earlier runs in this working folder left for it to say.
  void run_started();
  /// The run is refused because its settings file is (see SettingsCheck): no log can be kept, so
  /// the next one that can be written says so.
  void settings_refused(const SettingsCheck& check);
  /// The public folder the run cleans, as written and as the system resolves it (empty where it
  /// cannot tell).
  void public_folder(std::string_view path, std::string_view resolved);
  /// A write of `key`=`value` to the settings file failed, for the system's reason `error`.
  void settings_not_written(std::string_view key, std::string_view value, const SystemError& error);
  /// The log is never written inside `folder` (the public folder, which outlives the log). A log
  /// found there now is refused at once, before any deletion could make its fate depend on timing.
  void keep_out_of(const PublicFolder& folder);
  /// Link examiners of earlier runs that are still stuck, when there are any.
  void stuck_examiners(const StuckExaminers& stuck);
  /// `PublicPath` was blank; discovery found `path` and wrote it (`recorded`) or failed to.
  void public_folder_found(std::string_view path, bool recorded);
  /// `PublicPath` was blank and no candidate folder exists.
  void no_public_folder();
  void public_folder_refused(std::string_view path, Refusal why);
  /// Another run holds the lock of `what`: this run does nothing.
  void another_run(Locked what);
  /// The lock of `what` could not be had at all: the run goes on without it.
  void lock_unavailable(Locked what);
  /// The last line: the exit code with every bit spelt out. Writes what is still held.
  void run_ended(const Failures& failures);

  void service_command(std::string_view command, Start start, const SystemError& error) override;
  void service_command_ended(std::string_view command, std::uint32_t exit_code) override;
  void service_command_overdue(std::string_view command) override;
  void service_state(const ServiceStatus& status) override;
  void service_did_not_stop(const ServiceStatus& status) override;
  void service_start_again(const ServiceStatus& status) override;
  void service_at_end(const ServiceStatus& status) override;
  void restart_wait(Ticks remaining) override;
  void deletion_started(const Deletion& deletion, Attempt attempt) override;
  void deletion_skipped(const Deletion& deletion, SkipReason reason) override;
  void folder_not_listed(const SystemError& error) override;
  void deletion_failed(const Deletion& deletion, const SystemError& error) override;
  void deletion_waits_for_resources(const Deletion& deletion) override;
  void deletion_tried_again(const Deletion& deletion, const SystemError& error) override;
  void deletion_died(const Deletion& deletion, bool again) override;
  void deletion_left(const Deletion& deletion, std::string_view reason, bool again) override;
  void moved_aside(const Deletion& deletion, std::string_view holding) override;
  void move_refused(const Deletion& deletion, std::string_view reason) override;
  void deletion_overdue(const Deletion& deletion) override;
  void deletions_stuck() override;
  void deletion_given_up(const Deletion& deletion) override;
  void told_to_end(std::string_view signal) override;
  void waiting() override;

 private:
  /// Adds one line, time-stamped now; writes the lines held once they fill a chunk.
  void line(std::string_view text);
  void line(std::string_view text, const Deletion& deletion, std::string_view after = {});
  void start_line();
  void end_line();
  /// Writes the lines held, first setting a full file aside.
  void flush();
  LogRefusal open();
  /// Gives the log up for the rest of the run, and leaves why for the next one.
  void give_up(LogRefusal refusal);
  /// Leaves `note`, after what earlier runs left that no log has said yet.
  void leave_note(std::string_view note);

  LogOutput& m_output;
  Clock& m_clock;
  Ticks m_flushed{0};
  std::string m_path;
  bool m_enabled = false;
  std::unique_ptr<AppendFile> m_file;
  std::string m_held;
  /// The time stamp of the run's first line, which a note about this run names.
  std::string m_started;
  /// What earlier runs left (lines ending in LF), until this run's log has said it.
  std::string m_earlier_notes;
  const PublicFolder* m_public_folder = nullptr;
};

}  // namespace sweepmark
