#pragma once

// The settings file on Linux: read and written with the observable rules of the Windows profile
// functions, each write an atomic replacement that keeps who may read and write the file.

#include <map>
#include <string>
#include <string_view>

#include <sys/stat.h>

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
  bool write(std::string_view section, std::string_view key, std::string_view value,
             std::string_view file);

  /// The file a Windows name addresses. Windows file names are case-insensitive, so the last
  /// component matches any entry of its folder that differs only in letter case; where several
  /// do, the first in byte order is taken, so every spelling of the name lands on one file. The
  /// answer holds until the folder changes, so many reads in a row scan the folder once.
  std::string resolve(std::string_view file);

 private:
  const ProfileText* load(const std::string& path);

  struct CachedText {
    struct stat info;
    ProfileText text;
  };
  std::map<std::string, CachedText> m_cache;
  struct CachedName {
    struct stat folder;
    std::string path;
  };
  std::map<std::string, CachedName> m_names;
};

}  // namespace sweepmark
