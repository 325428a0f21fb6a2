// The class library's INI manager: the bookkeeping list it reads, holds within its bound and
// leaves in the file as it found it.

#include "app/ini_manager.h"

#include <string>

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace sweepmark {
namespace {

using testing::FakePlatform;

TEST(IniManager, HoldsWhatTheFileHoldsWithinItsBound) {
  FakePlatform platform;
  std::string text = "[__Dont_Touch_Me__]\r\nSectors=5000\r\n";
  for (int i = 1; i <= 5000; ++i) {
    text += "Sectors_" + std::to_string(i) + "=F" + std::to_string(i) + ",I,T\r\n";
  }
  platform.set_file(".\\Sweepmark.INI", text);
  IniManager ini;
  ini.init(platform, ".\\Sweepmark.INI");
  EXPECT_EQ(ini.count(), 5000u);
  ASSERT_EQ(ini.entries().size(), k_max_held_sectors);
  EXPECT_EQ(ini.entries()[41].FAMILY.clipped(), "F42");
  EXPECT_EQ(ini.entries()[41].ITEM.clipped(), "I");
  EXPECT_EQ(ini.entries()[41].TYPE.clipped(), "T");
  EXPECT_TRUE(ini.shutdown(platform));
  EXPECT_EQ(platform.file(".\\Sweepmark.ini"), text);
}

TEST(IniManager, SplitsEntriesIntoTheirFields) {
  const SectorEntry plain = parse_sector_entry("Window,Main,Size");
  EXPECT_EQ(plain.FAMILY.clipped(), "Window");
  EXPECT_EQ(plain.TYPE.clipped(), "Size");
  const SectorEntry short_one = parse_sector_entry("only");
  EXPECT_EQ(short_one.FAMILY.clipped(), "only");
  EXPECT_EQ(short_one.ITEM.clipped(), "");
  const SectorEntry wide = parse_sector_entry(std::string(150, 'w') + ",b,c,d");
  EXPECT_EQ(wide.FAMILY.clipped().size(), 99u);
  EXPECT_EQ(wide.TYPE.clipped(), "c");
  EXPECT_EQ(wide.value, std::string(150, 'w') + ",b,c,d");
}

}  // namespace
}  // namespace sweepmark
