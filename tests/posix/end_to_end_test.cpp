// The shipped program, run as users run it: in a folder holding its settings file, with a fake
// service control tool `sc` on PATH that records its arguments and the time.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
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
    install_stand_in_sc(scratch / "bin");
    fs::create_directories(work);
  }

  /// How the program is run: in `work`, with the stand-in sc on its PATH or none.
  RunAs run_as(bool with_sc = true) const {
    RunAs as;
    as.path_variable = (with_sc ? (scratch / "bin").string() + ":" : "") + "/usr/bin:/bin";
    return as;
  }

  /// Runs the program in `work` and returns its exit code, once it and everything it started
  /// have ended.
  int run(bool with_sc = true) { return run_program(work, run_as(with_sc)); }

  /// The stand-in sc's log: one (time, arguments) pair per stop and start (queries left out).
  std::vector<std::pair<double, std::string>> sc_calls() const {
    std::vector<std::pair<double, std::string>> calls;
    std::istringstream log(read_file(scratch / "bin" / "sc.log", Missing::empty));
    double when = 0;
    std::string arguments;
    while (log >> when && std::getline(log, arguments)) {
      if (!arguments.starts_with(" query ")) {
        calls.emplace_back(when, arguments.substr(1));
      }
    }
    return calls;
  }

  /// Sets what the stand-in's service does: how long it takes to stop, how many starts fail.
  void service(int stop_seconds, int start_fails = 0) {
    write_file(scratch / "bin" / "sc.stop-seconds", std::to_string(stop_seconds));
    write_file(scratch / "bin" / "sc.start-fails", std::to_string(start_fails));
  }

  std::string service_state() const { return read_file(scratch / "bin" / "sc.state"); }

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
  EXPECT_EQ(names_in(pub), (std::vector<std::string>{"ASSETS", "index.html"}));
  EXPECT_EQ(read_file(pub / "ASSETS" / "logo.png"), "stays");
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
  EXPECT_EQ(names_in(pub), (std::vector<std::string>{"assets", "top.txt"}));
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
  // Neither service command could be launched, and nothing can say that the service runs.
  EXPECT_EQ(run(false), 8 + 64);
  EXPECT_FALSE(fs::exists(work / "pub" / "old"));
}

TEST_F(EndToEnd, ARunThatCanCleanNothingSaysSoOnEveryRun) {
  struct Case {
    const char* what;
    bool candidate;  // d:\ClarionAppBroker\public exists before the run
    int code;
    const char* settings_after;
  };
  // One after the other in one folder, as runs of a scheduled task would come.
  const std::vector<Case> cases = {
      {"first run, nothing found", false, 32, "[Q9Actions]\r\nRestart=Y\r\n"},
      {"next run, still nothing found", false, 32, "[Q9Actions]\r\nRestart=Y\r\n"},
      {"the folder appears: found and recorded", true, 0,
       "[Q9Actions]\r\nRestart=Y\r\nPublicPath=d:\\ClarionAppBroker\\public\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.candidate) {
      fs::create_directories(work / "d:" / "ClarionAppBroker" / "public" / "stays");
    }
    EXPECT_EQ(run(), c.code);
    EXPECT_EQ(read_file(work / "Sweepmark.ini"), c.settings_after);
    EXPECT_TRUE(sc_calls().empty());
  }
  EXPECT_TRUE(fs::exists(work / "d:" / "ClarionAppBroker" / "public" / "stays"));
}

/// The lines of a log file, without their time stamps ("2026-12-11 03:00:00.000 "), which must
/// each be there.
std::vector<std::string> log_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(read_file(file));
  std::string line;
  while (std::getline(text, line)) {
    EXPECT_TRUE(line.ends_with('\r')) << line;
    EXPECT_GT(line.size(), 24u) << line;
    if (line.size() > 24) {
      const std::string stamp = line.substr(0, 24);
      EXPECT_EQ(stamp.find_first_not_of("0123456789-:. "), std::string::npos) << line;
      EXPECT_EQ(stamp.substr(4, 1) + stamp.substr(7, 1) + stamp.substr(10, 1) + stamp.substr(19, 1),
                "-- .")
          << line;
      lines.push_back(line.substr(24, line.size() - 25));
    }
  }
  return lines;
}

TEST_F(EndToEnd, LogTellsWhatTheRunDidWithTheServiceCommandsTimes) {
  make_folder(work / "pub", {"ASSETS", "old"});
  fs::create_directories(work / "logs");
  write_file(work / "Sweepmark.ini", settings_text("pub", "Y") + "LogFile=logs\\sweepmark.log\r\n");
  EXPECT_EQ(run(), 0);
  const fs::path log = work / "logs" / "sweepmark.log";
  std::vector<std::string> lines = log_lines(log);
  // The wait is logged once, with the time left of the six seconds, which depends on how busy the
  // machine is; so do the service's state lines, by when the stand-in is asked, and when the stop
  // command's end is seen. The rest comes in this order.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("waiting ") &&
                                   line.ends_with(
                                       " s, and for the service to report that it "
                                       "stopped, before the start command");
                          }),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "ended: sc stop \"Clarion Application Broker\" (exit code 0)"),
            1);
  std::erase_if(lines, [](const std::string& line) {
    return line.starts_with("service state: ") || line.starts_with("waiting ") ||
           line.starts_with("ended: sc stop ");
  });
  const std::vector<std::string> expected = {
      "run started",
      "public folder: pub",
      "launched: sc stop \"Clarion Application Broker\"",
      "deletion started: \"old\"",
      "launched: sc start \"Clarion Application Broker\"",
      "ended: sc start \"Clarion Application Broker\" (exit code 0)",
      "the service runs: RUNNING",
      "run ended: exit code 0 (the run did its work)",
  };
  EXPECT_EQ(lines, expected);
  // The two service lines, six seconds apart by the wall clock (to the log's millisecond).
  std::istringstream text(read_file(log));
  std::vector<double> seconds;
  std::string line;
  while (std::getline(text, line)) {
    if (line.find(" launched: sc ") != std::string::npos) {
      seconds.push_back(std::stoi(line.substr(11, 2)) * 3600.0 +
                        std::stoi(line.substr(14, 2)) * 60 + std::stod(line.substr(17, 6)));
    }
  }
  ASSERT_EQ(seconds.size(), 2u);
  const double gap = std::fmod(seconds[1] - seconds[0] + 86400.0, 86400.0);
  EXPECT_GE(gap, 5.9);
  EXPECT_LE(gap, 7.0);
}

// A service as application servers are: slow to stop, or failing to start. The run starts it only
// once it has stopped, checks that it runs, and says so when it does not.
TEST_F(EndToEnd, TheServiceIsStartedOnceStoppedAndMustRunAtTheEnd) {
  struct Case {
    const char* what;
    int stop_seconds;
    int start_fails;
    int code;
    double least_gap;  // from the stop to the last start
    std::size_t starts;
    const char* state;
  };
  for (const Case c : {Case{"a stop of ten seconds", 10, 0, 0, 10.0, 1, "RUNNING\n"},
                       Case{"a start that fails once", 0, 1, 0, 5.9, 2, "RUNNING\n"},
                       Case{"a start that always fails", 0, 9, 64, 5.9, 2, "STOPPED 1067\n"}}) {
    SCOPED_TRACE(c.what);
    fs::remove(scratch / "bin" / "sc.log");
    fs::remove(scratch / "bin" / "sc.state");
    service(c.stop_seconds, c.start_fails);
    fs::remove_all(work / "pub");
    make_folder(work / "pub", {"ASSETS", "old"});
    write_file(work / "Sweepmark.ini", settings_text("pub", "Y"));
    EXPECT_EQ(run(), c.code);
    EXPECT_EQ(names_in(work / "pub"), std::vector<std::string>{"ASSETS"});
    const auto calls = sc_calls();
    ASSERT_EQ(calls.size(), 1 + c.starts);
    EXPECT_EQ(calls.front().second, "stop Clarion Application Broker");
    EXPECT_EQ(calls.back().second, "start Clarion Application Broker");
    EXPECT_GE(calls.back().first - calls.front().first, c.least_gap);
    EXPECT_EQ(service_state(), c.state);
  }
}

// Under a service manager or in a container every process of the run ends with the program: the
// program ends only once its deletions have, so nothing is cut off.
TEST_F(EndToEnd, NothingIsCutOffWhenEveryProcessEndsWithTheProgram) {
  if (!running_as_root()) {
    GTEST_SKIP() << "needs root, for a PID namespace of the run's own";
  }
  std::vector<std::string> names(40);
  for (std::size_t i = 0; i < names.size(); ++i) {
    names[i] = "session-" + std::to_string(i);
  }
  make_folder(work / "pub", names);
  for (const std::string& name : names) {
    for (int file = 0; file < 3000; ++file) {
      std::ofstream(work / "pub" / name / std::to_string(file));
    }
  }
  write_file(work / "Sweepmark.ini", settings_text("pub", "Y"));
  RunAs as = run_as();
  as.own_pid_namespace = true;
  EXPECT_EQ(run_program(work, as), 0);
  EXPECT_TRUE(names_in(work / "pub").empty());
  EXPECT_EQ(service_state(), "RUNNING\n");
}

TEST_F(EndToEnd, ASecondRunWhileOneIsAtWorkDoesNothing) {
  // The first run waits for a service that takes eight seconds to stop.
  service(8);
  make_folder(work / "pub", {"old"});
  write_file(work / "Sweepmark.ini", settings_text("pub", "Y") + "LogFile=run.log\r\n");
  const pid_t first = start_program(work, run_as());
  // Once the first has launched its stop command, a second run in the same folder.
  ASSERT_TRUE(eventually([&] { return !sc_calls().empty(); }));
  const std::string settings = read_file(work / "Sweepmark.ini");
  EXPECT_EQ(wait_for_program(start_program(work, run_as())), 128);
  EXPECT_EQ(read_file(work / "Sweepmark.ini"), settings);
  EXPECT_EQ(sc_calls().size(), 1u) << "the second run launched nothing";
  EXPECT_EQ(finish_program(first), 0);
  EXPECT_EQ(sc_calls().size(), 2u);
  const std::string log = read_file(work / "run.log");
  EXPECT_NE(log.find("another run is going on with this settings file: this run does nothing"),
            std::string::npos)
      << log;
  // The same public folder reached through another settings file, spelt another way.
  fs::create_directories(scratch / "other");
  write_file(scratch / "other" / "Sweepmark.ini", settings_text("../work/./pub", "Y"));
  fs::remove_all(work / "pub");
  make_folder(work / "pub", {"again"});
  const pid_t third = start_program(work, run_as());
  ASSERT_TRUE(eventually([&] { return sc_calls().size() == 3; }));
  EXPECT_EQ(wait_for_program(start_program(scratch / "other", run_as())), 128);
  EXPECT_EQ(finish_program(third), 0);
  EXPECT_EQ(read_file(scratch / "other" / "Sweepmark.ini"), settings_text("../work/./pub", "Y"))
      << "nothing written, Restart included";
}

TEST_F(EndToEnd, ARunToldToEndStartsTheServiceAtOnce) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove(scratch / "bin" / "sc.log");
    fs::remove(scratch / "bin" / "sc.state");
    service(0);
    fs::remove_all(work / "pub");
    make_folder(work / "pub", {"old"});
    write_file(work / "Sweepmark.ini", settings_text("pub", "Y"));
    const pid_t run = start_program(work, run_as());
    ASSERT_TRUE(eventually([&] { return !sc_calls().empty(); }));
    ASSERT_EQ(::kill(run, signal), 0);
    // Told to end in the six seconds' wait: the start comes at once, and the service is not
    // known to run when the program ends; nor is the subfolder known to be gone where its
    // deletion had not ended yet (a slow machine).
    const int code = finish_program(run);
    EXPECT_TRUE(code == 64 || code == 64 + 16) << code;
    const auto calls = sc_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls.back().second, "start Clarion Application Broker");
    EXPECT_LT(calls.back().first - calls.front().first, 5.0);
  }
}

TEST_F(EndToEnd, NoLogFileKeyMeansNoFile) {
  make_folder(work / "pub", {"old"});
  for (const char* line : {"", "LogFile=\r\n", "LogFile=   \r\n"}) {
    SCOPED_TRACE(line);
    write_file(work / "Sweepmark.ini", settings_text("pub") + line);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(names_in(work), (std::vector<std::string>{"Sweepmark.ini", "pub"}));
  }
}

struct LogFault {
  const char* name;
  /// Makes `file` in `work` something no log can be written to; false when this machine cannot.
  bool (*arrange)(ScratchFolder& scratch, const fs::path& file);
};

void PrintTo(const LogFault& fault, std::ostream* out) {
  *out << fault.name;
}

class UnwritableLog : public EndToEnd, public ::testing::WithParamInterface<LogFault> {};

TEST_P(UnwritableLog, LeavesTheRunAndItsExitCodeAsTheyWere) {
  const fs::path file = work / "logs" / "sweepmark.log";
  fs::create_directories(work / "logs");
  if (!GetParam().arrange(scratch, file)) {
    GTEST_SKIP() << "needs root, to mount a small file system";
  }
  make_folder(work / "pub", {"ASSETS", "old", "older"});
  write_file(work / "Sweepmark.ini",
             settings_text("pub") + "LogFile=logs/sweepmark.log\r\n[Other]\r\nkey=1\r\n");
  // What the same run gives without a log: exit code 0, both subfolders gone.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(names_in(work / "pub"), std::vector<std::string>{"ASSETS"});
  EXPECT_EQ(read_file(work / "Sweepmark.ini"),
            settings_text("pub") +
                "LogFile=logs/sweepmark.log\r\n[Other]\r\nkey=1\r\n[__Dont_Touch_Me__]\r\n"
                "Sectors=0\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnwritableLog,
    ::testing::Values(
        LogFault{"Fifo", [](ScratchFolder&,
                            const fs::path& file) { return ::mkfifo(file.c_str(), 0644) == 0; }},
        LogFault{"Folder",
                 [](ScratchFolder&, const fs::path& file) { return fs::create_directory(file); }},
        LogFault{"MissingFolder",
                 [](ScratchFolder&, const fs::path& file) {
                   fs::remove(file.parent_path());
                   return true;
                 }},
        LogFault{"Device",
                 [](ScratchFolder&, const fs::path& file) {
                   fs::create_symlink("/dev/full", file);
                   return true;
                 }},
        LogFault{"FullFileSystem",
                 [](ScratchFolder& scratch, const fs::path& file) {
                   if (!running_as_root()) {
                     return false;
                   }
                   scratch.mount_tmpfs(file.parent_path(), "64k");
                   write_file(file.parent_path() / "filler",
                              std::string(std::size_t{64} * 1024, 'x'));
                   return true;
                 }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(EndToEnd, LogIsSetAsideAsDotOnePastOneMegabyte) {
  make_folder(work / "pub", {"old"});
  write_file(work / "Sweepmark.ini", settings_text("pub") + "LogFile=run.log\r\n");
  const std::string full(1024 * 1024 - 10, 'x');
  write_file(work / "run.log", full);
  write_file(work / "run.log.1", "an older log");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_file(work / "run.log.1"), full);
  EXPECT_EQ(
      log_lines(work / "run.log"),
      (std::vector<std::string>{"run started", "public folder: pub", "deletion started: \"old\"",
                                "run ended: exit code 0 (the run did its work)"}));
  // The next run appends to the fresh file.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(log_lines(work / "run.log").size(), 7u);
  EXPECT_EQ(read_file(work / "run.log.1"), full);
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
