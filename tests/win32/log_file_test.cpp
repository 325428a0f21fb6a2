// The Win32 backend's log file on the real Win32 API: what it appends to, what it refuses, the
// roll-over, the notes for the next run and the wall clock.

#include <windows.h>
// After windows.h, whose types it uses.
#include <aclapi.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "wine_support.h"

namespace sweepmark {
namespace {

// The first AppendFile is closed at the end of the inner block before the file is reopened, so the
// size of 5 read back comes from the file on disk and shows that reopening keeps what is there
// instead of truncating it.
TEST(LogOutput, AppendsToADiskFileCreatingItWhenMissing) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string file = wine::scratch_folder() + "\\run log.txt";
  {
    // A refused opening leaves `.file` null, so the ASSERT_NE stops the test before any call
    // through it.
    const std::unique_ptr<AppendFile> log = platform->open_append(file).file;
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->size(), 0u);
    EXPECT_TRUE(log->append("one\r\n"));
    // Five bytes: three letters plus the CR LF pair.
    EXPECT_EQ(log->size(), 5u);
  }
  const std::unique_ptr<AppendFile> again = platform->open_append(file).file;
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->size(), 5u);
  // Another writer in between, while the log is open: appends never overwrite what it wrote.
  const HANDLE other =
      CreateFileA(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Both share flags are needed, because `again` still holds the log open for writing.
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  // Seven bytes, matching "other\r\n".
  EXPECT_TRUE(WriteFile(other, "other\r\n", 7, &written, nullptr));
  CloseHandle(other);
  // `again` last saw a size of 5, yet "two" lands after "other": each append goes to the file's
  // current end, not to an offset remembered from the open.
  EXPECT_TRUE(again->append("two\r\n"));
  // value_or("") turns a missing file into empty text, so a lost file fails the comparison instead
  // of throwing.
  EXPECT_EQ(wine::read_file(file).value_or(""), "one\r\nother\r\ntwo\r\n");
}

// Every case must come back with no file and the listed refusal, and nothing may be created under
// the scratch folder along the way.
TEST(LogOutput, NeverAppendsToADeviceAPipeOrAFolder) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string root = wine::scratch_folder();
  // A pipe with a server waiting: opening it would connect at once, and it is still refused.
  const char* pipe_name = "\\\\.\\pipe\\sweepmark-log-test";
  // A single inbound instance with 4096-byte buffers; its server handle stays open through the
  // whole loop, so the pipe name exists when open_append tries it.
  const HANDLE pipe = CreateNamedPipeA(pipe_name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                       1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  struct Case {
    std::string path;
    LogRefusal refusal;
  };
  // A whole disk or volume is refused by its path, before anything is opened: Windows opens
  // both as files on a disk, and an administrator may write to them.
  const std::vector<Case> cases = {
      {"\\\\.\\PhysicalDrive0", LogRefusal::not_a_file},
      {"\\\\.\\C:", LogRefusal::not_a_file},
      {"//./c:", LogRefusal::not_a_file},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1", LogRefusal::not_a_file},
      {"\\??\\C:", LogRefusal::not_a_file},
      {"NUL", LogRefusal::not_a_file},
      {pipe_name, LogRefusal::not_a_file},
      {root, LogRefusal::not_a_file},
      {root + "\\missing folder\\log.txt", LogRefusal::unavailable},
  };
  // Each case runs on the same platform object; SCOPED_TRACE tags any failure with the path that
  // caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const LogOpening opening = platform->open_append(c.path);
    EXPECT_EQ(opening.file, nullptr);
    EXPECT_EQ(opening.refusal, c.refusal);
  }
  // Closed only after the loop, so the pipe case met a live server.
  CloseHandle(pipe);
  // The scratch folder must still be empty, which shows that even the case naming a missing
  // subfolder created no folder or file.
  EXPECT_EQ(wine::folder_names(root), std::vector<std::string>{});
}

/// Lets everyone change what the folder `path` holds, as a folder at the root of a drive lets
/// every authenticated user do on client Windows.
void open_to_everyone(const std::string& path) {
  // Builds a fresh ACL whose only entry grants full access to the "Everyone" name, and puts it in
  // place as the folder's whole DACL.
  EXPLICIT_ACCESSA everyone{};
  everyone.grfAccessPermissions = GENERIC_ALL;
  everyone.grfAccessMode = GRANT_ACCESS;
  // The grant covers the folder itself and is not passed down to files made inside it.
  everyone.grfInheritance = NO_INHERITANCE;
  everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  everyone.Trustee.ptstrName = const_cast<char*>("Everyone");
  PACL added = nullptr;
  // With a null old ACL, SetEntriesInAclA builds a new one from this single entry; a failure
  // returns from this helper only, so later steps are skipped.
  ASSERT_EQ(SetEntriesInAclA(1, &everyone, nullptr, &added), static_cast<DWORD>(ERROR_SUCCESS));
  // A writable copy, because SetNamedSecurityInfoA takes a non-const name.
  std::string name = path;
  EXPECT_EQ(SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, added, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The ACL from SetEntriesInAclA is allocated with LocalAlloc and is released once it has been
  // applied.
  LocalFree(added);
}

// Each case sets up its own folder, then opens run.log inside it; a refusal must leave the folder
// listing, the victim file's text and the victim folder exactly as they were.
TEST(LogOutput, NeverWritesWhatAnotherUserCouldHavePlanted) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string root = wine::scratch_folder();
  // "kept" is checked after each refused case, so any write through a hard link or a link would
  // show up here.
  wine::write_file(root + "\\victim", "kept");
  wine::make_folder(root + "\\victim folder");
  struct Case {
    const char* what;
    void (*arrange)(const std::string& folder, const std::string& victim);
    LogRefusal refusal;
  };
  const std::vector<Case> cases = {
      {"a folder everyone may change",
       [](const std::string& folder, const std::string&) { open_to_everyone(folder); },
       LogRefusal::open_folder},
      {"a second name of another file",
       [](const std::string& folder, const std::string& victim) {
         // Makes run.log a second name for the victim file before the log is opened; an ASSERT
         // failure here returns from the lambda only.
         ASSERT_TRUE(CreateHardLinkA((folder + "\\run.log").c_str(), victim.c_str(), nullptr));
       },
       LogRefusal::hard_link},
      // Wine shows a Unix link to a folder as a directory link, and one to a file as that file.
      {"a link at its name",
       [](const std::string& folder, const std::string& victim) {
         // Places a link named run.log that points to "victim folder".
         wine::make_unix_link(victim + " folder", folder + "\\run.log");
       },
       LogRefusal::link},
      // The runner's own folder: the refusals above are real.
      {"a folder of the runner's", [](const std::string&, const std::string&) {}, LogRefusal::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's description is used as its folder name, so the cases never share a folder.
    const std::string folder = root + "\\" + c.what;
    wine::make_folder(folder);
    c.arrange(folder, root + "\\victim");
    // Snapshot taken after the arrangement, so the only change that can show up is one made by
    // open_append.
    const std::vector<std::string> before = wine::folder_names(folder);
    const LogOpening opening = platform->open_append(folder + "\\run.log");
    EXPECT_EQ(opening.refusal, c.refusal);
    // Only the runner's own folder is expected to open; one append checks that the file is usable,
    // and `continue` skips the checks meant for a refusal.
    if (opening.file != nullptr) {
      EXPECT_TRUE(opening.file->append("line\r\n"));
      continue;
    }
    EXPECT_EQ(wine::folder_names(folder), before) << "nothing was made";
    EXPECT_EQ(wine::read_file(root + "\\victim").value_or(""), "kept");
    EXPECT_EQ(wine::folder_names(root + "\\victim folder"), std::vector<std::string>{});
  }
}

TEST(LogOutput, SetsAsideOnlyAPlainFileOverAPlainFile) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string root = wine::scratch_folder();
  struct Case {
    const char* what;
    void (*meanwhile)(const std::string& log);
    // The value set_aside() must return for this case.
    bool set_aside;
  };
  const std::vector<Case> cases = {
      {"an older log", [](const std::string& log) { wine::write_file(log + ".1", "old"); }, true},
      {"no older log", [](const std::string&) {}, true},
      {"the older name is a folder", [](const std::string& log) { wine::make_folder(log + ".1"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = root + "\\" + c.what;
    wine::make_folder(folder);
    const std::string log = folder + "\\run.log";
    // The file stays open while `meanwhile` runs, so set_aside works on a log that is still in
    // use.
    std::unique_ptr<AppendFile> file = platform->open_append(log).file;
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->append("full\r\n"));
    c.meanwhile(log);
    const std::vector<std::string> before = wine::folder_names(folder);
    EXPECT_EQ(file->set_aside(), c.set_aside);
    if (c.set_aside) {
      EXPECT_EQ(wine::read_file(log + ".1").value_or(""), "full\r\n");
      // A successful set-aside is a move: the old name is gone and nothing new is created in its
      // place.
      EXPECT_FALSE(wine::exists(log));
    } else {
      // When ".1" is a folder, set_aside returns false and the folder's listing must not change.
      EXPECT_EQ(wine::folder_names(folder), before);
    }
  }
}

// The notes are tied to the current directory, so the test moves between two folders and restores
// the starting directory at the end.
TEST(LogOutput, LeavesNotesForTheNextRunInTheSameFolderOnly) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string root = wine::scratch_folder();
  wine::make_folder(root + "\\one");
  wine::make_folder(root + "\\two");
  char before[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA((root + "\\one").c_str()));
  platform->leave_notes("a note\n");
  // A new platform instance reads the note, so the note outlives the object that wrote it.
  EXPECT_EQ(make_real_platform()->earlier_notes(), "a note\n");
  ASSERT_TRUE(SetCurrentDirectoryA((root + "\\two").c_str()));
  EXPECT_EQ(platform->earlier_notes(), "");
  ASSERT_TRUE(SetCurrentDirectoryA((root + "\\one").c_str()));
  // Leaving an empty note clears the earlier one: reading back gives "".
  platform->leave_notes("");
  EXPECT_EQ(platform->earlier_notes(), "");
  // Restores the directory saved at 185 so later tests start where they expect; the result is not
  // checked.
  SetCurrentDirectoryA(before);
}

TEST(LogOutput, KnowsTheSettingsFileByAnySpelling) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string root = wine::scratch_folder();
  wine::make_folder(root + "\\sub");
  wine::write_file(root + "\\Sweepmark.ini", "[Q9Actions]\r\n");
  // other.log exists but is not the settings file, missing.log does not exist, and NUL is a
  // device; each must give false.
  wine::write_file(root + "\\other.log", "");
  const std::string settings = root + "\\Sweepmark.ini";
  // Differences in case, a forward slash and a "sub\.." detour must all resolve to the same
  // settings file.
  for (const std::string& name : {settings, root + "\\SWEEPMARK.INI", root + "/sweepmark.ini",
                                  root + "\\sub\\..\\Sweepmark.ini"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(platform->is_settings_file(name, settings));
  }
  for (const std::string& name :
       {root + "\\other.log", root + "\\missing.log", std::string("NUL")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform->is_settings_file(name, settings));
  }
}

TEST(LogOutput, LocalTimeIsTheWallClock) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  // Read before local_time(), so the two readings bracket only the time between these calls.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const LocalTime time = platform->local_time();
  FILETIME expected{};
  FILETIME read{};
  SYSTEMTIME as_read{};
  // wDayOfWeek stays 0; SystemTimeToFileTime ignores the day of the week, so only the date and
  // time fields matter.
  as_read.wYear = static_cast<WORD>(time.year);
  as_read.wMonth = static_cast<WORD>(time.month);
  as_read.wDay = static_cast<WORD>(time.day);
  as_read.wHour = static_cast<WORD>(time.hour);
  as_read.wMinute = static_cast<WORD>(time.minute);
  as_read.wSecond = static_cast<WORD>(time.second);
  as_read.wMilliseconds = static_cast<WORD>(time.millisecond);
  ASSERT_TRUE(SystemTimeToFileTime(&now, &expected));
  ASSERT_TRUE(SystemTimeToFileTime(&as_read, &read));
  // Joins the two 32-bit halves into one count of 100-ns units, so 5 seconds is 5 × 10,000,000 =
  // 50,000,000 ticks.
  const auto ticks = [](const FILETIME& t) {
    return static_cast<long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
  };
  // Readings a few seconds apart at most on a loaded machine; 100-nanosecond units.
  EXPECT_LE(std::llabs(ticks(read) - ticks(expected)), 5LL * 10'000'000);
}

}  // namespace
}  // namespace sweepmark
