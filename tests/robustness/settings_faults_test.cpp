// The settings file under faults: writes that cannot happen, files no one should have to read, a
// settings or icon file that would block whoever opens it, and files whose owner, mode, ACL or
// attributes a new file must keep. Whatever happens, no byte of the file is lost, no one gains
// access to it, the run does what it can, and the exit code says what failed.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "posix_kit.h"

namespace sweepmark::testing {
namespace {

constexpr int k_settings_not_written = 1;
constexpr int k_settings_refused = 4;
constexpr int k_no_public_folder = 32;
constexpr int k_root_refused = 4;
constexpr const char* k_ini = "Sweepmark.ini";
constexpr std::size_t k_kib = 1024;

// Fills the file system that holds `folder` to the last byte.
void fill_file_system(const std::string& folder) {
  const std::string filler = folder + "/filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const int error = errno;
  ::close(fd);
  ASSERT_EQ(error, ENOSPC);
}

// Ways a settings write can fail. The folder holding the settings file is called "work".
enum class Blocker { read_only_folder, read_only_file, read_only_mount, full_file_system };

using WriteFault = NamedCase<Blocker>;

class SettingsWriteFault : public ::testing::TestWithParam<WriteFault> {};

TEST_P(SettingsWriteFault, LeavesTheFileWholeAndIsReported) {
  const Blocker blocker = GetParam().kind;
  const bool needs_root =
      blocker == Blocker::read_only_mount || blocker == Blocker::full_file_system;
  if (needs_root && !running_as_root()) {
    GTEST_SKIP() << "mounting a file system needs root";
  }
  ScratchFolder scratch(Reach::any_user);
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_folder(pub, {"ASSETS", "a", "b"});
  write_file(pub + "/notes.txt", "kept");

  // Restart is missing, so the run must write it; the comment makes the file larger than what
  // a full file system has left.
  const std::string text = "; " + std::string(64 * k_kib, 'c') + "\r\n" + settings_text(pub, "");
  RunAs as;
  switch (blocker) {
    case Blocker::read_only_folder:
      write_file(work + "/" + k_ini, text);
      if (running_as_root()) {
        as = scratch.give_to(k_nobody);  // Root would write anyway.
      }
      ASSERT_EQ(::chmod(work.c_str(), 0555), 0);
      break;
    case Blocker::read_only_file:
      write_file(work + "/" + k_ini, text);
      ASSERT_EQ(::chmod((work + "/" + k_ini).c_str(), 0444), 0);
      break;
    case Blocker::read_only_mount:
      scratch.mount_tmpfs(work, "1m");
      write_file(work + "/" + k_ini, text);
      scratch.remount_read_only(work);
      break;
    case Blocker::full_file_system:
      scratch.mount_tmpfs(work, "256k");
      write_file(work + "/" + k_ini, text);
      fill_file_system(work);
      break;
  }
  const std::vector<std::string> before = names_in(work);

  EXPECT_EQ(run_program(work, as), k_settings_not_written);
  EXPECT_EQ(read_file(work + "/" + k_ini), text) << "the settings file changed";
  EXPECT_EQ(names_in(work), before) << "a temporary file was left behind";
  // The run went on with what it had read: without Restart it cleans without service control.
  EXPECT_EQ(names_in(pub), (std::vector<std::string>{"ASSETS", "notes.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SettingsWriteFault,
    ::testing::Values(WriteFault{"ReadOnlyFolder", Blocker::read_only_folder},
                      WriteFault{"ReadOnlySettingsFile", Blocker::read_only_file},
                      WriteFault{"ReadOnlyFileSystem", Blocker::read_only_mount},
                      WriteFault{"FullFileSystem", Blocker::full_file_system}),
    [](const auto& test) { return std::string(test.param.name); });

// Bytes no settings file should hold. A fixed seed keeps every run the same.
std::string garbage(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

struct HostileFile {
  const char* name;
  // The settings file, given the public folder's absolute path.
  std::string (*text)(const std::string& pub);
  int exit_code;
  bool cleans;
};

void PrintTo(const HostileFile& file, std::ostream* out) {
  *out << file.name;
}

class HostileSettingsFile : public ::testing::TestWithParam<HostileFile> {};

TEST_P(HostileSettingsFile, IsReadWithoutLosingAByte) {
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_folder(pub, {"ASSETS", "a"});
  const std::string text = GetParam().text(pub);
  write_file(work + "/" + k_ini, text);

  EXPECT_EQ(run_program(work), GetParam().exit_code);

  const std::string after = read_file(work + "/" + k_ini);
  EXPECT_EQ(after.substr(0, text.size()), text) << "bytes of the file were lost";
  if (GetParam().cleans) {
    EXPECT_EQ(names_in(pub), std::vector<std::string>{"ASSETS"});
    EXPECT_EQ(after.substr(text.size()), "[__Dont_Touch_Me__]\r\nSectors=0\r\n");
  } else {
    EXPECT_EQ(names_in(pub), (std::vector<std::string>{"ASSETS", "a"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileSettingsFile,
    ::testing::Values(
        // Nothing readable: a first run that records the restart flag only, and finds no folder.
        HostileFile{"BinaryGarbage", [](const std::string&) { return garbage(256 * k_kib, 7); },
                    k_no_public_folder, false},
        HostileFile{"GarbageAroundTheSettings",
                    [](const std::string& pub) {
                      return garbage(64 * k_kib, 11) + "\r\n" + settings_text(pub) + "[Junk]\r\n" +
                             garbage(64 * k_kib, 13) + "\r\n";
                    },
                    0, true},
        // What a 1024-byte buffer returns: the value up to its NUL.
        HostileFile{"NulInTheValue",
                    [](const std::string& pub) {
                      return "[Q9Actions]\r\nPublicPath=" + pub + std::string("\0junk\r\n", 7) +
                             "Restart=N\r\n";
                    },
                    0, true},
        HostileFile{"NulBytesBeforeTheSection",
                    [](const std::string& pub) {
                      return std::string("\0\0;\0\r\n\0=\0\r\n", 11) + settings_text(pub);
                    },
                    0, true},
        // Windows reads the mark as part of the first line, so the first header is no header:
        // the settings are not found, and the run records the restart flag in a new section and
        // says that it knows no public folder.
        HostileFile{"Utf8ByteOrderMark",
                    [](const std::string& pub) { return "\xEF\xBB\xBF" + settings_text(pub); },
                    k_no_public_folder, false},
        HostileFile{"OneMegabyteLine",
                    [](const std::string& pub) {
                      return "; " + std::string(1 << 20, 'x') + "\r\n" + settings_text(pub);
                    },
                    0, true},
        // Longer than the 255 characters a path may have: refused, never cut to another path.
        HostileFile{"OneMegabyteValue",
                    [](const std::string&) {
                      return "[Q9Actions]\r\nPublicPath=" + std::string(1 << 20, 'p') +
                             "\r\nRestart=N\r\n";
                    },
                    k_root_refused, false},
        HostileFile{"LoneCarriageReturns",
                    [](const std::string& pub) {
                      return "[Q9Actions]\rPublicPath=" + pub + "\rRestart=N\r";
                    },
                    0, true}),
    [](const auto& test) { return std::string(test.param.name); });

// A settings file of 100 MB, shaped to cost the most: the INI manager's section comes first and
// holds nearly all of it, with a count of 1000 and its entries at the very end, so every entry read
// has to get past the bulk; the program's own section comes last.
TEST(HugeSettingsFile, HundredMegabytesAreReadAndKeptWhole) {
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_folder(pub, {"ASSETS", "a"});

  std::string text = "[__Dont_Touch_Me__]\r\nSectors=1000\r\n";
  const std::string filler = "Filler=" + std::string(90, 'f') + "\r\n";
  text.reserve(101u << 20);
  while (text.size() < (100u << 20)) {
    text += filler;
  }
  for (int i = 1; i <= 1000; ++i) {
    text += "Sectors_" + std::to_string(i) + "=family,item,type\r\n";
  }
  text += settings_text(pub);
  write_file(work + "/" + k_ini, text);

  EXPECT_EQ(run_program(work), 0);
  EXPECT_EQ(names_in(pub), std::vector<std::string>{"ASSETS"});
  // Every entry and the count read back as themselves, so nothing needed writing.
  EXPECT_TRUE(read_file(work + "/" + k_ini) == text) << "the settings file changed";
}

// Opening a FIFO for reading would wait for a writer for ever.
TEST(FifoFiles, SettingsFileReadsAsNoFileAndIsNeverWritten) {
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((work + "/Sweepmark.ini").c_str(), 0644), 0);

  // The run goes through discovery, finds nothing and would record Restart=Y: a write that
  // cannot happen.
  EXPECT_EQ(run_program(work), k_settings_not_written | k_no_public_folder);
  struct stat info {};
  ASSERT_EQ(::lstat((work + "/Sweepmark.ini").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
}

TEST(FifoFiles, IconFileIsNotLoadedAndTheRunCleans) {
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((work + "/tango-clear.ico").c_str(), 0644), 0);
  make_folder(pub, {"ASSETS", "a"});
  write_file(work + "/Sweepmark.ini", settings_text(pub));

  EXPECT_EQ(run_program(work), 0);
  EXPECT_EQ(names_in(pub), std::vector<std::string>{"ASSETS"});
}

// What decides who may read or write the settings file, as the tests compare it.
struct Access {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::map<std::string, std::string> attributes;  // The ACL among them.

  bool operator==(const Access&) const = default;
};

void PrintTo(const Access& access, std::ostream* out) {
  *out << access.owner << ":" << access.group << " mode " << std::oct << access.mode << std::dec;
  for (const auto& [name, value] : access.attributes) {
    *out << " " << name << "(" << value.size() << " bytes)";
  }
}

Access access_of(const std::string& path) {
  Access access;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    throw std::runtime_error("lstat " + path);
  }
  access.owner = info.st_uid;
  access.group = info.st_gid;
  access.mode = info.st_mode & 07777;
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size;) {
    const std::string name = names + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    access.attributes[name] = got < 0 ? "?" : std::string(value, static_cast<std::size_t>(got));
  }
  return access;
}

/// An access ACL as the kernel stores it: the owner may read and write, the group only reads,
/// others get nothing, and user 5555 gets `user_5555` (4 to read, 6 to read and write). Its mask
/// is what user 5555 gets, and the group bits of the mode show it.
std::string acl_with_user_5555(std::uint32_t user_5555 = 4) {
  std::string acl;
  const auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      acl.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
  };
  put(2, 4);  // The format's version.
  constexpr std::uint32_t k_undefined = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {
      {0x01, 6, k_undefined},          // Owner.
      {0x02, user_5555, 5555},         // User 5555.
      {0x04, 4, k_undefined},          // Group.
      {0x10, user_5555, k_undefined},  // Mask.
      {0x20, 0, k_undefined},          // Others.
  };
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

enum class Holder {
  // Run as root unless said otherwise.
  acl,
  // An ACL that lets user 5555 write: the file is not the runner's alone.
  acl_letting_another_write,
  // The file has none, but its folder's default ACL would give a new file one.
  inherited_acl,
  user_attribute,
  group_of_others,
  owner_of_others,
  no_extended_attributes,
  unprivileged_with_acl,
  unprivileged_with_foreign_owner,
};

struct AccessCase {
  const char* name;
  Holder holder;
  /// 0: written; 1: the write could not keep who may use the file; 4: the file is not the
  /// runner's (another user owns it or may write it), so it is neither read nor written.
  int code;
};

void PrintTo(const AccessCase& c, std::ostream* out) {
  *out << c.name;
}

class SettingsFileAccess : public ::testing::TestWithParam<AccessCase> {};

// A settings write replaces the file with a new one, which must be readable and writable by
// exactly whom the old one was. Where it cannot be, the old file stays as it is; a file that is
// not the runner's is not used at all.
TEST_P(SettingsFileAccess, IsKeptByTheNewFileOrTheOldFileStays) {
  if (!running_as_root()) {
    GTEST_SKIP() << "NOT RUN: giving files away and mounting file systems need root";
  }
  const Holder holder = GetParam().holder;
  ScratchFolder scratch(Reach::any_user);
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  const std::string ini = work + "/" + k_ini;
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  // ACLs and user attributes are there on a tmpfs whatever file system holds the scratch folder.
  if (holder == Holder::no_extended_attributes) {
    scratch.mount_ramfs(work);
  } else {
    scratch.mount_tmpfs(work, "1m");
  }
  make_folder(pub, {"ASSETS", "a"});
  // Restart is missing, so the run must write it.
  const std::string text = settings_text(pub, "");
  write_file(ini, text);
  RunAs as;
  switch (holder) {
    case Holder::acl:
      ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
      ASSERT_EQ(::setxattr(ini.c_str(), "system.posix_acl_access", acl_with_user_5555().data(),
                           acl_with_user_5555().size(), 0),
                0);
      break;
    case Holder::acl_letting_another_write:
      ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
      ASSERT_EQ(::setxattr(ini.c_str(), "system.posix_acl_access", acl_with_user_5555(6).data(),
                           acl_with_user_5555(6).size(), 0),
                0);
      break;
    case Holder::inherited_acl:
      ASSERT_EQ(::setxattr(work.c_str(), "system.posix_acl_default", acl_with_user_5555().data(),
                           acl_with_user_5555().size(), 0),
                0);
      break;
    case Holder::user_attribute:
      ASSERT_EQ(::setxattr(ini.c_str(), "user.origin", "kept by hand", 12, 0), 0);
      break;
    case Holder::group_of_others:
      ASSERT_EQ(::chown(ini.c_str(), 0, 4343), 0);
      ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
      break;
    case Holder::owner_of_others:
      ASSERT_EQ(::chown(ini.c_str(), 4242, 4343), 0);
      ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
      break;
    case Holder::no_extended_attributes:
      ASSERT_EQ(::setxattr(ini.c_str(), "user.origin", "x", 1, 0), -1) << "the ramfs takes them";
      ASSERT_EQ(::chmod(ini.c_str(), 0604), 0);
      break;
    case Holder::unprivileged_with_acl:
      as = scratch.give_to(k_nobody);
      ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
      ASSERT_EQ(::setxattr(ini.c_str(), "system.posix_acl_access", acl_with_user_5555().data(),
                           acl_with_user_5555().size(), 0),
                0);
      break;
    case Holder::unprivileged_with_foreign_owner:
      // Anyone may write it (and only root could give a new file its owner).
      as = scratch.give_to(k_nobody);
      ASSERT_EQ(::chown(ini.c_str(), 0, 4343), 0);
      ASSERT_EQ(::chmod(ini.c_str(), 0666), 0);
      break;
  }
  const Access before = access_of(ini);
  const std::vector<std::string> names_before = names_in(work);

  EXPECT_EQ(run_program(work, as), GetParam().code);
  EXPECT_EQ(access_of(ini), before);
  EXPECT_EQ(names_in(work), names_before) << "a temporary file was left behind";
  if (GetParam().code == 0) {
    EXPECT_EQ(read_file(ini), text + "Restart=Y\r\n[__Dont_Touch_Me__]\r\nSectors=0\r\n");
  } else {
    EXPECT_EQ(read_file(ini), text) << "the settings file changed";
  }
  // A refused settings file is read for nothing: the run cleans nothing.
  const std::vector<std::string> left = GetParam().code == k_settings_refused
                                            ? std::vector<std::string>{"ASSETS", "a"}
                                            : std::vector<std::string>{"ASSETS"};
  EXPECT_EQ(names_in(pub), left);
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, SettingsFileAccess,
    ::testing::Values(AccessCase{"Acl", Holder::acl, 0},
                      AccessCase{"AclLettingAnotherUserWrite", Holder::acl_letting_another_write,
                                 k_settings_refused},
                      AccessCase{"AclOfTheFolder", Holder::inherited_acl, 0},
                      AccessCase{"UserAttribute", Holder::user_attribute, 0},
                      AccessCase{"GroupOfOthers", Holder::group_of_others, 0},
                      AccessCase{"OwnerOfOthers", Holder::owner_of_others, k_settings_refused},
                      AccessCase{"FileSystemWithoutAttributes", Holder::no_extended_attributes, 0},
                      AccessCase{"UnprivilegedOwnerWithAcl", Holder::unprivileged_with_acl, 0},
                      AccessCase{"UnprivilegedWithForeignOwner",
                                 Holder::unprivileged_with_foreign_owner, k_settings_refused}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace sweepmark::testing
