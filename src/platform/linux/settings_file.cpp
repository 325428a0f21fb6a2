#include "platform/linux/settings_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>

#include "base/fixed_text.h"
#include "platform/linux/errors.h"
#include "platform/linux/fd.h"
#include "platform/linux/ownership.h"
#include "platform/linux/paths.h"
#include "winrules/case_blind_name.h"

namespace sweepmark {
namespace {

// What the settings reads return, as a buffer of this size would hold it: 1023 characters and the
// closing NUL.
constexpr std::size_t k_profile_buffer = 1024;

enum class ReadResult { ok, missing, failed };

/// Reads a regular file of the runner's whole. Anything else (a FIFO, a device, a folder) is a
/// failure, found without blocking: opening a FIFO for reading would otherwise wait for a writer
/// for ever. So is a file another user owns or may write, whatever it was when its name was
/// looked up.
ReadResult read_whole_file(const std::string& path, std::string& text, struct stat& info) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::failed;
  }
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !kept_by_runner(info, ::geteuid())) {
    return ReadResult::failed;
  }
  text.clear();
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) {
      return ReadResult::ok;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return ReadResult::failed;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

/// Reads a value of unknown size through `get`, which takes a buffer and its size as the
/// extended-attribute calls do: asks for the size, then reads, and asks again while the value grows
/// in between. False (with errno set) when it cannot be read.
template <typename Get>
bool read_sized(std::string& value, Get get) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      return false;
    }
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) {
      return true;
    }
    const ssize_t got = get(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
  return false;
}

/// The extended attributes of a file by name, its ACL among them.
using Attributes = std::map<std::string, std::string>;

/// The attribute that holds a file's access ACL.
constexpr const char* k_acl_attribute = "system.posix_acl_access";

/// Every extended attribute of the open file `fd` that this process can see, or nothing when one
/// of them cannot be read. A file system without extended attributes gives none.
std::optional<Attributes> read_attributes(int fd) {
  std::string names;
  if (!read_sized(names,
                  [fd](char* data, std::size_t size) { return ::flistxattr(fd, data, size); })) {
    return errno == ENOTSUP ? std::optional<Attributes>(Attributes{}) : std::nullopt;
  }
  Attributes attributes;
  std::size_t at = 0;
  while (at < names.size()) {
    std::size_t end = names.find('\0', at);
    if (end == std::string::npos) {
      end = names.size();
    }
    std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty()) {
      continue;
    }
    std::string value;
    if (!read_sized(value, [fd, &name](char* data, std::size_t size) {
          return ::fgetxattr(fd, name.c_str(), data, size);
        })) {
      if (errno == ENODATA) {
        continue;  // Removed since it was listed.
      }
      return std::nullopt;
    }
    attributes.emplace(std::move(name), std::move(value));
  }
  return attributes;
}

/// True when the file open as `fd` is to be read and written by exactly whom the old file was:
/// the same owner, group and mode, every extended attribute of the old file with its value, and
/// no ACL that the old file did not have.
bool carries_access(int fd, const struct stat& old, const Attributes& old_attributes) {
  struct stat now {};
  if (::fstat(fd, &now) != 0 || now.st_uid != old.st_uid || now.st_gid != old.st_gid ||
      (now.st_mode & 07777) != (old.st_mode & 07777)) {
    return false;
  }
  const std::optional<Attributes> held = read_attributes(fd);
  if (!held || (held->count(k_acl_attribute) != 0 && old_attributes.count(k_acl_attribute) == 0)) {
    return false;
  }
  return std::all_of(old_attributes.begin(), old_attributes.end(), [&](const auto& attribute) {
    const auto found = held->find(attribute.first);
    return found != held->end() && found->second == attribute.second;
  });
}

/// Gives the new file open as `fd` what decides who may read or write the old file: its owner
/// and group, its ACL and every other extended attribute, and its mode. True when the new file
/// carries all of it (see carries_access).
bool keep_access(int fd, const struct stat& old, const Attributes& old_attributes) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    return false;
  }
  // First, since a change of owner clears set-ID bits and file capabilities. Only an
  // administrator may give a file away, while an owner may give it any group of their own: each
  // is set on its own where both at once cannot be.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchown(fd, old.st_uid, static_cast<gid_t>(-1));
  }
  const std::optional<Attributes> held = read_attributes(fd);
  if (!held) {
    return false;
  }
  for (const auto& [name, value] : old_attributes) {
    // What the new file already holds (a default security label, say) is left as it is.
    const auto found = held->find(name);
    if (found == held->end() || found->second != value) {
      (void)::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
    }
  }
  for (const auto& attribute : *held) {
    // An ACL the new file inherited from its folder would let others in; what cannot go is
    // caught below.
    if (old_attributes.count(attribute.first) == 0) {
      (void)::fremovexattr(fd, attribute.first.c_str());
    }
  }
  // Last, since setting an ACL sets the group bits too. A file system that fixes the mode (vfat)
  // gives every file the same one, so the mode is set only where it differs.
  if (::fstat(fd, &now) != 0 ||
      ((now.st_mode & 07777) != (old.st_mode & 07777) && ::fchmod(fd, old.st_mode & 07777) != 0)) {
    return false;
  }
  return carries_access(fd, old, old_attributes);
}

/// Replaces the file at `path` with `text` so that a crash or a full disk leaves either the old
/// file or the new one, never a part: the text goes to a temporary file beside it, which then
/// takes its place. The new file gets, before it takes the old one's place, everything that
/// decides who may read or write the old one (owner, group, mode, ACL and every extended
/// attribute); where it cannot carry all of it, nothing is replaced. A new file takes the name, so
/// a hard link to the old file keeps the old text. A link is followed, so the file it leads to is
/// replaced and the link stays.
bool replace_file(const std::string& path, std::string_view text) {
  std::string target = path;
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      return false;
    }
    target = real;
    std::free(real);
  }
  const Fd old_fd(
      ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (old_fd.get() < 0 && errno != ENOENT) {
    return false;
  }
  const bool existed = old_fd.get() >= 0;
  struct stat old {};
  Attributes old_attributes;
  if (existed) {
    if (::fstat(old_fd.get(), &old) != 0) {
      return false;
    }
    if (!S_ISREG(old.st_mode)) {
      errno = EINVAL;
      return false;
    }
    // A file without write permission is read-only, as a file with the read-only attribute is
    // on Windows, where no one may write it, administrators included. Renaming a new file over
    // it would get around that.
    if ((old.st_mode & S_IWUSR) == 0) {
      errno = EACCES;
      return false;
    }
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return false;
    }
    std::optional<Attributes> attributes = read_attributes(old_fd.get());
    if (!attributes) {
      return false;  // What cannot be read cannot be kept.
    }
    old_attributes = std::move(*attributes);
  }

  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = folder + "/." + base + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return false;
  }
  bool ok = write_all(fd.get(), text);
  if (existed && ok && !keep_access(fd.get(), old, old_attributes)) {
    // What the new file cannot carry (another owner, an attribute) this process may not give.
    errno = EPERM;
    ok = false;
  } else if (!existed) {
    // As the umask says, but never writable by anyone but its owner: a file others may write is
    // refused as settings.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ok = ok && ::fchmod(fd.get(), 0644 & ~mask) == 0;
  }
  ok = ok && ::fsync(fd.get()) == 0;
  ok = ::close(fd.release()) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    ::unlink(temp.c_str());
    errno = error;
    return false;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) {
    ::fsync(dir.get());  // Makes the rename itself last; a failure here loses nothing.
  }
  return true;
}

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

/// Whether the settings file `path`, in the folder `folder`, is one that no user but the runner
/// and root can have put there or changed: the folder keeps its entries for them (or is sticky
/// and the entry theirs), a link on the name is theirs, and the file itself is theirs and
/// writable by no one else. A missing file is fine, unless the folder would let others replace
/// it once it is written.
SettingsCheck judge_settings(const std::string& path, const struct stat& folder) {
  const uid_t runner = ::geteuid();
  SettingsCheck refused{SettingsRefusal::other_user, {path.substr(path.rfind('/') + 1)}};
  const FolderAccess access = folder_access(folder, runner);
  if (access == FolderAccess::open) {
    return refused;
  }
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    return {};
  }
  if (!placed_by_runner(access, entry, runner) ||
      (S_ISLNK(entry.st_mode) && entry.st_uid != runner && entry.st_uid != 0)) {
    return refused;
  }
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) {
    return {};  // A link that leads nowhere: no settings to read.
  }
  return kept_by_runner(file, runner) ? SettingsCheck{} : refused;
}

}  // namespace

std::string SettingsFiles::read(std::string_view section, std::string_view key,
                                std::string_view fallback, std::string_view file) {
  const Resolved resolved = resolve(file);
  if (resolved.check.refusal != SettingsRefusal::none) {
    return std::string(fallback);
  }
  const ProfileText* text = load(resolved.path);
  const std::optional<std::string_view> value =
      text == nullptr ? std::nullopt : text->find(section, key);
  if (!value) {
    return std::string(fallback);
  }
  // What a buffer of k_profile_buffer bytes returns: the text up to its first NUL.
  const std::string_view kept = value->substr(0, k_profile_buffer - 1);
  return std::string(kept.substr(0, kept.find('\0')));
}

Outcome SettingsFiles::write(std::string_view section, std::string_view key, std::string_view value,
                             std::string_view file) {
  const auto failed = [](int error) { return Outcome::failed(system_error(error)); };
  const Resolved resolved = resolve(file);
  if (resolved.check.refusal != SettingsRefusal::none) {
    return failed(EACCES);
  }
  const std::string& path = resolved.path;
  // Read afresh rather than from the cache: a change made behind our back within one tick of
  // the file's time stamp would otherwise be written over.
  std::string current;
  struct stat info {};
  errno = 0;
  if (read_whole_file(path, current, info) == ReadResult::failed) {
    // Writing now could throw away a file that we merely failed to read.
    return failed(errno != 0 ? errno : EACCES);
  }
  ProfileText text(std::move(current));
  const std::string before = text.text();
  if (!text.set(section, key, value)) {
    return failed(EINVAL);  // A value no line can hold.
  }
  if (text.text() == before) {
    return {};
  }
  // The write may create the file, and a folder's time stamp is too coarse to show that
  // reliably: every name is resolved afresh after it.
  m_names.clear();
  m_cache.erase(path);
  errno = 0;
  if (!replace_file(path, text.text())) {
    return failed(errno != 0 ? errno : EIO);
  }
  return {};
}

SettingsCheck SettingsFiles::check(std::string_view file) {
  const std::string path = posix_path(file);
  m_exact.insert_or_assign(upper(path), path);
  m_names.clear();
  return resolve(path).check;
}

SettingsFiles::Resolved SettingsFiles::resolve(std::string_view file) {
  std::string path = posix_path(file);
  if (const auto exact = m_exact.find(upper(path)); exact != m_exact.end()) {
    path = exact->second;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat folder_info {};
  if (base.empty() || ::stat(folder.c_str(), &folder_info) != 0) {
    return {path, {}};
  }
  const auto cached = m_names.find(path);
  if (cached != m_names.end() && same_file_state(cached->second.folder, folder_info)) {
    return cached->second.resolved;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return {path, {}};
  }
  CaseBlindLookup lookup(base);
  while (const dirent* entry = ::readdir(dir)) {
    lookup.see(entry->d_name);
  }
  ::closedir(dir);
  Resolved resolved{path, {}};
  if (std::vector<std::string> spellings = lookup.ambiguous(); !spellings.empty()) {
    // Another user who can add files beside the settings file must not be able to choose
    // between spellings: with no exact name, none is taken.
    resolved.check = {SettingsRefusal::ambiguous, std::move(spellings)};
  } else if (lookup.name() != base) {
    resolved.path = slash == std::string::npos ? lookup.name() : folder + lookup.name();
  }
  if (resolved.check.refusal == SettingsRefusal::none) {
    resolved.check = judge_settings(resolved.path, folder_info);
  }
  m_names.insert_or_assign(path, CachedName{folder_info, resolved});
  return resolved;
}

const ProfileText* SettingsFiles::load(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    m_cache.erase(path);
    return nullptr;
  }
  const auto cached = m_cache.find(path);
  if (cached != m_cache.end() && same_file_state(cached->second.info, info)) {
    return &cached->second.text;
  }
  std::string text;
  if (read_whole_file(path, text, info) != ReadResult::ok) {
    m_cache.erase(path);
    return nullptr;
  }
  return &m_cache.insert_or_assign(path, CachedText{info, ProfileText(std::move(text))})
              .first->second.text;
}

}  // namespace sweepmark
