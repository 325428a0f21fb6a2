/*
 * Builds the pieces of log lines: zero-padded numbers and time stamps, double-quoted names with
 * risky or non-ASCII bytes escaped, reasons with control bytes escaped, and fixed wording for log
 * refusals and exit codes. append_log_name picks byte quoting or UTF-8 quoting by the deletion's
 * NameForm. append_utf8_quoted steps through the text with lenient read_utf8, taking one character
 * or one invalid byte at a time.
 */
#include "app/log_text.h"

#include <array>
#include <string>

#include "clean/failures.h"
#include "winrules/utf8.h"

namespace sweepmark {
namespace {

void append_hex(std::string& out, unsigned value, int digits) {
  constexpr std::string_view k_digits = "0123456789ABCDEF";
  // Writes exactly the requested number of hex digits, highest first. For example, 0x1F with 2
  // digits uses shifts 4 then 0 and writes "1F"; any bits above those digits are dropped.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += k_digits[(value >> shift) & 0xF];
  }
}

/// One byte of a quoted name: printable ASCII as it is, unless a shell or a command interpreter
/// would give it a meaning inside double quotes (or it is the escape character itself); anything
/// else as \xNN.
void append_quoted_byte(std::string& out, unsigned char byte) {
  // A byte in this list is escaped even though it is printable. For example, '"' becomes \x22 and
  // '%' becomes \x25, so a name cannot close its quotes or expand inside them.
  constexpr std::string_view k_special = "$`%!^&|<>\"\\";
  if (byte >= 0x20 && byte < 0x7F &&
      k_special.find(static_cast<char>(byte)) == std::string_view::npos) {
    out += static_cast<char>(byte);
  } else {
    out += "\\x";
    append_hex(out, byte, 2);
  }
}

/// UTF-8 text quoted byte by byte, with every character beyond ASCII as \uXXXX or \UXXXXXXXX; a
/// byte that starts no valid character shows as \xNN.
void append_utf8_quoted(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character character = read_utf8(text.substr(at), Utf8Mode::lenient);
    if (!character.valid || character.code < 0x80) {
      append_quoted_byte(out, static_cast<unsigned char>(text[at]));
    } else {
      out += character.code > 0xFFFF ? "\\U" : "\\u";
      append_hex(out, static_cast<unsigned>(character.code), character.code > 0xFFFF ? 8 : 4);
    }
    at += character.length;
  }
}

}  // namespace

void append_padded(std::string& out, long long value, int width) {
  // The sign comes first and width counts digits only, so -5 at width 2 gives "-05".
  if (value < 0) {
    out += '-';
    value = -value;
  }
  std::array<char, 24> digits{};
  int count = 0;
  // A do-while loop makes 0 still produce one digit. Digits are stored least significant first and
  // copied out in reverse.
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

void append_plain(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes and DEL become \xNN, so a newline in a reason shows as \x0A and the entry
    // stays on one line. Bytes of 0x80 and above pass through unchanged.
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      append_hex(out, byte, 2);
    } else {
      out += c;
    }
  }
}

void append_reason(std::string& out, const SystemError& error) {
  const std::string reason = describe(error);
  // An empty description adds nothing, not even the colon.
  if (!reason.empty()) {
    out += ": ";
    append_plain(out, reason);
  }
}

void append_log_name(std::string& out, const Deletion& deletion) {
  out += '"';
  if (deletion.form == NameForm::utf8) {
    append_utf8_quoted(out, deletion.name);
  } else if (deletion.form == NameForm::none) {
    out += '?';
  } else {
    for (const char c : deletion.name) {
      append_quoted_byte(out, static_cast<unsigned char>(c));
    }
  }
  out += '"';
}

void append_quoted(std::string& out, std::string_view text) {
  append_log_name(out, Deletion{text});
}

std::string log_time_stamp(const LocalTime& time) {
  std::string out;
  append_time_stamp(out, time);
  return out;
}

std::string log_name(const Deletion& deletion) {
  std::string out;
  append_log_name(out, deletion);
  return out;
}

std::string_view log_refusal_text(LogRefusal refusal) {
  // Both none and any unlisted value fall through to the closing return.
  switch (refusal) {
    case LogRefusal::none:
      break;
    case LogRefusal::unavailable:
      return "it could not be opened or written (no such folder, no access, or a full disk)";
    case LogRefusal::not_a_file:
      return "it is no regular file on a disk (a FIFO, a device, a folder)";
    case LogRefusal::link:
      return "it is a link, or a link on its way lies in a folder that another user can write";
    case LogRefusal::hard_link:
      return "it has more than one name (a hard link)";
    case LogRefusal::other_owner:
      return "it belongs to another user";
    case LogRefusal::open_folder:
      return "a user other than the runner can write its folder, or a folder on its way";
    case LogRefusal::public_folder:
      return "it lies inside the public folder";
    case LogRefusal::settings_file:
      return "it is the settings file";
    case LogRefusal::not_set_aside:
      return "it reached its size limit and could not be set aside";
  }
  return "it was written";
}

std::string log_exit_code(const Failures& failures) {
  std::string out = std::to_string(failures.exit_code());
  if (failures.none()) {
    return out + " (the run did its work)";
  }
  // The first noted bit follows " = " and each later one follows " + ", in the order of
  // k_failure_texts. This gives lines such as "<code> = <bit> (<text>) + <bit> (<text>)".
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

}  // namespace sweepmark
