// The shipped program, run as users run it: in a folder holding its settings file, with a fake
// service control tool `sc` on PATH that records its arguments and the time.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "posix_kit.h"

namespace sweepmark {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // The POSIX test kit.

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(scratch / "bin" / "sc",
               "#!/bin/sh\nprintf '%s %s\\n' \"$(date +%s.%N)\" \"$*\" >> '" +
                   (scratch / "sc.log").string() + "'\n");
    fs::permissions(scratch / "bin" / "sc", fs::perms::owner_all);
    fs::create_directories(work);
  }

  /// Runs the program in `work` and returns its exit code, once it and everything it started
  /// have ended.
  int run(bool with_sc = true) {
    RunAs as;
    as.path_variable = (with_sc ? (scratch / "bin").string() + ":" : "") + "/usr/bin:/bin";
    return run_program(work, as);
  }

  /// The fake sc's log: one (time, arguments) pair per call.
  std::vector<std::pair<double, std::string>> sc_calls() const {
    std::vector<std::pair<double, std::string>> calls;
    std::istringstream log(read_file(scratch / "sc.log", Missing::empty));
    double when = 0;
    std::string arguments;
    while (log >> when && std::getline(log, arguments)) {
      calls.emplace_back(when, arguments.substr(1));
    }
    return calls;
  }

  ScratchFolder scratch;
  fs::path work = scratch / "work";
};

TEST_F(EndToEnd, FirstRunRecordsTheFolderSecondRunCleansAndRestarts) {
  const fs::path pub = work / "d:" / "ClarionAppBroker" / "public";
  fs::create_directories(work / "c:" / "AppBroker" / "public");
  for (const char* name : {"ASSETS", "old", "cache dir", ".hidden"}) {
    fs::create_directories(pub / name / "inner");
  }
  write_file(pub / "index.html", "stays");
  write_file(pub / "ASSETS" / "logo.png", "stays");

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_file(work / "Sweepmark.ini"),
            "[Q9Actions]\r\nPublicPath=d:\\ClarionAppBroker\\public\r\nRestart=Y\r\n");
  EXPECT_EQ(names_in(pub).size(), 5u) << "the first run only records";
  EXPECT_TRUE(sc_calls().empty());

  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(eventually([&] {
    return names_in(pub) == std::vector<std::string>{"ASSETS", "index.html"};
  })) << ::testing::PrintToString(names_in(pub));
  EXPECT_EQ(read_file(pub / "ASSETS" / "logo.png"), "stays");
  // The start command is launched right before the program ends; give it time to log.
  EXPECT_TRUE(eventually([&] { return sc_calls().size() >= 2; }));
  const auto calls = sc_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].second, "stop Clarion Application Broker");
  EXPECT_EQ(calls[1].second, "start Clarion Application Broker");
  // The exact bound (six seconds from the clock reading before the stop) is proven on the injected
  // clock. Here each time stamp comes from a forked shell and date, whose start-up varies by
  // several milliseconds on a loaded machine, so this only shows that the wait happened and did
  // not run away.
  const double gap = calls[1].first - calls[0].first;
  EXPECT_GE(gap, 5.9);
  EXPECT_LE(gap, 7.0);
  RecordProperty("restart_gap_seconds", std::to_string(gap));
  EXPECT_EQ(read_file(work / "Sweepmark.ini"),
            "[Q9Actions]\r\nPublicPath=d:\\ClarionAppBroker\\public\r\nRestart=Y\r\n"
            "[__Dont_Touch_Me__]\r\nSectors=0\r\n");
}

TEST_F(EndToEnd, HostileNamesAndLinksDeleteNothingElseAndTheSettingsSurvive) {
  const std::string settings =
      "; Sweepmark settings, kept by hand\r\n"
      "[Other]\r\nkey = value with blanks \r\n\r\n"
      "[q9actions]\r\n  publicpath = .\\public folder \r\nRestart=n\r\n"
      "; trailing comment\r\n\r\n"
      "[__Dont_Touch_Me__]\r\nSectors=1\r\nSectors_1=Window,Main,Size\r\n";
  write_file(work / "Sweepmark.ini", settings);
  const fs::path pub = work / "public folder";
  const std::vector<std::string> hostile = {
      "a b", "x & rm -rf .. & rm -rf decoy", "$(touch pwned)", "-rf", "..\\decoy", "'\"", "*",
      "%CD%"};
  for (const std::string& name : hostile) {
    fs::create_directories(pub / name / "inner");
  }
  fs::create_directories(pub / "assets");
  fs::create_directories(work / "decoy" / "keep");
  fs::create_directories(scratch / "outside" / "precious");
  fs::create_directory_symlink(scratch / "outside", pub / "link");
  write_file(pub / "top.txt", "stays");

  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(eventually([&] {
    return names_in(pub) == std::vector<std::string>{"assets", "top.txt"};
  })) << ::testing::PrintToString(names_in(pub));
  EXPECT_TRUE(fs::exists(work / "decoy" / "keep"));
  EXPECT_TRUE(fs::exists(scratch / "outside" / "precious"));
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"Sweepmark.ini", "decoy", "public folder"}));
  EXPECT_EQ(read_file(work / "Sweepmark.ini"), settings) << "every byte as it was";
  EXPECT_TRUE(sc_calls().empty());
}

TEST_F(EndToEnd, ExitCodeReportsWhatCouldNotBeDone) {
  struct Case {
    const char* public_path;
    int code;
  };
  for (const Case c : {Case{"/", 4}, Case{"c:\\", 4}, Case{"\\\\server\\share", 4},
                       Case{".\\missing", 2}, Case{".\\empty", 0}}) {
    SCOPED_TRACE(c.public_path);
    fs::create_directories(work / "empty");
    fs::create_directories(work / "c:" / "keep");
    write_file(work / "Sweepmark.ini",
               "[Q9Actions]\r\nPublicPath=" + std::string(c.public_path) + "\r\nRestart=N\r\n");
    EXPECT_EQ(run(), c.code);
    EXPECT_TRUE(fs::exists(work / "c:" / "keep"));
  }
}

TEST_F(EndToEnd, MissingServiceToolIsReportedAndTheCleaningStillHappens) {
  fs::create_directories(work / "pub" / "old");
  write_file(work / "Sweepmark.ini", "[Q9Actions]\r\nPublicPath=pub\r\nRestart=Y\r\n");
  EXPECT_EQ(run(false), 8);
  EXPECT_TRUE(eventually([&] { return !fs::exists(work / "pub" / "old"); }));
}

// On Linux these are folders of their own, not spellings of ASSETS, "." or "..".
TEST(PosixNames, OnlyAssetsInAnyLetterCaseIsSpared) {
  ScratchFolder scratch;
  const std::string work = scratch / "work";
  const std::string pub = scratch / "pub";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  make_folder(pub, {"ASSETS", "assets", "ASSETS ", ". ", ".. ", "ASSETS       more", "ASSETS.",
                    "Assets~1"});
  write_file(work + "/Sweepmark.ini", settings_text(pub));

  EXPECT_EQ(run_program(work), 0);
  EXPECT_EQ(names_in(pub), (std::vector<std::string>{"ASSETS", "assets"}));
  EXPECT_TRUE(whole(pub + "/ASSETS") && whole(pub + "/assets"));
}

}  // namespace
}  // namespace sweepmark
