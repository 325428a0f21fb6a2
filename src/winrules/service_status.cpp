/*
 * Names service states and reads the text the service control tool prints for a query into a
 * ServiceStatus. parse_sc_query splits the text at line feeds, keeps lines of the form key: value
 * for four known keys, and reads the leading number of each value.
 */
#include "winrules/service_status.h"

#include <array>
#include <charconv>

#include "base/fixed_text.h"

namespace sweepmark {
namespace {

constexpr std::array<std::string_view, 8> k_state_names = {
    "UNKNOWN", "STOPPED",          "START_PENDING", "STOP_PENDING",
    "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
  return trim_if(text, is_blank);
}

/// The number at the start of `text`: decimal, or hexadecimal after "0x"; nothing when none is
/// there or it does not fit 32 bits.
std::optional<std::uint32_t> leading_number(std::string_view text) {
  int base = 10;
  // A bare "0x" stays decimal and reads as 0.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t value = 0;
  // from_chars stops at the first non-digit, so "4  RUNNING" reads 4; a value beyond 32 bits fails
  // with result_out_of_range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string_view service_state_name(std::uint32_t state) {
  // A state beyond the table, such as 9, reads as UNKNOWN.
  return state < k_state_names.size() ? k_state_names[state] : k_state_names[0];
}

std::optional<ServiceStatus> parse_sc_query(std::string_view text) {
  ServiceStatus status;
  bool have_state = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a line feed; a trailing carriage return is trimmed as a blank.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string_view key = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    std::uint32_t* field = key == "STATE"             ? &status.state
                           : key == "WIN32_EXIT_CODE" ? &status.error
                           : key == "CHECKPOINT"      ? &status.checkpoint
                           : key == "WAIT_HINT"       ? &status.wait_hint_ms
                                                      : nullptr;
    if (field == nullptr) {
      continue;
    }
    const std::optional<std::uint32_t> number = leading_number(value);
    if (!number) {
      // A known key without a number makes the whole text unreadable rather than giving a
      // half-filled status.
      return std::nullopt;
    }
    *field = *number;
    have_state = have_state || field == &status.state;
  }
  // Without a STATE line, or with state 0, the text is not taken as a status.
  if (!have_state || status.state == 0) {
    return std::nullopt;
  }
  return status;
}

}  // namespace sweepmark
