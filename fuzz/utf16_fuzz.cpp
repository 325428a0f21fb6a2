// Wide names as UTF-8: any sequence of UTF-16 units converts exactly when it holds no half of a
// surrogate pair on its own, and the UTF-8 decodes back to the very same units.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "winrules/utf16.h"

namespace {

/// Decodes UTF-8 made by the conversion back to UTF-16; aborts on anything it should not make.
std::u16string decode(const std::string& utf8) {
  std::u16string wide;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(utf8.at(at + i)); };
    std::uint32_t code = byte(0);
    std::size_t length = 1;
    if (code >= 0xF0) {
      code =
          (code & 0x07) << 18 | (byte(1) & 0x3FU) << 12 | (byte(2) & 0x3FU) << 6 | (byte(3) & 0x3F);
      length = 4;
    } else if (code >= 0xE0) {
      code = (code & 0x0F) << 12 | (byte(1) & 0x3FU) << 6 | (byte(2) & 0x3F);
      length = 3;
    } else if (code >= 0xC0) {
      code = (code & 0x1F) << 6 | (byte(1) & 0x3F);
      length = 2;
    } else if (code >= 0x80) {
      std::abort();  // A continuation byte where a character should start.
    }
    // The shortest form only, and never a surrogate.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      std::abort();
    }
    if (code >= 0x10000) {
      wide += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<char16_t>(code);
    }
    at += length;
  }
  return wide;
}

bool has_lone_half(const std::u16string& wide) {
  for (std::size_t at = 0; at < wide.size(); ++at) {
    const char16_t unit = wide[at];
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < wide.size() && wide[at + 1] >= 0xDC00 &&
        wide[at + 1] <= 0xDFFF) {
      ++at;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string wide;
  for (std::size_t at = 0; at + 1 < size; at += 2) {
    wide += static_cast<char16_t>(data[at] | data[at + 1] << 8);
  }
  const std::optional<std::string> utf8 = sweepmark::utf8_from_utf16(wide);
  if (utf8.has_value() == has_lone_half(wide)) {
    std::abort();
  }
  if (utf8 && decode(*utf8) != wide) {
    std::abort();
  }
  return 0;
}
