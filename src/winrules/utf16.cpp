#include "winrules/utf16.h"

#include <cstdint>

namespace sweepmark {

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
