#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sweepmark {

/// Finds a file name in a folder as Windows does, blind to the letter case of a to z, from the
/// folder's names read one at a time. Where Windows would have only one spelling, a folder on a
/// file system that tells letter case apart may hold several; the lookup takes the exact spelling
/// when there is one, and otherwise never lets whoever made the other spellings choose between
/// them.
class CaseBlindLookup {
 public:
  explicit CaseBlindLookup(std::string wanted) : m_wanted(std::move(wanted)) {}

  /// Takes in one name the folder holds.
  void see(std::string_view name);

  /// The name to open: `wanted` as it is when the folder holds it in that spelling (or holds no
  /// spelling of it at all); the one other spelling when the folder holds exactly one.
  [[nodiscard]] const std::string& name() const;

  /// The other spellings in byte order when there are several and the exact one is missing: no
  /// name can be chosen. Empty otherwise.
  [[nodiscard]] std::vector<std::string> ambiguous() const;

 private:
  std::string m_wanted;
  bool m_exact = false;
  std::vector<std::string> m_others;
};

}  // namespace sweepmark
