// The log file: appended to only where it is a regular file of the runner's own, never through
// anything another user could have planted, and set aside only as the file that was opened.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/platform.h"
#include "platform_fixture.h"
#include "posix_kit.h"

namespace sweepmark {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // The POSIX test kit.

TEST_F(PosixPlatform, AppendsToARegularFileCreatingItWithItsOwnModeWhateverTheUmask) {
  const std::string file = at("run log.txt");
  // A zero umask would let a created file keep whatever mode was asked for, so the 0640 checked
  // below must come from the platform itself. The old mask is restored right after the open.
  const mode_t mask = ::umask(0);
  {
    const std::unique_ptr<AppendFile> log = platform->open_append(file).file;
    ::umask(mask);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->size(), 0u);
    EXPECT_TRUE(log->append("one\r\n"));
    EXPECT_EQ(log->size(), 5u);
  }
  EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0640));
  // Opening again keeps what is already there: the size is still 5, so nothing was truncated.
  const std::unique_ptr<AppendFile> again = platform->open_append(file).file;
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->size(), 5u);
  // Another writer in between: appends never overwrite what it wrote.
  const int other = ::open(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  // Seven bytes are written behind the open log's back, through a separate descriptor in append
  // mode.
  ASSERT_EQ(::write(other, "other\r\n", 7), 7);
  ::close(other);
  // This passes only if the append goes to the current end of the file rather than to the 5 bytes
  // the log already knew of.
  EXPECT_TRUE(again->append("two\r\n"));
  EXPECT_EQ(read_file(file), "one\r\nother\r\ntwo\r\n");
}

TEST_F(PosixPlatform, NeverAppendsToAFifoADeviceOrAFolder) {
  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // With a reader or without one, it is never opened, let alone written.
  EXPECT_EQ(platform->open_append(fifo).refusal, LogRefusal::not_a_file);
  // With a non-blocking reader open, a writer's open of the FIFO would succeed instead of failing
  // or blocking, so this second check covers the case where the open itself would have worked.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(platform->open_append(fifo).refusal, LogRefusal::not_a_file);
  char byte = 0;
  // With no writer left, a non-blocking read returns 0; a byte here would mean the platform wrote
  // to the FIFO.
  EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written to the FIFO";
  ::close(reader);
  fs::create_directory(at("folder.log"));
  struct Case {
    std::string path;
    LogRefusal refusal;
  };
  // A trailing "/.." still names a folder and is refused as one, while a path under a folder that
  // does not exist is reported as `unavailable`.
  std::vector<Case> cases = {{at("folder.log"), LogRefusal::not_a_file},
                             {at("folder.log") + "/..", LogRefusal::not_a_file},
                             {at("missing folder/log.txt"), LogRefusal::unavailable}};
  // A device node of its own, which only root can make.
  if (::mknod(at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    // This row is added only when the mknod above succeeded, so without root the device row is
    // simply absent.
    cases.push_back({at("null"), LogRefusal::not_a_file});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const LogOpening opening = platform->open_append(c.path);
    EXPECT_EQ(opening.file, nullptr);
    EXPECT_EQ(opening.refusal, c.refusal);
  }
}

/// The runner's log folder and what is in it, as one row of the table below arranges it.
struct Planted {
  const char* what;
  /// Arranges `folder` (which holds `log` as "run.log") and `victim` (a file of root's alone);
  /// false when this row needs root and the test is not root.
  std::function<bool(const fs::path& folder, const fs::path& victim)> arrange;
  // What `open_append` must report for this arrangement; `none` means the file opens and takes a
  // line.
  LogRefusal refusal;
};

TEST_F(PosixPlatform, NeverWritesWhatAnotherUserCouldHavePlanted) {
  // Returns true only as root and only if the owner change worked. lchown changes a link itself
  // rather than what it points to. A false result makes the row be skipped with a notice.
  const auto give = [](const fs::path& path, uid_t owner) {
    return running_as_root() && ::lchown(path.c_str(), owner, owner) == 0;
  };
  const std::vector<Planted> cases = {
      {"a dangling link at its name",
       [](const fs::path& f, const fs::path&) {
         // The link points at a name inside the log folder that does not exist; the tree
         // comparison below checks that the refusal does not create it.
         fs::create_symlink(f / "nowhere", f / "run.log");
         return true;
       },
       LogRefusal::link},
      {"a link to a file of root's alone",
       [](const fs::path& f, const fs::path& v) {
         fs::create_symlink(v, f / "run.log");
         return true;
       },
       LogRefusal::link},
      {"a second name of a file of root's alone",
       [](const fs::path& f, const fs::path& v) {
         // A second hard name is not a symbolic link, so it has its own refusal. The log name and
         // the victim are one file, whose text and mode 0600 must survive.
         fs::create_hard_link(v, f / "run.log");
         return true;
       },
       LogRefusal::hard_link},
      {"a folder anyone may write",
       [](const fs::path& f, const fs::path&) {
         fs::permissions(f, static_cast<fs::perms>(0777));
         return true;
       },
       LogRefusal::open_folder},
      {"a folder its group may write",
       [](const fs::path& f, const fs::path&) {
         // Write permission for the group alone is enough for the folder to be refused.
         fs::permissions(f, static_cast<fs::perms>(0770));
         return true;
       },
       LogRefusal::open_folder},
      {"a folder of another user's",
       [&](const fs::path& f, const fs::path&) { return give(f, k_nobody); },
       LogRefusal::open_folder},
      {"a file of another user's in a sticky folder anyone may write",
       [&](const fs::path& f, const fs::path&) {
         // The sticky bit stops others from replacing the file, yet a file owned by another user
         // is still refused, reported as `other_owner` rather than `open_folder`.
         fs::permissions(f, static_cast<fs::perms>(01777));
         write_file(f / "run.log", "");
         return give(f / "run.log", k_nobody);
       },
       LogRefusal::other_owner},
      {"a link on the way, in a folder anyone may write",
       [](const fs::path& f, const fs::path&) {
         // Builds logs -> open/logs -> real, where "open" has mode 0777. The final folder is the
         // runner's own 0755 one, but a folder anyone may write lies on the way, so the path is
         // refused.
         fs::rename(f, f.parent_path() / "real");
         fs::create_directory(f.parent_path() / "open");
         fs::permissions(f.parent_path() / "open", static_cast<fs::perms>(0777));
         fs::create_directory_symlink(f.parent_path() / "real", f.parent_path() / "open" / "logs");
         fs::create_directory_symlink(f.parent_path() / "open" / "logs", f);
         return true;
       },
       LogRefusal::open_folder},
      // What the runner may keep its log in: the refusals above are real.
      {"a folder of the runner's", [](const fs::path&, const fs::path&) { return true; },
       LogRefusal::none},
      {"a sticky folder anyone may write",
       [](const fs::path& f, const fs::path&) {
         // The same sticky 01777 folder as the earlier row, but with no file in it yet: the runner
         // creates its own file, and that is allowed.
         fs::permissions(f, static_cast<fs::perms>(01777));
         return true;
       },
       LogRefusal::none},
      {"a link on the way, in a folder of the runner's",
       [](const fs::path& f, const fs::path&) {
         fs::rename(f, f.parent_path() / "real");
         // A relative link from "logs" to "real" beside it, with every folder belonging to the
         // runner, is followed and accepted.
         fs::create_directory_symlink("real", f);
         return true;
       },
       LogRefusal::none},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh scratch folder, so one arrangement never carries over into the next.
    ScratchFolder place;
    const fs::path folder = place / "logs";
    const fs::path victim = place / "victim";
    fs::create_directory(folder);
    // The mode is set explicitly so the baseline folder is writable by neither group nor others,
    // whatever the umask.
    fs::permissions(folder, static_cast<fs::perms>(0755));
    write_file(victim, "root's alone\n");
    fs::permissions(victim, static_cast<fs::perms>(0600));
    if (!c.arrange(folder, victim)) {
      (void)std::fprintf(stderr, "*** NOT RUN: \"%s\" needs root, to give files away ***\n",
                         c.what);
      continue;
    }
    // A snapshot of everything under the scratch folder, compared after a refusal to show that
    // nothing was created there.
    const std::vector<std::string> before = tree(place.path());
    const LogOpening opening = platform->open_append((folder / "run.log").string());
    EXPECT_EQ(opening.refusal, c.refusal);
    // A file is returned exactly when there is no refusal.
    EXPECT_EQ(opening.file != nullptr, c.refusal == LogRefusal::none);
    if (opening.file != nullptr) {
      EXPECT_TRUE(opening.file->append("line\r\n"));
      continue;
    }
    EXPECT_EQ(read_file(victim), "root's alone\n");
    EXPECT_EQ(fs::status(victim).permissions(), static_cast<fs::perms>(0600));
    EXPECT_EQ(tree(place.path()), before) << "nothing was made";
  }
}

TEST_F(PosixPlatform, SetsAsideOnlyTheFileItOpenedAndOnlyOverTheRunnersOwn) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& log)> meanwhile;
    bool set_aside;
  };
  const std::vector<Case> cases = {
      {"nothing happened", [](const fs::path&) {}, true},
      {"the name now leads elsewhere",
       [](const fs::path& log) {
         // The open file now lives at "run.log.moved" and a different file holds its old name, so
         // setting aside must refuse rather than move that other file.
         fs::rename(log, log.string() + ".moved");
         write_file(log, "another file");
       },
       false},
      {"the older name is a link",
       [](const fs::path& log) {
         // A ".1" link that leads to the victim: setting aside is refused, and the victim keeps
         // its text.
         fs::create_symlink(log.parent_path() / "victim", log.string() + ".1");
       },
       false},
      {"the older name is a folder",
       [](const fs::path& log) { fs::create_directory(log.string() + ".1"); }, false},
      {"an older log of the runner's",
       [](const fs::path& log) { write_file(log.string() + ".1", "old"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder place;
    const fs::path log = place / "run.log";
    write_file(place / "victim", "kept");
    std::unique_ptr<AppendFile> file = platform->open_append(log.string()).file;
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->append("full\r\n"));
    c.meanwhile(log);
    // The names in the folder after the change, so a refused set-aside can be shown to have
    // renamed nothing.
    const std::vector<std::string> before = names_in(place.path());
    EXPECT_EQ(file->set_aside(), c.set_aside);
    EXPECT_EQ(read_file(place / "victim"), "kept");
    if (c.set_aside) {
      // The opened file's contents now sit under ".1"; in the last row this replaces the older
      // ".1" belonging to the runner.
      EXPECT_EQ(read_file(log.string() + ".1"), "full\r\n");
      // No file is left at the log's own name; setting aside does not start a fresh one.
      EXPECT_FALSE(named(log));
    } else {
      EXPECT_EQ(names_in(place.path()), before);
    }
  }
}

}  // namespace
}  // namespace sweepmark
