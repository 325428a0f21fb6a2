/*
 * Loads an INI manager's bookkeeping list from a SettingsFile and writes back its count. init
 * keeps the raw Sectors text when the key exists, turns it into a count and reads up to that many
 * entries. shutdown then compares that raw text with the count in decimal, so it needs init to
 * have run first.
 */
#include "app/ini_manager.h"

#include <charconv>

namespace sweepmark {
namespace {

// The default for entries: no value read from a file can hold a line break, so this tells a
// missing key from any value, the empty one included.
constexpr std::string_view k_missing = "\n";

}  // namespace

std::size_t parse_sector_count(std::string_view text) {
  constexpr std::size_t k_max_count = 2147483647;
  std::size_t count = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  // Anything that is not wholly digits within the limit gives 0: "12" gives 12, but "12x" stops
  // early, "-1" and " 12" fail to parse, and "2147483648" is over the limit.
  if (text.empty() || error != std::errc() || stop != end || count > k_max_count) {
    return 0;
  }
  return count;
}

SectorEntry parse_sector_entry(std::string_view value) {
  SectorEntry entry;
  entry.value.assign(value);
  FixedText<99>* fields[] = {&entry.FAMILY, &entry.ITEM, &entry.TYPE};
  for (FixedText<99>* field : fields) {
    const std::size_t comma = value.find(',');
    field->assign(value.substr(0, comma));
    // With no comma left the rest becomes empty. So "a" gives FAMILY "a" with empty ITEM and TYPE,
    // while "a,b,c,d" puts "c" in TYPE and drops "d".
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
  }
  return entry;
}

void IniManager::init(SettingsFile& platform, std::string_view file) {
  m_file.assign(file);
  m_entries.clear();
  const std::string sectors =
      platform.read_setting(k_bookkeeping_section, k_sectors_key, k_missing, m_file);
  m_sectors_read.reset();
  if (sectors != k_missing) {
    m_sectors_read = sectors;
  }
  m_count = parse_sector_count(m_sectors_read.value_or(""));
  const std::size_t held = std::min(m_count, k_max_held_sectors);
  for (std::size_t i = 1; i <= held; ++i) {
    const std::string key = std::string(k_sectors_key) + "_" + std::to_string(i);
    const std::string value = platform.read_setting(k_bookkeeping_section, key, k_missing, m_file);
    if (value == k_missing) {
      break;
    }
    m_entries.push_back(parse_sector_entry(value));
  }
}

Outcome IniManager::shutdown(SettingsFile& platform) {
  const std::string count = std::to_string(m_count);
  // A count read as "012" parses to 12 but differs from "12", so "12" is written; a value read as
  // "12" writes nothing.
  if (m_sectors_read == count) {
    return {};
  }
  // This is recorded before the write, so a later shutdown finds it equal and writes nothing.
  m_sectors_read = count;
  return platform.write_setting(k_bookkeeping_section, k_sectors_key, count, m_file);
}

}  // namespace sweepmark
