/*
 * Converts text between the ANSI code page, UTF-8 and UTF-16 with the Windows conversion
 * functions. wide_from sizes its output with a first call and fills it with a second, and widen
 * and wide_from_utf8 apply it to the ANSI and UTF-8 code pages. exact_ansi goes the other way and
 * gives a result only when converting back returns the very same wide text.
 */
#include "platform/win32/text.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "winrules/utf8.h"

namespace sweepmark {

std::wstring wide_from(UINT code_page, std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  // A failed sizing call returns 0, so the result is empty.
  std::wstring wide(static_cast<std::size_t>(std::max(needed, 0)), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), needed);
  return wide;
}

std::wstring widen(std::string_view text) {
  return wide_from(CP_ACP, text);
}

std::optional<std::string> utf8_from_wide(std::wstring_view wide) {
  // Each wchar_t is copied into a char16_t; on Windows both are UTF-16 code units, so no value
  // changes.
  return utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
}

std::wstring wide_from_utf8(std::string_view utf8) {
  return wide_from(CP_UTF8, utf8);
}

std::optional<std::string> exact_ansi(std::wstring_view wide) {
  // Returning early keeps an empty result below meaning failure.
  if (wide.empty()) {
    return std::string();
  }
  const int size = static_cast<int>(wide.size());
  const auto convert = [&](DWORD flags, BOOL* used_default) {
    const int needed =
        WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, used_default);
    std::string ansi(static_cast<std::size_t>(std::max(needed, 0)), '\0');
    // A failed sizing call leaves the string empty, which the code below reads as failure.
    if (needed > 0) {
      WideCharToMultiByte(CP_ACP, flags, wide.data(), size, ansi.data(), needed, nullptr,
                          used_default);
    }
    return ansi;
  };
  BOOL used_default = FALSE;
  std::string ansi;
  // UTF-8 and GB 18030 take neither the flag nor the used-default pointer, and a few other code
  // pages refuse flags altogether; for them the conversion back decides alone.
  const UINT code_page = GetACP();
  if (code_page == CP_UTF8 || code_page == 54936) {
    ansi = convert(0, nullptr);
  } else {
    ansi = convert(WC_NO_BEST_FIT_CHARS, &used_default);
    if (ansi.empty() &&
        (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER)) {
      // The retry passes no used-default pointer, so the flag from the refused call is cleared.
      used_default = FALSE;
      ansi = convert(0, nullptr);
    }
  }
  // used_default means a character was replaced by the code page's default character.
  if (ansi.empty() || used_default) {
    // Not being exact is an ordinary answer, so no error is left behind for the caller.
    SetLastError(0);
    return std::nullopt;
  }
  const int back_size = static_cast<int>(ansi.size());
  const int needed =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), back_size, nullptr, 0);
  std::wstring back(static_cast<std::size_t>(std::max(needed, 0)), L'\0');
  if (needed > 0) {
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), back_size, back.data(), needed);
  }
  // A best fit survives the flags yet converts back to a different wide text, and an embedded NUL
  // would cut the name short in any NUL-terminated call.
  if (back != wide || ansi.find('\0') != std::string::npos) {
    SetLastError(0);
    return std::nullopt;
  }
  return ansi;
}

}  // namespace sweepmark
