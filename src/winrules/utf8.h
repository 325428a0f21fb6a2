#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sweepmark {

/// How a reader takes a byte that starts no valid UTF-8 character.
enum class Utf8Mode {
  strict,   ///< refuses it: the text is not UTF-8
  lenient,  ///< passes it on as a byte of its own, marked invalid
};

/// The character at the front of some UTF-8 text.
struct Utf8Character {
  char32_t code = 0;       ///< the code point; for an invalid byte, the byte's value
  std::size_t length = 0;  ///< bytes read; 0 only when strict reading refused the text
  bool valid = false;
};

/// Reads the character at the front of `text` (which must not be empty). Windows' rules: overlong
/// forms, surrogates and code points past U+10FFFF are not UTF-8.
Utf8Character read_utf8(std::string_view text, Utf8Mode mode);

/// UTF-16 text (a Windows wide name) as UTF-8; nothing when it holds half of a surrogate pair,
/// which no UTF-8 text carries. Written out rather than left to the system, whose conversion
/// replaces such a half silently before Windows Vista.
std::optional<std::string> utf8_from_utf16(std::u16string_view text);

}  // namespace sweepmark
