#include "winrules/utf8.h"

#include <cstdint>

namespace sweepmark {

Utf8Character read_utf8(std::string_view text, Utf8Mode mode) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) {
    return {first, 1, true};
  }
  // The length a lead byte announces, and the range its second byte must lie in to make the
  // shortest form of a code point that is neither a surrogate nor past U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    code = first & 0x1Fu;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    low = first == 0xE0 ? 0xA0 : 0x80;
    high = first == 0xED ? 0x9F : 0xBF;
    code = first & 0x0Fu;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    low = first == 0xF0 ? 0x90 : 0x80;
    high = first == 0xF4 ? 0x8F : 0xBF;
    code = first & 0x07u;
  }
  bool valid = length != 0 && text.size() >= length && byte(1) >= low && byte(1) <= high;
  for (std::size_t i = 1; valid && i < length; ++i) {
    valid = byte(i) >= 0x80 && byte(i) <= 0xBF;
    code = code << 6 | (byte(i) & 0x3Fu);
  }
  if (valid) {
    return {code, length, true};
  }
  if (mode == Utf8Mode::strict) {
    return {};
  }
  return {first, 1, false};
}

std::optional<std::string> utf8_from_utf16(std::u16string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::uint32_t code = text[at];
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    if (high && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (std::uint32_t{text[at + 1]} - 0xDC00);
      ++at;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      return std::nullopt;
    }
    const auto put = [&](std::uint32_t bits) { utf8 += static_cast<char>(bits); };
    if (code < 0x80) {
      put(code);
    } else if (code < 0x800) {
      put(0xC0 | code >> 6);
      put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      put(0xE0 | code >> 12);
      put(0x80 | (code >> 6 & 0x3F));
      put(0x80 | (code & 0x3F));
    } else {
      put(0xF0 | code >> 18);
      put(0x80 | (code >> 12 & 0x3F));
      put(0x80 | (code >> 6 & 0x3F));
      put(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

}  // namespace sweepmark
