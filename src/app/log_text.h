#pragma once

#include <string>
#include <string_view>

#include "clean/failures.h"
#include "platform/platform.h"

namespace sweepmark {

// How the log writes what it says. Every function appends to `out` and writes digits itself, with
// no formatting of the C library: see RunLog::line.

/// `value` in decimal, with zeros in front up to `width` digits.
void append_padded(std::string& out, long long value, int width);

/// "2026-12-11 03:00:00.125".
void append_time_stamp(std::string& out, const LocalTime& time);

/// Text as it is, but for control characters (which would break a line or hide in it) as \xNN.
void append_plain(std::string& out, std::string_view text);

/// ": Permission denied (13)", the system's reason for a failure, where it gave one.
void append_reason(std::string& out, const SystemError& error);

/// A name in double quotes, as `log_name` shows it.
void append_log_name(std::string& out, const Deletion& deletion);

/// Text of the code page (a path, a name) in double quotes, as `log_name` shows a name.
void append_quoted(std::string& out, std::string_view text);

/// The text of one log line's time stamp: "2026-12-11 03:00:00.125".
std::string log_time_stamp(const LocalTime& time);

/// A name as a log line shows it, in double quotes, so that no shell and no batch file that reads
/// the line as a command runs anything from it: every byte outside printable ASCII, and each of
/// $ ` % ! ^ & | < > " and \, as \xNN; for a name the code page cannot carry (NameForm::utf8)
/// every character beyond ASCII as \uXXXX (\UXXXXXXXX beyond U+FFFF). A name no text form
/// carries shows as "?".
std::string log_name(const Deletion& deletion);

/// Why a log was refused, as a note about it says.
std::string_view log_refusal_text(LogRefusal refusal);

/// The exit code with its bits spelt out: "24 = 8 (...) + 16 (...)".
std::string log_exit_code(const Failures& failures);

}  // namespace sweepmark
