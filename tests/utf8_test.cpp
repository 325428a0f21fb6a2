// UTF-8 both ways: wide names in every plane, and the halves of surrogate pairs that no UTF-8
// carries; characters read strictly and leniently, at each edge of what Windows takes as UTF-8.

#include "winrules/utf8.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sweepmark {
namespace {

TEST(Utf8, ConvertsUtf16InEveryPlaneAndRefusesLoneHalves) {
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

TEST(Utf8, ReadsTheShortestFormsOfCodePointsOnly) {
  struct Case {
    std::string text;
    char32_t code;  // 0: refused, and read leniently as its first byte alone
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"A", U'A', 1},
      {std::string(1, '\0'), 0, 1},
      {"\xC2\x80", U'\u0080', 2},
      {"\xDF\xBFtail", U'\u07FF', 2},
      {"\xE0\xA0\x80", U'\u0800', 3},
      {"\xED\x9F\xBF", U'\uD7FF', 3},
      {"\xEE\x80\x80", U'\uE000', 3},
      {"\xF0\x90\x80\x80", U'\U00010000', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      // Overlong forms, surrogates, past U+10FFFF, bare or cut-off continuations, bytes never used.
      {"\xC0\xAF", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      {"\xED\xA0\x80", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\x80", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xE2\x82"
       "A",
       0, 0},
      {"\xF8\x88\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const Utf8Character strict = read_utf8(c.text, Utf8Mode::strict);
    const Utf8Character lenient = read_utf8(c.text, Utf8Mode::lenient);
    EXPECT_EQ(strict.length, c.length);
    EXPECT_EQ(strict.valid, c.length != 0);
    if (c.length != 0) {
      EXPECT_EQ(strict.code, c.code);
      EXPECT_EQ(lenient.code, c.code);
      EXPECT_EQ(lenient.length, c.length);
    } else {
      EXPECT_FALSE(lenient.valid);
      EXPECT_EQ(lenient.length, 1U);
      EXPECT_EQ(lenient.code, static_cast<unsigned char>(c.text[0]));
    }
  }
}

}  // namespace
}  // namespace sweepmark
