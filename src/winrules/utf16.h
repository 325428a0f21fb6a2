#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sweepmark {

/// UTF-16 text (a Windows wide name) as UTF-8; nothing when it holds half of a surrogate pair,
/// which no UTF-8 text carries. Written out rather than left to the system, whose conversion
/// replaces such a half silently before Windows Vista.
std::optional<std::string> utf8_from_utf16(std::u16string_view text);

}  // namespace sweepmark
