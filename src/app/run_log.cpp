#include "app/run_log.h"

#include <array>
#include <chrono>
#include <string>

#include "app/settings.h"
#include "base/fixed_text.h"
#include "clean/cleaning_run.h"
#include "clean/deletion_pool.h"
#include "winrules/service_status.h"

namespace sweepmark {
namespace {

// Windows text: Notepad before Windows 10 shows a file with bare LF line ends as one line.
constexpr std::string_view k_line_end = "\r\n";

void append_hex(std::string& out, unsigned value, int digits) {
  constexpr std::string_view k_digits = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += k_digits[(value >> shift) & 0xF];
  }
}

/// `value` in decimal, with zeros in front up to `width` digits. Written digit by digit, with no
/// text of its own: see RunLog::line.
void append_padded(std::string& out, long long value, int width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  std::array<char, 24> digits{};
  int count = 0;
  do {
    digits[static_cast<std::size_t>(count++)] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < static_cast<int>(digits.size()));
  for (int pad = count; pad < width; ++pad) {
    out += '0';
  }
  while (count > 0) {
    out += digits[static_cast<std::size_t>(--count)];
  }
}

void append_time_stamp(std::string& out, const LocalTime& time) {
  append_padded(out, time.year, 4);
  out += '-';
  append_padded(out, time.month, 2);
  out += '-';
  append_padded(out, time.day, 2);
  out += ' ';
  append_padded(out, time.hour, 2);
  out += ':';
  append_padded(out, time.minute, 2);
  out += ':';
  append_padded(out, time.second, 2);
  out += '.';
  append_padded(out, time.millisecond, 3);
}

/// Text as a log line shows it: control characters (which would break a line or hide in it) as
/// \xNN, everything else as it is.
void append_plain(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      append_hex(out, byte, 2);
    } else {
      out += c;
    }
  }
}

/// UTF-8 text with every character beyond ASCII as <U+XXXX>; a byte that starts no valid
/// character shows as \xNN.
void append_utf8_escaped(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      append_plain(out, text.substr(at, 1));
      ++at;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    unsigned code = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : lead & 0x1Fu;
    bool valid = length > 1 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3Fu);
    }
    if (!valid) {
      out += "\\x";
      append_hex(out, lead, 2);
      ++at;
      continue;
    }
    out += "<U+";
    append_hex(out, code, code > 0xFFFF ? 5 : 4);
    out += '>';
    at += length;
  }
}

}  // namespace

std::string log_time_stamp(const LocalTime& time) {
  std::string out;
  append_time_stamp(out, time);
  return out;
}

namespace {

void append_log_name(std::string& out, const Deletion& deletion) {
  out += '"';
  if (deletion.form == NameForm::utf8) {
    append_utf8_escaped(out, deletion.name);
  } else if (deletion.form == NameForm::none) {
    out += '?';
  } else {
    append_plain(out, deletion.name);
  }
  out += '"';
}

}  // namespace

std::string log_name(const Deletion& deletion) {
  std::string out;
  append_log_name(out, deletion);
  return out;
}

std::string log_exit_code(const Failures& failures) {
  std::string out = std::to_string(failures.exit_code());
  if (failures.none()) {
    return out + " (the run did its work)";
  }
  const char* joint = " = ";
  for (const FailureText& bit : k_failure_texts) {
    if (failures.noted(bit.bit)) {
      out += joint;
      out += std::to_string(static_cast<unsigned>(bit.bit));
      out += " (";
      out += bit.text;
      out += ')';
      joint = " + ";
    }
  }
  return out;
}

RunLog::RunLog(LogOutput& output, Clock& clock, std::string_view path)
    : m_output(output), m_clock(clock), m_path(clip(path)), m_enabled(!m_path.empty()) {
  if (m_enabled) {
    m_held.reserve(k_log_chunk + 1024);
    m_flushed = m_clock.clock();
  }
}

RunLog::~RunLog() {
  flush();
}

void RunLog::run_started() {
  line("run started");
}

void RunLog::public_folder(std::string_view path) {
  std::string text = "public folder: ";
  append_plain(text, path);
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
  line("no public folder is known: PublicPath is blank and none of the candidate folders exists");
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

void RunLog::service_command(std::string_view command, Start start) {
  std::string text = start == Start::started ? "launched: "
                     : start == Start::no_resources
                         ? "could not launch (the system lacks resources): "
                         : "could not launch: ";
  append_plain(text, command);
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
  std::string text = "still running after ";
  append_padded(text, k_command_patience.count(), 1);
  text += " s, no longer waited for: ";
  append_plain(text, command);
  line(text);
}

namespace {

/// "STOPPED", with the error the service reported where it gave one, or why the state is unknown.
void append_service_status(std::string& out, const ServiceStatus& status) {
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
  std::string text = "the service did not stop (state ";
  append_service_status(text, status);
  text += "): it is not started again";
  line(text);
  flush();
}

void RunLog::service_start_again(const ServiceStatus& status) {
  std::string text = "the service stopped again (state ";
  append_service_status(text, status);
  text += "): the start command is launched once more";
  line(text);
}

void RunLog::service_at_end(const ServiceStatus& status) {
  std::string text =
      status.state == k_service_running ? "the service runs: " : "the service is not running: ";
  append_service_status(text, status);
  line(text);
}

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

void RunLog::deletion_started(const Deletion& deletion, Attempt attempt) {
  const std::string_view verb = attempt == Attempt::first         ? "deletion started: "
                                : attempt == Attempt::after_death ? "deletion started again: "
                                                                  : "deletion started once more: ";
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

void RunLog::deletion_failed(const Deletion& deletion) {
  line("deletion could not be launched: ", deletion);
}

void RunLog::deletion_waits_for_resources(const Deletion& deletion) {
  line("the system lacks resources to start a deletion; waiting for one of ours to end: ",
       deletion);
}

void RunLog::deletion_tried_again(const Deletion& deletion) {
  line("deletion could not be launched; it is tried once more: ", deletion);
}

void RunLog::deletion_died(const Deletion& deletion, bool again) {
  line("deletion died as it started, for lack of resources: ", deletion,
       again ? " (it is started once more)" : " (it is not started again)");
}

void RunLog::deletion_overdue(const Deletion& deletion) {
  std::string after = " (running for ";
  append_padded(after, k_deletion_patience.count(), 1);
  after += " s: it no longer counts against the deletions at once)";
  line("deletion still running: ", deletion, after);
}

void RunLog::deletion_left(const Deletion& deletion, std::string_view reason, bool again) {
  std::string after;
  if (!reason.empty()) {
    after += " (";
    append_plain(after, reason);
    after += ')';
  }
  after += again ? ": it is deleted once more" : ": it stays";
  line("still there after its deletion: ", deletion, after);
}

void RunLog::moved_aside(const Deletion& deletion, std::string_view holding) {
  std::string after = " (into ";
  append_plain(after, holding);
  after += ", deleted after the start)";
  line("moved aside: ", deletion, after);
}

void RunLog::move_refused(const Deletion& deletion, std::string_view reason) {
  std::string after = " (";
  append_plain(after, reason);
  after += "): it keeps its place";
  line("could not be moved aside: ", deletion, after);
}

void RunLog::deletions_stuck() {
  std::string text = "no process of this run ended within ";
  append_padded(text, k_deletion_patience.count(), 1);
  text += " s: no further deletion is started";
  line(text);
}

void RunLog::deletion_given_up(const Deletion& deletion) {
  line("still being deleted when the run ended: ", deletion, " (it runs on)");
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

void RunLog::end_line() {
  m_held += k_line_end;
  if (m_held.size() >= k_log_chunk) {
    flush();
  }
}

bool RunLog::open() {
  // The settings file is never written to or set aside as a log, whatever path leads to it.
  if (m_output.is_settings_file(m_path, k_settings_file)) {
    return false;
  }
  m_file = m_output.open_append(m_path);
  return m_file != nullptr;
}

void RunLog::flush() {
  if (!m_enabled || m_held.empty()) {
    return;
  }
  m_flushed = m_clock.clock();
  if (m_file == nullptr && !open()) {
    m_enabled = false;
  } else if (m_file->size() > 0 && m_file->size() + m_held.size() > k_log_limit) {
    // The file is closed before it is renamed: Windows renames no file that is open without
    // sharing its deletion.
    m_file.reset();
    if (!m_output.rename_replacing(m_path, m_path + ".1") || !open()) {
      m_enabled = false;
    }
  }
  if (m_enabled && !m_file->append(m_held)) {
    m_enabled = false;
  }
  m_held.clear();
  if (!m_enabled) {
    m_file.reset();
    std::string().swap(m_held);
  }
}

}  // namespace sweepmark
