#include "platform/win32/ownership.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <aclapi.h>

#include <cstddef>
#include <initializer_list>
#include <string>

namespace sweepmark {
namespace {

/// A security identifier's bytes, for comparison: revision, count, authority and the counted
/// sub-authorities.
std::string sid_bytes(const void* sid) {
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::string(reinterpret_cast<const char*>(bytes), 8 + std::size_t{4} * bytes[1]);
}

/// A security identifier of the NT authority (S-1-5-...), as bytes.
std::string nt_sid(std::initializer_list<DWORD> parts) {
  std::string bytes = {1, static_cast<char>(parts.size()), 0, 0, 0, 0, 0, 5};
  for (const DWORD part : parts) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes += static_cast<char>((part >> shift) & 0xFF);
    }
  }
  return bytes;
}

/// The account the program runs as, as bytes; empty when it cannot be told.
std::string runner_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    SetLastError(0);
    return {};
  }
  alignas(TOKEN_USER) unsigned char buffer[256] = {};
  DWORD size = 0;
  std::string sid;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    sid = sid_bytes(reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid);
  }
  CloseHandle(token);
  SetLastError(0);
  return sid;
}

}  // namespace

bool kept_by_administrators(HANDLE folder) {
  PSID owner = nullptr;
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &access, nullptr, &descriptor) != ERROR_SUCCESS) {
    SetLastError(0);
    return false;
  }
  const std::string runner = runner_sid();
  const auto trusted = [&](const void* sid) {
    const std::string bytes = sid_bytes(sid);
    return bytes == runner || bytes == nt_sid({18}) || bytes == nt_sid({32, 544}) ||
           bytes == nt_sid({80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464});
  };
  // Adding a file or a folder, removing an entry, deleting or renaming the folder, and taking it
  // over or changing its permissions; the generic rights that include any of them.
  constexpr DWORD k_changes = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                              WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  bool kept = owner != nullptr && access != nullptr && trusted(owner);
  // The entries follow the list's header, each with a header of its own that gives its size.
  std::size_t at = sizeof(ACL);
  for (WORD i = 0; kept && i < access->AceCount; ++i) {
    const auto* header =
        reinterpret_cast<const ACE_HEADER*>(reinterpret_cast<const unsigned char*>(access) + at);
    if (at + sizeof(ACE_HEADER) > access->AclSize || header->AceSize < sizeof(ACE_HEADER) ||
        at + header->AceSize > access->AclSize) {
      kept = false;  // A list that cannot be read through is no list to trust.
      break;
    }
    if ((header->AceFlags & INHERIT_ONLY_ACE) == 0) {
      if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
        const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        kept = (allowed->Mask & k_changes) == 0 || trusted(&allowed->SidStart);
      } else if (header->AceType != ACCESS_DENIED_ACE_TYPE &&
                 header->AceType != SYSTEM_AUDIT_ACE_TYPE &&
                 header->AceType != SYSTEM_ALARM_ACE_TYPE) {
        // Another kind of entry that may let someone in: not read, not trusted.
        kept = false;
      }
    }
    at += header->AceSize;
  }
  LocalFree(descriptor);
  return kept;
}

}  // namespace sweepmark
