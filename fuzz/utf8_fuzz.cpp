// UTF-8 both ways. Wide names as UTF-8: any sequence of UTF-16 units converts exactly when it
// holds no half of a surrogate pair on its own, and the UTF-8 decodes back to the very same units.
// UTF-8 read: the same bytes read as UTF-8 give a character exactly when they start with the
// shortest form of a code point that is no surrogate and at most U+10FFFF, told here by bit
// patterns and the smallest code point of each length; lenient reading agrees, and passes on any
// other byte alone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "winrules/utf8.h"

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

/// The code point `bytes` is when it is one whole character: a lead byte announcing its length by
/// its leading ones, that many continuation bytes, and a code point too large for any shorter
/// form, no surrogate and at most U+10FFFF.
std::optional<std::uint32_t> one_character(std::string_view bytes) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  std::size_t ones = 0;
  while (ones < 8 && (lead << ones & 0x80) != 0) {
    ++ones;
  }
  const std::size_t length = ones == 0 ? 1 : ones;
  if (ones == 1 || length > 4 || length != bytes.size()) {
    return std::nullopt;
  }
  std::uint32_t code = lead & (0xFFU >> (ones + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(bytes[i]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    code = code << 6 | (next & 0x3FU);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return std::nullopt;
  }
  return code;
}

void check_reading(std::string_view text) {
  const sweepmark::Utf8Character strict = sweepmark::read_utf8(text, sweepmark::Utf8Mode::strict);
  const sweepmark::Utf8Character lenient = sweepmark::read_utf8(text, sweepmark::Utf8Mode::lenient);
  std::size_t whole = 0;
  std::uint32_t code = 0;
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    if (const std::optional<std::uint32_t> read = one_character(text.substr(0, length))) {
      whole = length;
      code = *read;
    }
  }
  if (strict.length != whole || strict.valid != (whole != 0) ||
      (whole != 0 && strict.code != code)) {
    std::abort();
  }
  const bool agrees = whole != 0
                          ? lenient.valid && lenient.length == whole && lenient.code == strict.code
                          : !lenient.valid && lenient.length == 1 &&
                                lenient.code == static_cast<std::uint8_t>(text[0]);
  if (!agrees) {
    std::abort();
  }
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
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < bytes.size() && at < 8; ++at) {
    check_reading(bytes.substr(at));
  }
  return 0;
}
