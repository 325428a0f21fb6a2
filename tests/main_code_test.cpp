// The program from start to end against the fake platform: the steps and their order, discovery,
// the guards, the INI manager's bookkeeping in a run and the exit code.

#include "app/main_code.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clean/failures.h"
#include "fake_platform.h"

namespace sweepmark {
namespace {

using testing::entry;
using testing::FakePlatform;
using testing::Launch;

constexpr const char* k_ini = ".\\Sweepmark.ini";
const std::string k_stop = "sc stop \"Clarion Application Broker\"";
const std::string k_start = "sc start \"Clarion Application Broker\"";

class MainCode : public ::testing::Test {
 protected:
  void settings(const std::string& text) { platform.set_file(k_ini, text); }
  std::string settings() const { return platform.file(k_ini); }
  int run() { return main_code(platform); }
  FakePlatform platform;
};

TEST_F(MainCode, TypicalRunTakesItsStepsInOrder) {
  settings("[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=Y\r\n");
  platform.folders["d:\\pub"] = {entry("."), entry(".."), entry("ASSETS"), entry("x")};
  EXPECT_EQ(run(), 0);
  const std::vector<std::string> expected = {
      "check .\\Sweepmark.ini",
      "read __Dont_Touch_Me__ Sectors",
      "icon tango-clear.ico",
      "read Q9Actions LogFile",
      "read Q9Actions PublicPath",
      "read Q9Actions Restart",
      "launch " + k_stop,
      "list d:\\pub",
      "launch delete x",
      "wait",   // the stop command ends
      "wait",   // the deletion ends
      "sleep",  // until the service is asked
      "query",  // stopped
      "sleep",  // until six seconds after the stop
      "launch " + k_start,
      "wait",   // the start command ends
      "sleep",  // until the service is asked
      "query",  // running
      "query",  // as the run ends
      "write __Dont_Touch_Me__ Sectors=0",
  };
  EXPECT_EQ(platform.calls, expected);
  EXPECT_EQ(
      settings(),
      "[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=Y\r\n[__Dont_Touch_Me__]\r\nSectors=0\r\n");
}

TEST_F(MainCode, AnotherRunAtWorkMeansThisOneDoesNothing) {
  // Restart is blank, so a run that went on would write it.
  for (const char* held : {"settings", "d:\\pub"}) {
    SCOPED_TRACE(held);
    FakePlatform fresh;
    fresh.folders["d:\\pub"] = {entry("x")};
    fresh.locks_held = {held};
    fresh.set_file(k_ini, "[Q9Actions]\r\nPublicPath=d:\\pub\r\nLogFile=run.log\r\n");
    EXPECT_EQ(main_code(fresh), static_cast<int>(Failure::another_run));
    EXPECT_TRUE(fresh.launches.empty());
    EXPECT_EQ(std::count_if(fresh.calls.begin(), fresh.calls.end(),
                            [](const std::string& c) { return c.starts_with("write "); }),
              0);
    EXPECT_NE(fresh.appended("run.log").find("another run is going on"), std::string::npos);
  }
}

TEST_F(MainCode, FirstRunWithoutAnythingRecordsTheRestartFlagOnly) {
  EXPECT_EQ(run(), static_cast<int>(Failure::no_public_folder));
  EXPECT_EQ(settings(), "[Q9Actions]\r\nRestart=Y\r\n");
  EXPECT_TRUE(platform.launches.empty());
  const auto tested = std::count_if(platform.calls.begin(), platform.calls.end(),
                                    [](const std::string& c) { return c.starts_with("test "); });
  EXPECT_EQ(tested, 4);
}

TEST_F(MainCode, DiscoveryRecordsTheLastCandidatePresentAndCleansNextTime) {
  platform.present_paths = {"c:\\AppBroker\\public\\", "d:\\ClarionAppBroker\\public\\"};
  platform.folders["d:\\ClarionAppBroker\\public"] = {entry("old")};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(settings(), "[Q9Actions]\r\nPublicPath=d:\\ClarionAppBroker\\public\r\nRestart=Y\r\n");
  EXPECT_TRUE(platform.launches.empty());
  const std::vector<std::string> tests = {
      "test c:\\AppBroker\\public\\", "test c:\\ClarionAppBroker\\public\\",
      "test d:\\AppBroker\\public\\", "test d:\\ClarionAppBroker\\public\\"};
  std::vector<std::string> seen;
  std::copy_if(platform.calls.begin(), platform.calls.end(), std::back_inserter(seen),
               [](const std::string& c) { return c.starts_with("test "); });
  EXPECT_EQ(seen, tests);

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(platform.launched_texts().front(), k_stop);
  EXPECT_EQ(platform.deleted_names(), std::vector<std::string>{"old"});
}

TEST_F(MainCode, ARunThatCanCleanNothingSaysSo) {
  struct Case {
    const char* what;
    const char* settings;  // nullptr: no settings file
    std::vector<std::string> present;
    int code;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"first run, nothing found", nullptr, {}, 32, "[Q9Actions]\r\nRestart=Y\r\n"},
      {"a later run, still nothing found",
       "[Q9Actions]\r\nPublicPath=\r\nRestart=N\r\n",
       {},
       32,
       "[Q9Actions]\r\nPublicPath=\r\nRestart=N\r\n"},
      {"a later run, blanks only",
       "[Q9Actions]\r\nPublicPath=   \r\nRestart=Y\r\n",
       {},
       32,
       "[Q9Actions]\r\nPublicPath=   \r\nRestart=Y\r\n"},
      {"first run, found and recorded",
       nullptr,
       {"c:\\ClarionAppBroker\\public\\"},
       0,
       "[Q9Actions]\r\nPublicPath=c:\\ClarionAppBroker\\public\r\nRestart=Y\r\n"},
      {"a later run, found and recorded",
       "[Q9Actions]\r\nPublicPath=\r\nRestart=N\r\n",
       {"d:\\AppBroker\\public\\"},
       0,
       "[Q9Actions]\r\nPublicPath=d:\\AppBroker\\public\r\nRestart=N\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform = FakePlatform();
    if (c.settings != nullptr) {
      settings(c.settings);
    }
    platform.present_paths.insert(c.present.begin(), c.present.end());
    EXPECT_EQ(run(), c.code);
    EXPECT_EQ(settings(), c.after);
    EXPECT_TRUE(platform.launches.empty());
  }
}

TEST_F(MainCode, BlankPublicPathValueGoesThroughDiscovery) {
  settings("[Q9Actions]\r\nPublicPath=\r\nRestart=\r\n");
  platform.present_paths = {"d:\\AppBroker\\public\\"};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(settings(), "[Q9Actions]\r\nPublicPath=d:\\AppBroker\\public\r\nRestart=Y\r\n");
  EXPECT_TRUE(platform.launches.empty());
}

TEST_F(MainCode, RootsAreRefusedBeforeAnythingHappens) {
  for (const char* root : {"c:\\", "C:\\", "d:", "c:/", "\\\\srv\\share", "c:\\windows\\.."}) {
    SCOPED_TRACE(root);
    platform = FakePlatform();
    const std::string text = "[Q9Actions]\r\nPublicPath=" + std::string(root) + "\r\nRestart=Y\r\n";
    settings(text);
    platform.folders[root] = {entry("Windows")};
    EXPECT_EQ(run(), static_cast<int>(Failure::root_refused));
    EXPECT_TRUE(platform.launches.empty());
    EXPECT_EQ(settings(), text) << "no bookkeeping is written";
  }
}

TEST_F(MainCode, ARefusedSettingsFileIsNeitherReadNorWrittenAndTheNextLogSaysWhy) {
  struct Case {
    SettingsCheck check;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{SettingsRefusal::ambiguous, {"SWEEPMARK.INI", "sweepmark.$(id).INI"}},
       "its settings file is missing under its exact name and has several other spellings: "
       "\"SWEEPMARK.INI\" \"sweepmark.\\x24(id).INI\""},
      {{SettingsRefusal::other_user, {"Sweepmark.ini"}},
       "its settings file belongs to another user, or another user can write or replace it: "
       "\"Sweepmark.ini\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    platform = FakePlatform();
    const std::string text = "[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=Y\r\nLogFile=x.log\r\n";
    settings(text);
    platform.folders["d:\\pub"] = {entry("x")};
    platform.settings_check = c.check;
    EXPECT_EQ(run(), static_cast<int>(Failure::root_refused));
    EXPECT_EQ(platform.calls,
              (std::vector<std::string>{"check .\\Sweepmark.ini", "read-notes", "leave-notes"}));
    EXPECT_EQ(settings(), text);
    const std::string note = "the run started 2026-12-11 03:00:00.000 did nothing: " + c.said;
    EXPECT_EQ(platform.notes, note + "\n");

    platform.settings_check = {};
    EXPECT_EQ(run(), 0);
    const std::string log = platform.appended("x.log");
    EXPECT_NE(log.find(" run started: Sweepmark 1.0.0, process 4321, in C:\\Sweepmark\r\n"
                       "2026-12-11 03:00:00.000 " +
                       note + "\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(platform.notes, "");
  }
}

TEST_F(MainCode, RestartValueGovernsServiceControlAndIsCompletedWhenBlank) {
  struct Case {
    const char* line;
    bool control;
    const char* written;
  };
  const std::vector<Case> cases = {
      {"Restart=Y", true, nullptr},     {"Restart=yes", true, nullptr},
      {"Restart=N", false, nullptr},    {"Restart=no", false, nullptr},
      {"Restart=", false, "Restart=Y"}, {"", false, "Restart=Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    platform = FakePlatform();
    settings("[Q9Actions]\r\nPublicPath=d:\\pub\r\n" + std::string(c.line) + "\r\n");
    platform.folders["d:\\pub"] = {entry("x")};
    EXPECT_EQ(run(), 0);
    const std::vector<std::string> texts = platform.launched_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), k_stop), c.control ? 1 : 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), k_start), c.control ? 1 : 0);
    EXPECT_EQ(platform.deleted_names(), std::vector<std::string>{"x"});
    if (c.written != nullptr) {
      EXPECT_NE(settings().find(c.written), std::string::npos);
    }
  }
}

TEST_F(MainCode, LongPublicPathIsRefusedNeverCut) {
  // Cut to 255 characters, this path ends in a separator and names its parent folder.
  const std::string parent = "d:\\" + std::string(251, 'p') + "\\";
  const std::string path = parent + std::string(45, 'c');
  ASSERT_EQ(parent.size(), 255u);
  const std::string text = "[Q9Actions]\r\nPublicPath=" + path + "\r\nRestart=Y\r\n";
  settings(text);
  platform.folders[parent] = {entry("other")};
  platform.folders[path] = {entry("x")};
  EXPECT_EQ(run(), static_cast<int>(Failure::root_refused));
  EXPECT_TRUE(platform.launches.empty());
  EXPECT_EQ(settings(), text) << "no bookkeeping is written";
}

TEST_F(MainCode, FolderThatResolvesToARootIsRefusedBeforeAnythingHappens) {
  // Text the guard lets through, but the system resolves to a root: a climb, a link, a mount.
  for (const char* path : {"..\\..\\..", "c:\\rootlink", "\\??\\E:\\"}) {
    SCOPED_TRACE(path);
    platform = FakePlatform();
    const std::string text = "[Q9Actions]\r\nPublicPath=" + std::string(path) + "\r\nRestart=Y\r\n";
    settings(text);
    platform.folders[path] = {entry("Windows")};
    platform.root_folders = {path};
    EXPECT_EQ(run(), static_cast<int>(Failure::root_refused));
    EXPECT_TRUE(platform.launches.empty());
    EXPECT_EQ(settings(), text) << "no bookkeeping is written";
  }
}

TEST_F(MainCode, ExitCodeNamesWhatFailed) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> arrange;
    int code;
  };
  const std::vector<Case> cases = {
      {"all well", [](FakePlatform&) {}, 0},
      {"settings not written", [](FakePlatform& p) { p.fail_writes = true; }, 1},
      {"folder not listed", [](FakePlatform& p) { p.folders.clear(); }, 2},
      {"launch failed",
       [](FakePlatform& p) {
         p.launch_fails = [](const Launch& l) { return l.kind == Launch::Kind::command; };
       },
       8},
      {"name skipped", [](FakePlatform& p) { p.folders["d:\\pub"].push_back(entry("bad.")); }, 16},
      {"several at once",
       [](FakePlatform& p) {
         p.fail_writes = true;
         p.folders.clear();
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform = FakePlatform();
    settings("[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=Y\r\n");
    platform.folders["d:\\pub"] = {entry("x")};
    c.arrange(platform);
    EXPECT_EQ(run(), c.code);
  }
}

TEST_F(MainCode, FailedDiscoveryWriteIsReported) {
  platform.fail_writes = true;
  platform.present_paths = {"c:\\AppBroker\\public\\"};
  EXPECT_EQ(run(), static_cast<int>(Failure::settings_not_written));
}

TEST_F(MainCode, BookkeepingSurvivesARunUnchanged) {
  const std::string text =
      "[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=N\r\n"
      "[__Dont_Touch_Me__]\r\nSectors=3\r\nSectors_1=Win,Main,1\r\n"
      "Sectors_2=odd entry without commas\r\nSectors_3=a,b,c,d,e\r\nSectors_9=above the count\r\n";
  settings(text);
  platform.folders["d:\\pub"] = {};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(settings(), text);
}

TEST_F(MainCode, HostileSectorCountsNeitherHangNorGrowTheFile) {
  struct Case {
    const char* count;
    const char* written;  // what Sectors reads afterwards
  };
  const std::vector<Case> cases = {
      {"2147483647", "2147483647"},
      {"4000000000", "0"},
      {"99999999999999999999999", "0"},
      {"-5", "0"},
      {"abc", "0"},
      {"", "0"},
      {"12abc", "0"},
      {"+2", "0"},
      {"007", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    platform = FakePlatform();
    settings("[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=N\r\n[__Dont_Touch_Me__]\r\nSectors=" +
             std::string(c.count) + "\r\nSectors_1=a,b,c\r\n");
    platform.folders["d:\\pub"] = {};
    EXPECT_EQ(run(), 0);
    const std::string after = settings();
    EXPECT_EQ(after,
              "[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=N\r\n[__Dont_Touch_Me__]\r\n"
              "Sectors=" +
                  std::string(c.written) + "\r\nSectors_1=a,b,c\r\n");
    EXPECT_LE(platform.calls.size(), 20u);
  }
}

}  // namespace
}  // namespace sweepmark
