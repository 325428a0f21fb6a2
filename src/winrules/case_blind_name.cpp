/*
 * Collects a folder's names one at a time: an exact match sets a flag, and a match blind to a-z
 * case joins a list of other spellings that name and ambiguous choose from.
 */
#include "winrules/case_blind_name.h"

#include <algorithm>

#include "base/fixed_text.h"

namespace sweepmark {

void CaseBlindLookup::see(std::string_view name) {
  if (name == m_wanted) {
    m_exact = true;
  } else if (equal_upper(name, m_wanted)) {
    m_others.emplace_back(name);
  }
}

const std::string& CaseBlindLookup::name() const {
  return !m_exact && m_others.size() == 1 ? m_others.front() : m_wanted;
}

std::vector<std::string> CaseBlindLookup::ambiguous() const {
  if (m_exact || m_others.size() < 2) {
    return {};
  }
  std::vector<std::string> sorted = m_others;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace sweepmark
