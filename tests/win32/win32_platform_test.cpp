// The Win32 backend on the real Win32 API: listing, path test, command launch, clock and the log's
// file.

#include <windows.h>
// After windows.h, whose types it uses.
#include <aclapi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/entry_time.h"
#include "platform/platform.h"
#include "wine_support.h"
#include "winrules/command_line.h"

namespace sweepmark {
namespace {

using namespace std::chrono_literals;

void set_attributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes)) << path;
}

void set_local_write_time(const std::string& path, const SYSTEMTIME& local) {
  FILETIME local_time{};
  FILETIME utc{};
  ASSERT_TRUE(SystemTimeToFileTime(&local, &local_time));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local_time, &utc));
  const HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &utc));
  CloseHandle(file);
}

void make_sized_file(const std::string& path, LONGLONG size) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(file));
  CloseHandle(file);
}

TEST(Listing, KeepsFoldersAndVisibleFilesWithTheirFields) {
  const std::string root = wine::scratch_folder();
  const std::string folder = root + "\\public";
  for (const char* name : {"ASSETS", "Assets Folder Long", "plain", "hidden", "system"}) {
    wine::make_folder(folder + "\\" + name);
  }
  wine::make_folder(root + "\\outside");
  set_attributes(folder + "\\hidden", FILE_ATTRIBUTE_HIDDEN);
  set_attributes(folder + "\\system", FILE_ATTRIBUTE_SYSTEM);
  for (const char* name : {"a.txt", "hidden.txt", "system.txt", "readonly.txt"}) {
    wine::write_file(folder + "\\" + name, "12345");
  }
  set_attributes(folder + "\\hidden.txt", FILE_ATTRIBUTE_HIDDEN);
  set_attributes(folder + "\\system.txt", FILE_ATTRIBUTE_SYSTEM);
  set_attributes(folder + "\\readonly.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  make_sized_file(folder + "\\big.bin", 0x1'0000'0003LL);
  wine::make_unix_link(root + "\\outside", folder + "\\link");
  const SYSTEMTIME leap_day{2024, 2, 4, 29, 13, 45, 56, 780};
  set_local_write_time(folder + "\\a.txt", leap_day);

  FolderEntries list;
  ASSERT_TRUE(make_real_platform()->open_folder(folder)->list(list));
  std::map<std::string, FolderEntry> by_name;
  for (const FolderEntry& entry : list) {
    by_name[entry.NAME] = entry;
  }

  struct Expected {
    const char* name;
    const char* shortname;  // nullptr: an 8.3 alias Windows made up, which is not the long name
    std::uint8_t attrib;
    bool link;
  };
  const Expected expected[] = {
      {".", ".", k_attrib_directory, false},
      {"..", "..", k_attrib_directory, false},
      {"ASSETS", "ASSETS", k_attrib_directory, false},
      {"Assets Folder Long", nullptr, k_attrib_directory, false},
      {"plain", "plain", k_attrib_directory, false},
      {"hidden", "hidden", k_attrib_directory | k_attrib_hidden, false},
      {"system", "system", k_attrib_directory | k_attrib_system, false},
      {"a.txt", "a.txt", k_attrib_archive, false},
      {"readonly.txt", "readonly.txt", k_attrib_read_only | k_attrib_archive, false},
      {"big.bin", "big.bin", k_attrib_archive, false},
      {"link", "link", k_attrib_directory, true},
  };
  EXPECT_EQ(by_name.size(), std::size(expected)) << "hidden and system files are not listed";
  for (const Expected& row : expected) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(by_name.count(row.name), 1u);
    const FolderEntry& entry = by_name[row.name];
    if (row.shortname != nullptr) {
      EXPECT_EQ(entry.SHORTNAME.clipped(), row.shortname);
    } else {
      EXPECT_NE(entry.SHORTNAME.clipped(), row.name);
      EXPECT_LE(entry.SHORTNAME.clipped().size(), 12u);
      EXPECT_NE(entry.SHORTNAME.clipped().find('~'), std::string_view::npos);
    }
    // Windows keeps the archive bit on folders where it likes; only the bits that matter count.
    const std::uint8_t significant = row.attrib & k_attrib_archive ? k_attrib_mask : 0x17;
    EXPECT_EQ(entry.ATTRIB & significant, row.attrib & significant);
    EXPECT_EQ(entry.ATTRIB & ~k_attrib_mask, 0);
    EXPECT_EQ(entry.LINK, row.link);
  }
  EXPECT_EQ(by_name["a.txt"].SIZE, 5);
  EXPECT_EQ(by_name["big.bin"].SIZE, 3) << "the low 32 bits of the size";
  EXPECT_EQ(by_name["a.txt"].DATE, day_number(2024, 2, 29));
  EXPECT_EQ(by_name["a.txt"].TIME, time_of_day(13, 45, 56, 0)) << "whole seconds";
}

TEST(Listing, AppendsToTheListInTheOrderWindowsReturns) {
  const std::string folder = wine::scratch_folder();
  wine::make_folder(folder + "\\one");
  FolderEntries list(1);
  list[0].NAME = "already there";
  ASSERT_TRUE(make_real_platform()->open_folder(folder)->list(list));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].NAME, "already there");
  EXPECT_EQ(list[1].NAME, ".");
  EXPECT_EQ(list[2].NAME, "..");
  EXPECT_EQ(list[3].NAME, "one");
}

TEST(Listing, FolderThatCannotBeListedIsAFailure) {
  const std::string folder = wine::scratch_folder();
  wine::write_file(folder + "\\file", "x");
  const std::unique_ptr<Platform> platform = make_real_platform();
  for (const std::string& path : {folder + "\\missing", folder + "\\missing\\deeper",
                                  folder + "\\file", std::string("q:\\nowhere")}) {
    SCOPED_TRACE(path);
    FolderEntries list;
    EXPECT_FALSE(platform->open_folder(path)->list(list));
    EXPECT_TRUE(list.empty());
  }
}

TEST(PathTest, PresentForFilesAndFoldersAndLeavesNoErrorBehind) {
  const std::string folder = wine::scratch_folder();
  wine::make_folder(folder + "\\public");
  wine::write_file(folder + "\\file.txt", "x");
  wine::write_file(folder + "\\offline.txt", "x");
  const bool offline_kept =
      SetFileAttributesA((folder + "\\offline.txt").c_str(), FILE_ATTRIBUTE_OFFLINE) &&
      (GetFileAttributesA((folder + "\\offline.txt").c_str()) & FILE_ATTRIBUTE_OFFLINE) != 0;
  const std::unique_ptr<Platform> platform = make_real_platform();

  const struct {
    std::string path;
    bool present;
  } rows[] = {
      {folder + "\\public\\", true},           {folder + "\\public", true},
      {folder + "\\file.txt", true},           {folder + "\\missing\\", false},
      {folder + "\\missing\\public\\", false}, {"q:\\AppBroker\\public\\", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    SetLastError(12345);
    EXPECT_EQ(platform->path_present(row.path), row.present);
    if (!row.present) {
      EXPECT_EQ(GetLastError(), 0u);
    }
  }
  if (offline_kept) {
    EXPECT_FALSE(platform->path_present(folder + "\\offline.txt"));
  } else {
    std::printf("note: this file system keeps no offline attribute; that row is not run\n");
  }
}

TEST(PathTest, ConvertsToOemWhereTheFileFunctionsReadOem) {
  const std::string folder = wine::scratch_folder();
  // "cafe" with an acute e in the ANSI code page; its OEM code differs.
  const std::string name = folder + "\\caf\xE9";
  wine::make_folder(name);
  char oem[8] = {};
  CharToOemA("\xE9", oem);
  ASSERT_NE(oem[0], '\xE9') << "the test needs a character whose OEM code differs";
  SetFileApisToOEM();
  const bool present = make_real_platform()->path_present(name + "\\");
  SetFileApisToANSI();
  EXPECT_TRUE(present);
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = wine::scratch_folder();
    m_log = m_folder + "\\recorded.txt";
    const std::string recorder = wine::built_program("recorder.exe");
    wine::make_folder(m_folder + "\\bin");
    ASSERT_TRUE(CopyFileA(recorder.c_str(), (m_folder + "\\recorder.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(recorder.c_str(), (m_folder + "\\bin\\recorder.exe").c_str(), FALSE));
    ASSERT_TRUE(SetEnvironmentVariableA("SWEEPMARK_RECORDER_LOG", m_log.c_str()));
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    m_previous_folder = previous;
    ASSERT_TRUE(SetCurrentDirectoryA(m_folder.c_str()));
  }

  void TearDown() override { SetCurrentDirectoryA(m_previous_folder.c_str()); }

  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    const std::string text = wine::read_file(m_log).value_or("");
    // Complete lines only: a recorder may be writing the last one right now.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) {
        break;
      }
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  /// Launches `text` and waits for the process to end; its exit code, or nothing when it did not
  /// start or end in time.
  std::optional<std::uint32_t> run(const std::string& text) {
    const Started started = m_platform->launch(split_launch_text(text));
    if (started.start != Start::started) {
      return std::nullopt;
    }
    const std::optional<Ended> ended =
        m_platform->wait_any(std::span(&started.job, 1), std::chrono::seconds(60));
    return ended ? std::optional<std::uint32_t>(ended->exit_code) : std::nullopt;
  }

  std::string m_folder;
  std::string m_log;
  std::string m_previous_folder;
  std::unique_ptr<Platform> m_platform = make_real_platform();
};

TEST_F(Launch, StartsTheQuotedProgramWordWithTheArgumentsVerbatim) {
  const struct {
    std::string command_text;
    std::string command_line;
  } rows[] = {
      {"recorder", "\"recorder.exe\""},
      {"   recorder      ", "\"recorder.exe\""},
      {"recorder stop \"Clarion Application Broker\"",
       "\"recorder.exe\" stop \"Clarion Application Broker\""},
      {"RECORDER.EXE  a  \"b  c\"\\\" d\\   ", "\"RECORDER.EXE\" a  \"b  c\"\\\" d\\"},
      {"recorder %OS% !OS! ^ & | > x", "\"recorder.exe\" %OS% !OS! ^ & | > x"},
      {m_folder + "\\bin\\recorder x", "\"" + m_folder + "\\bin\\recorder.exe\" x"},
  };
  std::size_t count = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command_text);
    ASSERT_EQ(run(row.command_text), 0u);
    ++count;
    ASSERT_EQ(recorded().size(), count);
    EXPECT_EQ(recorded().back(), row.command_line + "|" + m_folder);
  }
}

TEST_F(Launch, ProgramThatCannotBeFoundStartsNothing) {
  for (const std::string& text : {std::string("no-such-program x"), std::string("   "),
                                  m_folder + "\\nowhere\\recorder x", std::string("bin x")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(m_platform->launch(split_launch_text(text)).start, Start::failed);
  }
}

TEST_F(Launch, SystemFolderWinsOverAPlantedProgram) {
  // Windows would look in the program's own folder and in the current directory first.
  const std::string recorder = m_folder + "\\recorder.exe";
  const std::string beside_program = wine::built_program("cmd.exe");
  ASSERT_TRUE(CopyFileA(recorder.c_str(), (m_folder + "\\cmd.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(recorder.c_str(), beside_program.c_str(), FALSE));
  const bool launched = run("cmd /d /c mkdir made-by-cmd") == 0u;
  const bool made = wine::exists(m_folder + "\\made-by-cmd");
  DeleteFileA(beside_program.c_str());
  EXPECT_TRUE(launched);
  EXPECT_TRUE(made) << "the real cmd.exe ran";
  EXPECT_TRUE(recorded().empty()) << "a planted cmd.exe ran";
}

TEST_F(Launch, OtherExtensionsAreOpenedByTheShell) {
  wine::write_file(m_folder + "\\make-marker.bat", "@mkdir opened-by-shell\r\n");
  // The shell gives no process to wait for: it counts as ended at once.
  ASSERT_EQ(run("make-marker.bat"), 0u);
  EXPECT_TRUE(wine::eventually([&] { return wine::exists(m_folder + "\\opened-by-shell"); }, 20s));
}

TEST_F(Launch, EachCommandIsAwaitedWithItsExitCode) {
  EXPECT_EQ(run("cmd /d /c exit 3"), 3u);
  EXPECT_EQ(run("cmd /d /c exit 0"), 0u);
}

TEST_F(Launch, AServiceIsReadThroughTheServiceControlManager) {
  const ServiceStatus missing = m_platform->query_service("Sweepmark no such service");
  EXPECT_EQ(missing.state, 0u);
  EXPECT_NE(missing.problem.find("(1060)"), std::string::npos) << missing.problem;
  EXPECT_FALSE(missing.no_resources);
}

TEST(Clock, IsMonotonicAndSleepsAtLeastAsLongAsAsked) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const Ticks before = platform->clock();
  platform->sleep_for(std::chrono::milliseconds(30));
  const Ticks after = platform->clock();
  EXPECT_GE(after - before, std::chrono::milliseconds(29));
  EXPECT_LT(after - before, std::chrono::seconds(5));
}

TEST(LogOutput, AppendsToADiskFileCreatingItWhenMissing) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string file = wine::scratch_folder() + "\\run log.txt";
  {
    const std::unique_ptr<AppendFile> log = platform->open_append(file).file;
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->size(), 0u);
    EXPECT_TRUE(log->append("one\r\n"));
    EXPECT_EQ(log->size(), 5u);
  }
  const std::unique_ptr<AppendFile> again = platform->open_append(file).file;
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->size(), 5u);
  // Another writer in between, while the log is open: appends never overwrite what it wrote.
  const HANDLE other =
      CreateFileA(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(other, "other\r\n", 7, &written, nullptr));
  CloseHandle(other);
  EXPECT_TRUE(again->append("two\r\n"));
  EXPECT_EQ(wine::read_file(file).value_or(""), "one\r\nother\r\ntwo\r\n");
}

TEST(LogOutput, NeverAppendsToADeviceAPipeOrAFolder) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string root = wine::scratch_folder();
  // A pipe with a server waiting: opening it would connect at once, and it is still refused.
  const char* pipe_name = "\\\\.\\pipe\\sweepmark-log-test";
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const LogOpening opening = platform->open_append(c.path);
    EXPECT_EQ(opening.file, nullptr);
    EXPECT_EQ(opening.refusal, c.refusal);
  }
  CloseHandle(pipe);
  EXPECT_EQ(wine::folder_names(root), std::vector<std::string>{});
}

/// Lets everyone change what the folder `path` holds, as a folder at the root of a drive lets
/// every authenticated user do on client Windows.
void open_to_everyone(const std::string& path) {
  EXPLICIT_ACCESSA everyone{};
  everyone.grfAccessPermissions = GENERIC_ALL;
  everyone.grfAccessMode = GRANT_ACCESS;
  everyone.grfInheritance = NO_INHERITANCE;
  everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  everyone.Trustee.ptstrName = const_cast<char*>("Everyone");
  PACL added = nullptr;
  ASSERT_EQ(SetEntriesInAclA(1, &everyone, nullptr, &added), static_cast<DWORD>(ERROR_SUCCESS));
  std::string name = path;
  EXPECT_EQ(SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, added, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(added);
}

TEST(LogOutput, NeverWritesWhatAnotherUserCouldHavePlanted) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string root = wine::scratch_folder();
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
         ASSERT_TRUE(CreateHardLinkA((folder + "\\run.log").c_str(), victim.c_str(), nullptr));
       },
       LogRefusal::hard_link},
      // Wine shows a Unix link to a folder as a directory link, and one to a file as that file.
      {"a link at its name",
       [](const std::string& folder, const std::string& victim) {
         wine::make_unix_link(victim + " folder", folder + "\\run.log");
       },
       LogRefusal::link},
      // The runner's own folder: the refusals above are real.
      {"a folder of the runner's", [](const std::string&, const std::string&) {}, LogRefusal::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = root + "\\" + c.what;
    wine::make_folder(folder);
    c.arrange(folder, root + "\\victim");
    const std::vector<std::string> before = wine::folder_names(folder);
    const LogOpening opening = platform->open_append(folder + "\\run.log");
    EXPECT_EQ(opening.refusal, c.refusal);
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
    std::unique_ptr<AppendFile> file = platform->open_append(log).file;
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->append("full\r\n"));
    c.meanwhile(log);
    const std::vector<std::string> before = wine::folder_names(folder);
    EXPECT_EQ(file->set_aside(), c.set_aside);
    if (c.set_aside) {
      EXPECT_EQ(wine::read_file(log + ".1").value_or(""), "full\r\n");
      EXPECT_FALSE(wine::exists(log));
    } else {
      EXPECT_EQ(wine::folder_names(folder), before);
    }
  }
}

TEST(LogOutput, LeavesNotesForTheNextRunInTheSameFolderOnly) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string root = wine::scratch_folder();
  wine::make_folder(root + "\\one");
  wine::make_folder(root + "\\two");
  char before[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA((root + "\\one").c_str()));
  platform->leave_notes("a note\n");
  EXPECT_EQ(make_real_platform()->earlier_notes(), "a note\n");
  ASSERT_TRUE(SetCurrentDirectoryA((root + "\\two").c_str()));
  EXPECT_EQ(platform->earlier_notes(), "");
  ASSERT_TRUE(SetCurrentDirectoryA((root + "\\one").c_str()));
  platform->leave_notes("");
  EXPECT_EQ(platform->earlier_notes(), "");
  SetCurrentDirectoryA(before);
}

TEST(LogOutput, KnowsTheSettingsFileByAnySpelling) {
  const std::unique_ptr<Platform> platform = make_real_platform();
  const std::string root = wine::scratch_folder();
  wine::make_folder(root + "\\sub");
  wine::write_file(root + "\\Sweepmark.ini", "[Q9Actions]\r\n");
  wine::write_file(root + "\\other.log", "");
  const std::string settings = root + "\\Sweepmark.ini";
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
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const LocalTime time = platform->local_time();
  FILETIME expected{};
  FILETIME read{};
  SYSTEMTIME as_read{};
  as_read.wYear = static_cast<WORD>(time.year);
  as_read.wMonth = static_cast<WORD>(time.month);
  as_read.wDay = static_cast<WORD>(time.day);
  as_read.wHour = static_cast<WORD>(time.hour);
  as_read.wMinute = static_cast<WORD>(time.minute);
  as_read.wSecond = static_cast<WORD>(time.second);
  as_read.wMilliseconds = static_cast<WORD>(time.millisecond);
  ASSERT_TRUE(SystemTimeToFileTime(&now, &expected));
  ASSERT_TRUE(SystemTimeToFileTime(&as_read, &read));
  const auto ticks = [](const FILETIME& t) {
    return static_cast<long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
  };
  // Readings a few seconds apart at most on a loaded machine; 100-nanosecond units.
  EXPECT_LE(std::llabs(ticks(read) - ticks(expected)), 5LL * 10'000'000);
}

}  // namespace
}  // namespace sweepmark
