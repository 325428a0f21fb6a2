#pragma once

// The settings file on Linux: read and written with the observable rules of the Windows profile
// functions, each write an atomic replacement that keeps who may read and write the file.

#include <map>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "platform/platform.h"
#include "winrules/profile_text.h"

namespace sweepmark {

/// The settings files the program reads and writes, each read once until it changes.
class SettingsFiles {
 public:
  /// The value of `key` in `section` of `file`, as a profile read into a buffer of 1024 bytes
  /// returns it, or `fallback` (see SettingsFile::read_setting).
  std::string read(std::string_view section, std::string_view key, std::string_view fallback,
                   std::string_view file);

  /// Creates or replaces `key` in `section` of `file` (see SettingsFile::write_setting).
  Outcome write(std::string_view section, std::string_view key, std::string_view value,
                std::string_view file);

  /// Whether `file` may be used (see SettingsFile::check_settings_file). Its spelling becomes the
  /// exact name for every other spelling of it.
  SettingsCheck check(std::string_view file);

  /// What a Windows name addresses. Windows file names are case-insensitive, so the last
  /// component matches any entry of its folder that differs only in letter case. The exact
  /// name (as checked, else as asked) wins; without it, the one other spelling is taken, and
  /// several are ambiguous. A file that belongs to a user other than the runner or root, that
  /// such a user may write, or that lies in a folder where such a user may replace it, is refused.
  /// The answer holds until the folder changes, so many reads in a row scan the folder once.
  struct Resolved {
    std::string path;
    SettingsCheck check;
  };
  Resolved resolve(std::string_view file);

 private:
  const ProfileText* load(const std::string& path);

  struct CachedText {
    struct stat info;
    ProfileText text;
  };
  std::map<std::string, CachedText> m_cache;
  struct CachedName {
    struct stat folder;
    Resolved resolved;
  };
  std::map<std::string, CachedName> m_names;
  /// The exact spellings of checked files, by the upper-case spelling of their paths.
  std::map<std::string, std::string> m_exact;
};

}  // namespace sweepmark
