// The shipped program, run as users run it: in a folder holding its settings file, with a fake
// service control tool `sc` on PATH that records its arguments and the time.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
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

/// The same lines, the first line's program, process and folder left out ("run started"), and the
/// public folder as written only (LogTellsWhatTheRunDidWithTheServiceCommandsTimes reads both).
std::vector<std::string> log_events(const fs::path& file) {
  std::vector<std::string> lines = log_lines(file);
  for (std::string& line : lines) {
    if (line.starts_with("run started: ")) {
      line = "run started";
    } else if (line.starts_with("public folder: ")) {
      line = line.substr(0, line.find(" (resolved: "));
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
  // The first lines say which program ran, as which process, where, and which folder it cleaned.
  ASSERT_GE(lines.size(), 2u);
  const std::string version = lines[0].substr(0, lines[0].find(", process "));
  EXPECT_EQ(version.substr(0, std::string("run started: Sweepmark ").size()),
            "run started: Sweepmark ");
  EXPECT_TRUE(lines[0].ends_with(", in " + fs::canonical(work).string())) << lines[0];
  EXPECT_EQ(lines[1],
            "public folder: pub (resolved: " + fs::canonical(work / "pub").string() + ")");
  lines = log_events(log);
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
      "launched deletion: \"old\"",
      "launched: sc start \"Clarion Application Broker\"",
      "ended: sc start \"Clarion Application Broker\" (exit code 0)",
      "service runs: RUNNING",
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

/// The second line of a log, where the first run that can write it says why earlier runs could
/// not; empty when there is none.
std::string note_in(const fs::path& log) {
  const std::vector<std::string> lines = log_events(log);
  return lines.size() > 1 && lines[0] == "run started" ? lines[1] : std::string();
}

struct LogFault {
  const char* name;
  /// Makes `file` in `work` something no log can be written to; false when this machine cannot.
  bool (*arrange)(ScratchFolder& scratch, const fs::path& file);
  /// Why, as the next log that can be written says.
  const char* why;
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
  write_file(work / "Sweepmark.ini", settings_text("pub") + "LogFile=ok.log\r\n");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(note_in(work / "ok.log")
                  .ends_with(std::string(" was not kept in logs/sweepmark.log: ") + GetParam().why))
      << note_in(work / "ok.log");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnwritableLog,
    ::testing::Values(
        LogFault{
            "Fifo",
            [](ScratchFolder&, const fs::path& file) { return ::mkfifo(file.c_str(), 0644) == 0; },
            "it is no regular file on a disk (a FIFO, a device, a folder)"},
        LogFault{"Folder",
                 [](ScratchFolder&, const fs::path& file) { return fs::create_directory(file); },
                 "it is no regular file on a disk (a FIFO, a device, a folder)"},
        LogFault{"MissingFolder",
                 [](ScratchFolder&, const fs::path& file) {
                   fs::remove(file.parent_path());
                   return true;
                 },
                 "it could not be opened or written (no such folder, no access, or a full disk)"},
        LogFault{"Device",
                 [](ScratchFolder&, const fs::path& file) {
                   fs::create_symlink("/dev/full", file);
                   return true;
                 },
                 "it is a link, or a link on its way lies in a folder that another user can "
                 "write"},
        LogFault{"FullFileSystem",
                 [](ScratchFolder& scratch, const fs::path& file) {
                   if (!running_as_root()) {
                     return false;
                   }
                   scratch.mount_tmpfs(file.parent_path(), "64k");
                   write_file(file.parent_path() / "filler",
                              std::string(std::size_t{64} * 1024, 'x'));
                   return true;
                 },
                 "it could not be opened or written (no such folder, no access, or a full "
                 "disk)"}),
    [](const auto& test) { return std::string(test.param.name); });

// A log where another user could have put something: a link at its name, a folder others can
// write, a subfolder of the public folder. The run goes as it would without a log, nothing is
// written, followed or made, and the next log that can be written says why.
struct PlantedLog {
  const char* name;
  /// Arranges `work` and returns the LogFile value; `victim` is a file of the runner's alone.
  std::string (*arrange)(const fs::path& work, const fs::path& victim);
  /// Why the log was refused, as the next log says it; nullptr where it is kept.
  const char* why;
};

void PrintTo(const PlantedLog& planted, std::ostream* out) {
  *out << planted.name;
}

class RefusedLog : public EndToEnd, public ::testing::WithParamInterface<PlantedLog> {};

TEST_P(RefusedLog, LeavesTheRunAsItWasAndTheNextLogSaysWhy) {
  const fs::path victim = scratch / "victim";
  write_file(victim, "the runner's alone\n");
  fs::permissions(victim, static_cast<fs::perms>(0600));
  make_folder(work / "pub", {"ASSETS", "old", "older"});
  fs::create_directories(work / "logs");
  const std::string log = GetParam().arrange(work, victim);
  write_file(work / "Sweepmark.ini", settings_text("pub") + "LogFile=" + log + "\r\n");
  const mode_t mask = ::umask(0);
  const int code = run();
  ::umask(mask);
  EXPECT_EQ(code, 0) << "as without a log";
  EXPECT_EQ(names_in(work / "pub"), std::vector<std::string>{"ASSETS"});
  EXPECT_EQ(read_file(victim), "the runner's alone\n");
  EXPECT_EQ(fs::status(victim).permissions(), static_cast<fs::perms>(0600));
  EXPECT_FALSE(named(scratch / "made"));
  if (GetParam().why == nullptr) {
    EXPECT_EQ(fs::status(work / log).permissions(), static_cast<fs::perms>(0640))
        << "whatever the umask";
    EXPECT_EQ(log_events(work / log).front(), "run started");
    return;
  }
  EXPECT_EQ(names_in(work / "logs"), std::vector<std::string>{"run.log"}) << "nothing was made";

  make_folder(work / "pub", {"again"});
  write_file(work / "Sweepmark.ini", settings_text("pub") + "LogFile=ok.log\r\n");
  EXPECT_EQ(run(), 0);
  const std::string said = note_in(work / "ok.log");
  EXPECT_TRUE(said.starts_with("the log of the run started ")) << said;
  EXPECT_TRUE(said.ends_with(" was not kept in " + log + ": " + GetParam().why)) << said;
  // Said once: the run after that has nothing to add.
  EXPECT_EQ(run(), 0);
  const std::vector<std::string> lines = log_lines(work / "ok.log");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, RefusedLog,
    ::testing::Values(
        PlantedLog{"DanglingLink",
                   [](const fs::path& work, const fs::path&) {
                     fs::create_symlink(work.parent_path() / "made", work / "logs" / "run.log");
                     return std::string("logs/run.log");
                   },
                   "it is a link, or a link on its way lies in a folder that another user can "
                   "write"},
        PlantedLog{"LinkToAFileOfTheRunnersAlone",
                   [](const fs::path& work, const fs::path& victim) {
                     fs::create_symlink(victim, work / "logs" / "run.log");
                     return std::string("logs/run.log");
                   },
                   "it is a link, or a link on its way lies in a folder that another user can "
                   "write"},
        PlantedLog{"FolderOthersCanWrite",
                   [](const fs::path& work, const fs::path&) {
                     fs::permissions(work / "logs", static_cast<fs::perms>(0777));
                     write_file(work / "logs" / "run.log", "");
                     return std::string("logs/run.log");
                   },
                   "a user other than the runner can write its folder, or a folder on its way"},
        PlantedLog{"InASubfolderOfThePublicFolder",
                   [](const fs::path& work, const fs::path&) {
                     write_file(work / "logs" / "run.log", "");
                     return std::string("pub/old/run.log");
                   },
                   "it lies inside the public folder"},
        PlantedLog{"UnderUmask000",
                   [](const fs::path&, const fs::path&) { return std::string("logs/run.log"); },
                   nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// A settings file another user could have planted or changed is never read or written; the exact
// name wins over any other letter case.
struct PlantedSettings {
  const char* name;
  /// Arranges the settings files in `work`, which clean `pub`; false when it needs root and the
  /// test is not root.
  bool (*arrange)(const fs::path& work, const fs::path& victim);
  int code;
  /// What the next log says; nullptr where the run was not refused.
  const char* said;
};

void PrintTo(const PlantedSettings& planted, std::ostream* out) {
  *out << planted.name;
}

class RefusedSettings : public EndToEnd, public ::testing::WithParamInterface<PlantedSettings> {};

TEST_P(RefusedSettings, AreNeverReadOrWritten) {
  const fs::path victim = scratch / "victim";
  make_folder(victim, {"data"});
  make_folder(work / "pub", {"ASSETS", "old"});
  if (!GetParam().arrange(work, victim)) {
    GTEST_SKIP() << "needs root, to give files to another user";
  }
  std::map<std::string, std::string> before;
  for (const std::string& name : names_in(work)) {
    if (name != "pub") {
      before[name] = read_file(work / name);
    }
  }
  EXPECT_EQ(run(), GetParam().code);
  EXPECT_TRUE(whole(victim / "data"));
  EXPECT_TRUE(sc_calls().empty());
  if (GetParam().said == nullptr) {
    EXPECT_EQ(names_in(work / "pub"), std::vector<std::string>{"ASSETS"});
    return;
  }
  EXPECT_TRUE(whole(work / "pub" / "old"));
  for (const auto& [name, text] : before) {
    EXPECT_EQ(read_file(work / name), text) << name;
  }
  std::vector<std::string> names = names_in(work);
  std::erase(names, "pub");
  EXPECT_EQ(names.size(), before.size()) << "nothing was made";

  // Set right: the next run cleans, and its log says why the one before did nothing.
  for (const auto& [name, text] : before) {
    fs::remove(work / name);
  }
  write_file(work / "Sweepmark.ini", settings_text("pub") + "LogFile=ok.log\r\n");
  EXPECT_EQ(run(), 0);
  const std::string said = note_in(work / "ok.log");
  EXPECT_TRUE(said.starts_with("the run started ")) << said;
  EXPECT_TRUE(said.ends_with(std::string(" did nothing: ") + GetParam().said)) << said;
}

bool give_to_nobody(const fs::path& path) {
  return running_as_root() && ::lchown(path.c_str(), k_nobody, k_nobody) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, RefusedSettings,
    ::testing::Values(
        PlantedSettings{"AnotherSpellingBesideTheRunnersInAStickyFolder",
                        [](const fs::path& work, const fs::path& victim) {
                          fs::permissions(work, static_cast<fs::perms>(01777));
                          write_file(work / "Sweepmark.ini", settings_text("pub"));
                          write_file(work / "SWEEPMARK.INI", settings_text(victim.string()));
                          return give_to_nobody(work / "SWEEPMARK.INI") || !running_as_root();
                        },
                        0, nullptr},
        PlantedSettings{"TwoSpellingsAndNotTheExactOne",
                        [](const fs::path& work, const fs::path& victim) {
                          write_file(work / "sweepmark.ini", settings_text("pub"));
                          write_file(work / "SWEEPMARK.INI", settings_text(victim.string()));
                          return true;
                        },
                        4,
                        "its settings file is missing under its exact name and has several other "
                        "spellings: \"SWEEPMARK.INI\" \"sweepmark.ini\""},
        PlantedSettings{"AFileOfAnotherUsers",
                        [](const fs::path& work, const fs::path&) {
                          write_file(work / "Sweepmark.ini", settings_text("pub"));
                          return give_to_nobody(work / "Sweepmark.ini");
                        },
                        4,
                        "its settings file belongs to another user, or another user can write or "
                        "replace it: \"Sweepmark.ini\""}),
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
      log_events(work / "run.log"),
      (std::vector<std::string>{"run started", "public folder: pub", "launched deletion: \"old\"",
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
