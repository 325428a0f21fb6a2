// A name found as Windows finds it, in folders that hold it in one spelling, in several, or not.

#include "winrules/case_blind_name.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sweepmark {
namespace {

TEST(CaseBlindLookup, TakesTheExactOrTheOnlySpellingAndNeverChoosesAmongOthers) {
  struct Case {
    std::vector<std::string> folder;
    std::string name;
    std::vector<std::string> ambiguous;
  };
  const std::vector<Case> cases = {
      {{}, "Sweepmark.ini", {}},
      {{"other.ini", "Sweepmark.ini.bak"}, "Sweepmark.ini", {}},
      {{"Sweepmark.ini"}, "Sweepmark.ini", {}},
      {{"SWEEPMARK.INI"}, "SWEEPMARK.INI", {}},
      {{"sweepmark.ini", "SWEEPMARK.INI", "Sweepmark.ini"}, "Sweepmark.ini", {}},
      {{"sweepmark.ini", "SWEEPMARK.INI"}, "Sweepmark.ini", {"SWEEPMARK.INI", "sweepmark.ini"}},
      // Only a to z are blind to case, as in the settings' own names.
      {{"SWEEPMARK.\xC3\x8DNI"}, "Sweepmark.ini", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.folder));
    CaseBlindLookup lookup("Sweepmark.ini");
    for (const std::string& name : c.folder) {
      lookup.see(name);
    }
    EXPECT_EQ(lookup.name(), c.name);
    EXPECT_EQ(lookup.ambiguous(), c.ambiguous);
  }
}

}  // namespace
}  // namespace sweepmark
