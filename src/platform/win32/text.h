#pragma once

// Text between the code pages: the ANSI code page the "A" functions speak, UTF-8 and the wide
// (UTF-16) text of the "W" functions.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace sweepmark {

/// Text in `code_page` as UTF-16.
std::wstring wide_from(UINT code_page, std::string_view text);

/// A single-byte text as UTF-16, read in the ANSI code page the "A" functions use.
std::wstring widen(std::string_view text);

/// A wide name as UTF-8; nothing when it holds half of a surrogate pair.
std::optional<std::string> utf8_from_wide(std::wstring_view wide);

/// Valid UTF-8 text as UTF-16.
std::wstring wide_from_utf8(std::string_view utf8);

/// The name in the ANSI code page when the code page carries it exactly, so that the ANSI
/// functions address the very same entry; nothing when any character would be lost or replaced
/// by a best-fit look-alike (full-width "ｏｎｅ" by "one"). Every conversion is checked by
/// converting it back, as the flags alone do not catch every code page's best fits.
std::optional<std::string> exact_ansi(std::wstring_view wide);

}  // namespace sweepmark
