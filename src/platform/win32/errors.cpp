#include "platform/win32/errors.h"

#include <string>
#include <string_view>

namespace sweepmark {

SystemError system_error(DWORD error) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  SetLastError(0);
  return {error, std::string(text, length)};
}

std::string describe_error(std::string_view what, DWORD error) {
  std::string out(what);
  out += out.empty() ? "" : ": ";
  return out + describe(system_error(error));
}

}  // namespace sweepmark
