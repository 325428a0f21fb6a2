/*
 * RunLog turns the run's events into time-stamped lines held in `m_held` and writes them to the
 * log file in chunks, opening it only at the first write and setting it aside when it would grow
 * too large. `main_code` calls `run_started` first, then `keep_out_of` once the public folder is
 * known (before any deletion), and `run_ended` last, which writes what is still held. When the
 * file is refused or a write fails, `give_up` stops all logging and leaves a note through
 * `LogOutput`. The next run's `run_started` replays those notes as lines, and they are cleared
 * only after a write succeeds, so a note stays until some log has said it.
 */
#include "app/run_log.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "app/log_text.h"
#include "app/settings.h"
#include "base/fixed_text.h"
#include "clean/cleaning_run.h"
#include "clean/deletion_pool.h"
#include "winrules/service_status.h"

namespace sweepmark {
namespace {

// Windows text: Notepad before Windows 10 shows a file with bare LF line ends as one line.
constexpr std::string_view k_line_end = "\r\n";

}  // namespace

// Only trailing blanks are clipped from `path`, so a path of blanks alone disables the log. The
// reserve covers a chunk plus 1024 bytes: a line under 1024 bytes that carries the held text past
// `k_log_chunk` fits before `end_line` writes it, without the buffer growing.
RunLog::RunLog(LogOutput& output, Clock& clock, std::string_view path)
    : m_output(output), m_clock(clock), m_path(clip(path)), m_enabled(!m_path.empty()) {
  if (m_enabled) {
    m_held.reserve(k_log_chunk + 1024);
    m_flushed = m_clock.clock();
  }
}

// `flush` returns at once when the log is disabled or nothing is held, so this costs nothing after
// `run_ended` or for the blank-path log that `settings_refused` uses.
RunLog::~RunLog() {
  flush();
}

void RunLog::run_started() {
  if (!m_enabled) {
    return;
  }
  // The first line's time stamp names the run in a note about it.
  m_started = log_time_stamp(m_output.local_time());
  m_held += m_started;
  m_held += " run started: Sweepmark " SWEEPMARK_VERSION ", process ";
  append_padded(m_held, m_output.process_id(), 1);
  m_held += ", in ";
  append_plain(m_held, m_output.current_folder());
  end_line();
  // Each LF-ended note becomes its own time-stamped line, with its control characters escaped. For
  // "a\nb\n", `end` is 1, so "a" is logged and 2 bytes are dropped; then "b" is logged and the
  // view is empty. A last note without an LF is taken whole, because `find` returns npos.
  // `m_earlier_notes` keeps the text until `flush` has written it, so a log given up before then
  // passes the notes on.
  m_earlier_notes = m_output.earlier_notes();
  std::string_view notes = m_earlier_notes;
  while (!notes.empty()) {
    const std::size_t end = notes.find('\n');
    std::string text;
    append_plain(text, notes.substr(0, end));
    line(text);
    notes.remove_prefix(end == std::string_view::npos ? notes.size() : end + 1);
  }
}

// `main_code` calls this on a log built with a blank path, so nothing is written here. The earlier
// notes are read first, so `leave_note` keeps them ahead of this note rather than replacing them.
void RunLog::settings_refused(const SettingsCheck& check) {
  std::string note = "the run started ";
  note += m_started.empty() ? log_time_stamp(m_output.local_time()) : m_started;
  note += check.refusal == SettingsRefusal::ambiguous
              ? " did nothing: its settings file is missing under its exact name and has several "
                "other spellings:"
              : " did nothing: its settings file belongs to another user, or another user can "
                "write or replace it:";
  for (const std::string& name : check.names) {
    note += ' ';
    append_quoted(note, name);
  }
  m_earlier_notes = m_output.earlier_notes();
  leave_note(note);
}

// `open` dereferences this pointer later, so the folder must outlive the log; `main_code` declares
// it before the log for that reason. While no file is open, a log inside the folder is given up
// now. Otherwise `open` checks again whenever the file is reopened after being set aside.
void RunLog::keep_out_of(const PublicFolder& folder) {
  m_public_folder = &folder;
  if (m_enabled && m_file == nullptr && folder.holds(m_path)) {
    give_up(LogRefusal::public_folder);
  }
}

// A count of zero writes nothing, so a run with no stuck examiners leaves no line.
void RunLog::stuck_examiners(const StuckExaminers& stuck) {
  if (stuck.still_stuck == 0) {
    return;
  }
  std::string text = "link examiners of earlier runs still stuck: ";
  append_padded(text, static_cast<long long>(stuck.still_stuck), 1);
  if (stuck.none_asked) {
    text += "; no new one was started, and no link was examined";
  }
  if (!stuck.links.empty()) {
    text += "; not examined again, as one of them is stuck on it:";
    for (const std::string& name : stuck.links) {
      text += ' ';
      append_quoted(text, name);
    }
  }
  line(text);
}

void RunLog::public_folder(std::string_view path, std::string_view resolved) {
  std::string text = "public folder: ";
  append_plain(text, path);
  if (!resolved.empty()) {
    text += " (resolved: ";
    append_plain(text, resolved);
    text += ')';
  }
  line(text);
}

void RunLog::settings_not_written(std::string_view key, std::string_view value,
                                  const SystemError& error) {
  std::string text = "could not write the settings file (";
  append_plain(text, key);
  text += '=';
  append_plain(text, value);
  text += ')';
  append_reason(text, error);
  line(text);
}

void RunLog::public_folder_found(std::string_view path, bool recorded) {
  std::string text = recorded ? "PublicPath was blank; found and recorded: "
                              : "PublicPath was blank; found but not recorded: ";
  append_plain(text, path);
  text += recorded ? " (the next run cleans it)" : " (the settings file could not be written)";
  line(text);
}

void RunLog::no_public_folder() {
  // The folder the settings file was read in: a task without its "Start in" folder reads one in
  // the system folder.
  std::string text =
      "no public folder is known: PublicPath is blank and none of the candidate folders exists "
      "(the settings file read is .\\Sweepmark.ini in ";
  append_plain(text, m_output.current_folder());
  text += ')';
  line(text);
}

void RunLog::public_folder_refused(std::string_view path, Refusal why) {
  std::string text = "public folder refused: ";
  append_plain(text, path);
  text += why == Refusal::root ? " (it is the root of a drive, share or file system)"
                               : " (PublicPath is longer than 255 characters)";
  line(text);
}

void RunLog::run_ended(const Failures& failures) {
  line("run ended: exit code " + log_exit_code(failures));
  flush();
}

void RunLog::another_run(Locked what) {
  line(what == Locked::settings_file
           ? "another run is going on with this settings file: this run does nothing"
           : "another run is going on in this public folder: this run does nothing");
}

void RunLog::lock_unavailable(Locked what) {
  line(what == Locked::settings_file
           ? "the lock on the settings file could not be taken: this run goes on without it"
           : "the lock on the public folder could not be taken: this run goes on without it");
}

// Only the `started` case reads as a success; both failure spellings are followed by the system's
// reason when it gave one.
void RunLog::service_command(std::string_view command, Start start, const SystemError& error) {
  std::string text = start == Start::started ? "launched: "
                     : start == Start::no_resources
                         ? "could not launch (the system lacks resources): "
                         : "could not launch: ";
  append_plain(text, command);
  append_reason(text, error);
  line(text);
}

void RunLog::service_command_ended(std::string_view command, std::uint32_t exit_code) {
  std::string text = "ended: ";
  append_plain(text, command);
  text += " (exit code ";
  append_padded(text, exit_code, 1);
  text += ')';
  line(text);
}

void RunLog::service_command_overdue(std::string_view command) {
  std::string text = "gave up waiting for: ";
  append_plain(text, command);
  text += " (still running after ";
  append_padded(text, k_command_patience.count(), 1);
  text += " s)";
  line(text);
}

namespace {

/// "STOPPED", with the error the service reported where it gave one, or why the state is unknown.
void append_service_status(std::string& out, const ServiceStatus& status) {
  // A state of 0 counts as unreadable: the status carries its own problem text, or a default one
  // when that text is empty.
  if (status.state == 0) {
    out += "unknown (";
    append_plain(out, status.problem.empty() ? "it could not be read" : status.problem);
    out += ')';
    return;
  }
  out += service_state_name(status.state);
  if (status.error != 0) {
    out += " (the service reported error ";
    append_padded(out, status.error, 1);
    out += ')';
  }
}

}  // namespace

void RunLog::service_state(const ServiceStatus& status) {
  std::string text = "service state: ";
  append_service_status(text, status);
  line(text);
}

void RunLog::service_did_not_stop(const ServiceStatus& status) {
  std::string text = "service did not stop (state ";
  append_service_status(text, status);
  text += "): not started again";
  line(text);
  flush();
}

void RunLog::service_start_again(const ServiceStatus& status) {
  std::string text = "service stopped again (state ";
  append_service_status(text, status);
  text += "): the start command is launched once more";
  line(text);
}

void RunLog::service_at_end(const ServiceStatus& status) {
  std::string text =
      status.state == k_service_running ? "service runs: " : "service is not running: ";
  append_service_status(text, status);
  line(text);
}

// The remaining time is shown as seconds with three decimals: 2500 ms gives "2.500", and 5 ms
// gives "0.005" because the remainder is padded to width 3.
void RunLog::restart_wait(Ticks remaining) {
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
  std::string text = "waiting ";
  append_padded(text, milliseconds / 1000, 1);
  text += '.';
  append_padded(text, milliseconds % 1000, 3);
  text += " s, and for the service to report that it stopped, before the start command";
  line(text);
  // Whatever happens during the wait (the task ended, the machine shut down), what the run did so
  // far is in the file.
  flush();
}

// The verb distinguishes a first launch, a relaunch after a process died at start, and a relaunch
// because the entry was still present afterwards.
void RunLog::deletion_started(const Deletion& deletion, Attempt attempt) {
  const std::string_view verb = attempt == Attempt::first ? "launched deletion: "
                                : attempt == Attempt::after_death
                                    ? "launched deletion again (it died as it started): "
                                    : "launched deletion once more (it was still there): ";
  line(verb, deletion, deletion.link ? " (a link: removed as a link)" : "");
}

void RunLog::deletion_skipped(const Deletion& deletion, SkipReason reason) {
  std::string_view why;
  switch (reason) {
    case SkipReason::name:
      why = "skipped (its name): ";
      break;
    case SkipReason::not_quotable:
      why = "skipped (its path cannot be quoted): ";
      break;
    case SkipReason::path_length:
      why = "skipped (its path is too long): ";
      break;
    case SkipReason::unanswered:
      why = "skipped (a link whose target did not answer): ";
      break;
  }
  line(why, deletion);
}

void RunLog::folder_not_listed(const SystemError& error) {
  std::string text = "could not list the public folder";
  append_reason(text, error);
  line(text);
}

void RunLog::deletion_failed(const Deletion& deletion, const SystemError& error) {
  std::string after;
  append_reason(after, error);
  line("could not launch deletion: ", deletion, after);
}

void RunLog::deletion_waits_for_resources(const Deletion& deletion) {
  line("could not launch deletion yet (the system lacks resources), waits for one of ours to end: ",
       deletion);
}

void RunLog::deletion_tried_again(const Deletion& deletion, const SystemError& error) {
  std::string after;
  append_reason(after, error);
  after += "; tries once more";
  line("could not launch deletion: ", deletion, after);
}

void RunLog::deletion_died(const Deletion& deletion, bool again) {
  line("deletion died as it started, for lack of resources: ", deletion,
       again ? "; launched once more" : "; not launched again");
}

// Names the patience limit in seconds, taken from `k_deletion_patience`, so the line matches the
// limit the cleaning run applies.
void RunLog::deletion_overdue(const Deletion& deletion) {
  std::string after = " (running for ";
  append_padded(after, k_deletion_patience.count(), 1);
  after += " s): no longer counted against the deletions at once";
  line("deletion still running: ", deletion, after);
}

void RunLog::deletion_left(const Deletion& deletion, std::string_view reason, bool again) {
  std::string after;
  if (!reason.empty()) {
    after += " (";
    append_plain(after, reason);
    after += ')';
  }
  after += again ? "; deleted once more" : "; it stays";
  line("still there after its deletion: ", deletion, after);
}

void RunLog::moved_aside(const Deletion& deletion, std::string_view holding) {
  std::string after = " (into ";
  append_plain(after, holding);
  after += ", deleted after the start)";
  line("moved aside: ", deletion, after);
}

void RunLog::move_refused(const Deletion& deletion, std::string_view reason) {
  std::string after = ": ";
  append_plain(after, reason);
  after += "; it keeps its place";
  line("could not move aside: ", deletion, after);
}

void RunLog::deletions_stuck() {
  std::string text = "gave up launching deletions: no process of this run ended within ";
  append_padded(text, k_deletion_patience.count(), 1);
  text += " s";
  line(text);
}

void RunLog::deletion_given_up(const Deletion& deletion) {
  line("gave up waiting for deletion: ", deletion, " (it runs on)");
}

void RunLog::told_to_end(std::string_view signal) {
  std::string text = "told to end (";
  append_plain(text, signal);
  text += "): the service is started at once where it was stopped, and nothing more is awaited";
  line(text);
  flush();
}

void RunLog::waiting() {
  // Nothing is being started now: what has gathered for a while is written, so that a run ended
  // while it waits for its deletions loses little of its log.
  if (m_enabled && !m_held.empty() && m_clock.clock() - m_flushed >= k_log_flush_interval) {
    flush();
  }
}

void RunLog::line(std::string_view text) {
  if (!m_enabled) {
    return;
  }
  start_line();
  m_held += text;
  end_line();
}

// Written straight into the held text, with no text of its own: on POSIX every deletion is a
// fork, after which each page the program writes again costs it a copy, so a line touches as few
// pages as it can (the one it is written to, mostly).
void RunLog::line(std::string_view text, const Deletion& deletion, std::string_view after) {
  if (!m_enabled) {
    return;
  }
  start_line();
  m_held += text;
  append_log_name(m_held, deletion);
  m_held += after;
  end_line();
}

void RunLog::start_line() {
  append_time_stamp(m_held, m_output.local_time());
  m_held += ' ';
}

// Every line ends in CR LF. Reaching `k_log_chunk` writes everything held, so memory stays near
// one chunk however many deletions run.
void RunLog::end_line() {
  m_held += k_line_end;
  if (m_held.size() >= k_log_chunk) {
    flush();
  }
}

// The two refusals are tried before anything is opened, so no file is created or touched for a
// refused path. When the platform gives no file but no reason either, the result is `unavailable`,
// so `flush` never dereferences a null file.
LogRefusal RunLog::open() {
  // The settings file is never written to or set aside as a log, whatever path leads to it, and
  // a log inside the public folder would go with the subfolder it is in.
  if (m_output.is_settings_file(m_path, k_settings_file)) {
    return LogRefusal::settings_file;
  }
  if (m_public_folder != nullptr && m_public_folder->holds(m_path)) {
    return LogRefusal::public_folder;
  }
  LogOpening opening = m_output.open_append(m_path);
  m_file = std::move(opening.file);
  return m_file != nullptr                     ? LogRefusal::none
         : opening.refusal == LogRefusal::none ? LogRefusal::unavailable
                                               : opening.refusal;
}

void RunLog::flush() {
  if (!m_enabled || m_held.empty()) {
    return;
  }
  // The time is taken before the write, whatever its outcome, so `waiting` counts its interval
  // from this attempt.
  m_flushed = m_clock.clock();
  // A first flush, or one after setting aside, opens the file here.
  LogRefusal refusal = m_file == nullptr ? open() : LogRefusal::none;
  // Set aside only when the file already holds something and the new text would pass
  // `k_log_limit`: a 1,040,000-byte file plus 10,000 held bytes gives 1,050,000, over 1,048,576,
  // so it is set aside and a fresh file is opened. An empty file is never set aside, so a large
  // batch still goes into it.
  if (refusal == LogRefusal::none && m_file->size() > 0 &&
      m_file->size() + m_held.size() > k_log_limit) {
    const bool set_aside = m_file->set_aside();
    m_file.reset();
    refusal = set_aside ? open() : LogRefusal::not_set_aside;
  }
  if (refusal == LogRefusal::none && !m_file->append(m_held)) {
    refusal = LogRefusal::unavailable;
  }
  // The held lines are dropped even when the write failed; `give_up` ends logging anyway.
  m_held.clear();
  if (refusal != LogRefusal::none) {
    give_up(refusal);
  } else if (!m_earlier_notes.empty()) {
    // Said: no later log is to say it again.
    m_output.leave_notes({});
    m_earlier_notes.clear();
  }
}

// Swapping with an empty string releases the buffer's memory, which `clear` would keep. Once
// `m_enabled` is false, every later line and flush returns at once, so this runs at most once per
// run.
void RunLog::give_up(LogRefusal refusal) {
  m_enabled = false;
  m_file.reset();
  std::string().swap(m_held);
  std::string note = "the log of the run started ";
  note += m_started;
  note += " was not kept in ";
  append_plain(note, m_path);
  note += ": ";
  note += log_refusal_text(refusal);
  leave_note(note);
}

// Oldest lines are removed until at most `k_most_notes` remain. With 10 earlier lines and this
// note, `lines` is 11; the first test, 11 > 10, removes one line, and the next, 10 > 10, stops.
void RunLog::leave_note(std::string_view note) {
  // The newest notes are kept: a log that stays refused run after run leaves a bounded trace.
  std::string notes = m_earlier_notes;
  notes += note;
  notes += '\n';
  std::size_t lines = static_cast<std::size_t>(std::count(notes.begin(), notes.end(), '\n'));
  while (lines-- > k_most_notes) {
    notes.erase(0, notes.find('\n') + 1);
  }
  m_output.leave_notes(notes);
  m_earlier_notes.clear();
}

}  // namespace sweepmark
