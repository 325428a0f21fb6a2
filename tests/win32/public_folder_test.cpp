// The Win32 backend's public folder on the real Win32 API: the listing, its fields and its
// failures.

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/entry_time.h"
#include "platform/platform.h"
#include "wine_support.h"

namespace sweepmark {
namespace {

// A failed ASSERT returns only from this helper, and the path is added to the failure message.
void set_attributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes)) << path;
}

// Converts a local calendar time to the UTC FILETIME that SetFileTime expects, and sets only the
// last-write time, leaving creation and access times as they are.
void set_local_write_time(const std::string& path, const SYSTEMTIME& local) {
  FILETIME local_time{};
  FILETIME utc{};
  ASSERT_TRUE(SystemTimeToFileTime(&local, &local_time));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local_time, &utc));
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileA open a folder as well as a file.
  const HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &utc));
  CloseHandle(file);
}

// Moving the file pointer to `size` and calling SetEndOfFile makes the file exactly `size` bytes
// long without writing any data.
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
  // 0x1'0000'0003 is 4 GiB plus 3 bytes, so its low 32 bits are 3, as checked at 560.
  make_sized_file(folder + "\\big.bin", 0x1'0000'0003LL);
  wine::make_unix_link(root + "\\outside", folder + "\\link");
  // The fields are year, month, day of week, day, hour, minute, second and milliseconds: 29
  // February 2024 at 13:45:56.780 local time.
  const SYSTEMTIME leap_day{2024, 2, 4, 29, 13, 45, 56, 780};
  set_local_write_time(folder + "\\a.txt", leap_day);

  FolderEntries list;
  ASSERT_TRUE(make_real_platform()->open_folder(folder)->list(list));
  std::map<std::string, FolderEntry> by_name;
  for (const FolderEntry& entry : list) {
    // Keyed by name, so the size check at 541 catches both extra entries and missing ones.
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
  // Eleven rows: hidden.txt and system.txt are dropped, while the hidden and system folders stay.
  EXPECT_EQ(by_name.size(), std::size(expected)) << "hidden and system files are not listed";
  for (const Expected& row : expected) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(by_name.count(row.name), 1u);
    const FolderEntry& entry = by_name[row.name];
    if (row.shortname != nullptr) {
      EXPECT_EQ(entry.SHORTNAME.clipped(), row.shortname);
    } else {
      // An alias that Windows generated must differ from the long name, fit 8.3 (at most 12
      // characters with the dot) and contain a '~'.
      EXPECT_NE(entry.SHORTNAME.clipped(), row.name);
      EXPECT_LE(entry.SHORTNAME.clipped().size(), 12u);
      EXPECT_NE(entry.SHORTNAME.clipped().find('~'), std::string_view::npos);
    }
    // Windows keeps the archive bit on folders where it likes; only the bits that matter count.
    const std::uint8_t significant = row.attrib & k_attrib_archive ? k_attrib_mask : 0x17;
    EXPECT_EQ(entry.ATTRIB & significant, row.attrib & significant);
    // No bit outside k_attrib_mask may be set in any entry.
    EXPECT_EQ(entry.ATTRIB & ~k_attrib_mask, 0);
    EXPECT_EQ(entry.LINK, row.link);
  }
  EXPECT_EQ(by_name["a.txt"].SIZE, 5);
  EXPECT_EQ(by_name["big.bin"].SIZE, 3) << "the low 32 bits of the size";
  // The date is the local day set at 513, so it checks the round trip through UTC.
  EXPECT_EQ(by_name["a.txt"].DATE, day_number(2024, 2, 29));
  // The 780 ms is dropped, leaving 13:45:56.
  EXPECT_EQ(by_name["a.txt"].TIME, time_of_day(13, 45, 56, 0)) << "whole seconds";
}

// list() adds to the end of what the vector already holds, so the pre-filled entry stays at index
// 0.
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

// Covers a missing folder, a missing parent, a path to a plain file and a drive path; each must
// return false and add nothing to the list.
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

}  // namespace
}  // namespace sweepmark
