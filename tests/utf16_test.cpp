// Wide names as UTF-8: every plane, and the halves of surrogate pairs that no UTF-8 carries.

#include "winrules/utf16.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sweepmark {
namespace {

TEST(Utf16, ConvertsEveryPlaneAndRefusesLoneHalves) {
  struct Case {
    std::u16string wide;
    std::optional<std::string> utf8;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {u"ASSETS", "ASSETS"},
      {u"caf\u00E9", "caf\xC3\xA9"},
      {u"\u007F\u0080\u07FF\u0800", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
      {u"\uFF4F\uFF4E\uFF45", "\xEF\xBD\x8F\xEF\xBD\x8E\xEF\xBD\x85"},  // full-width "one"
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\U00010000", "\xF0\x90\x80\x80"},
      {u"x\U0001F600y", "x\xF0\x9F\x98\x80y"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      // Halves of a pair on their own, the wrong way round, or cut off at the end.
      {std::u16string{u'a', char16_t(0xD800)}, std::nullopt},
      {std::u16string{char16_t(0xDC00), u'a'}, std::nullopt},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, std::nullopt},
      {std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    EXPECT_EQ(utf8_from_utf16(c.wide), c.utf8);
  }
}

}  // namespace
}  // namespace sweepmark
