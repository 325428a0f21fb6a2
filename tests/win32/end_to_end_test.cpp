// sweepmark.exe end to end on the real Win32 API: the real sc.exe and cmd.exe, the service
// control manager with a stand-in broker service, and real drives of the test prefix.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "clean/deletion_pool.h"
#include "wine_support.h"

namespace sweepmark {
namespace {

using namespace std::chrono_literals;

constexpr char k_service_folder[] = "C:\\sweepmark-service";

struct ServiceEvent {
  std::string what;  // "start" or "stop"
  long long milliseconds = 0;
};

/// Every event the stand-in service logged: "start", "stop", "stopped", "failed".
std::vector<ServiceEvent> service_events() {
  std::vector<ServiceEvent> events;
  const std::string text =
      wine::read_file(std::string(k_service_folder) + "\\broker.log").value_or("");
  // Complete lines only: the service may be writing the last one right now.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      break;
    }
    char what[16] = {};
    long long milliseconds = 0;
    if (std::sscanf(text.substr(at, end - at).c_str(), "%15s %lld", what, &milliseconds) == 2) {
      events.push_back({what, milliseconds});
    }
    at = end + 2;
  }
  return events;
}

/// The starts and the stops asked for.
std::vector<ServiceEvent> service_log() {
  std::vector<ServiceEvent> events = service_events();
  std::erase_if(events,
                [](const ServiceEvent& e) { return e.what != "start" && e.what != "stop"; });
  return events;
}

/// How the stand-in service behaves from its next start or stop on (see test_service.cpp).
void service_mode(const std::string& mode) {
  wine::write_file(std::string(k_service_folder) + "\\broker.mode", mode);
}

wine::Finished sc(const std::string& arguments) {
  return wine::run("sc.exe " + arguments, "C:\\");
}

/// The links (reparse points) in `folder` and below it, none of them followed.
std::vector<std::string> links_under(const std::string& folder) {
  std::vector<std::string> links;
  for (const std::string& name : wine::folder_names(folder)) {
    const std::string path = wine::child(folder, name);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      continue;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      links.push_back(path);
    } else {
      const std::vector<std::string> inner = links_under(path);
      links.insert(links.end(), inner.begin(), inner.end());
    }
  }
  return links;
}

std::string settings(const std::string& public_path, const std::string& restart) {
  return "[Q9Actions]\r\nPublicPath=" + public_path + "\r\nRestart=" + restart + "\r\n";
}

// The stand-in broker service is registered and running for every test of this file, through
// the real sc.exe, as an administrator would set it up.
class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wine::remove_tree(k_service_folder);
    wine::make_folder(k_service_folder);
    const std::string program = std::string(k_service_folder) + "\\broker.exe";
    ASSERT_TRUE(CopyFileA(wine::built_program("test_service.exe").c_str(), program.c_str(), FALSE));
    sc("delete \"Clarion Application Broker\"");
    ASSERT_EQ(sc("create \"Clarion Application Broker\" binPath= " + program).exit_code, 0u);
    ASSERT_EQ(sc("start \"Clarion Application Broker\"").exit_code, 0u);
    ASSERT_TRUE(wine::eventually([] { return service_log().size() == 1; }, 20s));
  }

  static void TearDownTestSuite() {
    sc("stop \"Clarion Application Broker\"");
    wine::eventually([] { return service_log().size() % 2 == 0; }, 10s);
    sc("delete \"Clarion Application Broker\"");
  }

  void SetUp() override {
    m_events_before = service_log().size();
    m_all_before = service_events().size();
  }

  void TearDown() override { service_mode(""); }

  /// The events the service logged since the test began, by name.
  std::vector<std::string> events_since() const {
    std::vector<std::string> names;
    const std::vector<ServiceEvent> events = service_events();
    for (std::size_t i = m_all_before; i < events.size(); ++i) {
      names.push_back(events[i].what);
    }
    return names;
  }

  void expect_service_untouched() const {
    wine::sleep(500ms);  // A stop that sweepmark launched would have arrived by now.
    EXPECT_EQ(service_log().size(), m_events_before) << "the service was stopped or started";
  }

  std::size_t m_events_before = 0;
  std::size_t m_all_before = 0;
};

TEST_F(EndToEnd, RestartStopsPurgesAndStartsTheServiceSixSecondsLater) {
  const std::string root = wine::scratch_folder();
  const std::string public_folder = root + "\\public";
  const std::string work = root + "\\work";
  for (const char* folder : {"ASSETS\\images", "old build\\deeper", "cache", "session-1"}) {
    wine::make_folder(public_folder + "\\" + folder);
  }
  wine::write_file(public_folder + "\\ASSETS\\images\\logo.png", "png");
  wine::write_file(public_folder + "\\old build\\deeper\\file.txt", "x");
  wine::write_file(public_folder + "\\index.html", "<html>");
  wine::write_file(public_folder + "\\notes.txt", "notes");
  wine::make_folder(work);
  wine::write_file(work + "\\Sweepmark.ini", settings(public_folder, "Y"));

  const wine::Finished run = wine::run_sweepmark(work);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);

  EXPECT_EQ(wine::folder_names(public_folder),
            (std::vector<std::string>{"ASSETS", "index.html", "notes.txt"}));
  EXPECT_TRUE(wine::exists(public_folder + "\\ASSETS\\images\\logo.png"));

  ASSERT_TRUE(wine::eventually([&] { return service_log().size() >= m_events_before + 2; }, 20s));
  const std::vector<ServiceEvent> events = service_log();
  ASSERT_EQ(events.size(), m_events_before + 2);
  const ServiceEvent& stop = events[m_events_before];
  const ServiceEvent& start = events[m_events_before + 1];
  EXPECT_EQ(stop.what, "stop");
  EXPECT_EQ(start.what, "start");

  // The service commands are the first and the last processes sweepmark started.
  std::vector<wine::Started> sc_runs;
  for (const wine::Started& process : run.started) {
    if (process.program.ends_with("\\sc.exe")) {
      sc_runs.push_back(process);
    }
  }
  ASSERT_EQ(sc_runs.size(), 2u);
  EXPECT_EQ(run.started.front().program, sc_runs[0].program);
  EXPECT_EQ(run.started.back().program, sc_runs[1].program);
  const long long stop_issued = sc_runs[0].created_ms;
  const long long start_issued = sc_runs[1].created_ms;
  std::printf("sc stop started -> sc start started: %lld ms\n", start_issued - stop_issued);
  std::printf("sc stop started -> service started again: %lld ms\n",
              start.milliseconds - stop_issued);
  std::printf("service stopped -> service started again: %lld ms\n",
              start.milliseconds - stop.milliseconds);
  RecordProperty("service_stop_to_start_ms",
                 std::to_string(start.milliseconds - stop.milliseconds));
  // Six seconds pass between the clock reading taken before the stop command and the launch of the
  // start command; that exact bound is proven on the injected clock. Here the stop command's
  // process is created some time after that reading, and what the service sees adds how long each
  // sc.exe and the service process take to start, which differs under load (the deletions start
  // alongside the stop). So this only shows that the wait happened and did not run away.
  EXPECT_GE(start.milliseconds - stop_issued, 5900);
  EXPECT_LE(start.milliseconds - stop_issued, 9000);
  EXPECT_GE(stop.milliseconds, stop_issued);

  const std::string ini = wine::read_file(work + "\\Sweepmark.ini").value_or("");
  EXPECT_EQ(ini, settings(public_folder, "Y") + "[__Dont_Touch_Me__]\r\nSectors=0\r\n");
}

// A service that drains for ten seconds after the stop: the start waits until it has stopped.
TEST_F(EndToEnd, ASlowStopIsWaitedForBeforeTheStart) {
  const std::string root = wine::scratch_folder();
  const std::string public_folder = root + "\\public";
  const std::string work = root + "\\work";
  wine::make_folder(public_folder + "\\old");
  wine::make_folder(work);
  wine::write_file(work + "\\Sweepmark.ini", settings(public_folder, "Y"));
  service_mode("slow-stop");

  const wine::Finished run = wine::run_sweepmark(work, std::chrono::minutes(2));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(wine::folder_names(public_folder), std::vector<std::string>{});
  ASSERT_TRUE(wine::eventually([&] { return events_since().size() >= 3; }, 20s));
  EXPECT_EQ(events_since(), (std::vector<std::string>{"stop", "stopped", "start"}));
  const std::vector<ServiceEvent> events = service_events();
  const ServiceEvent& stopped = events[m_all_before + 1];
  EXPECT_GE(stopped.milliseconds - events[m_all_before].milliseconds, 9000);
  long long start_issued = 0;
  for (const wine::Started& process : run.started) {
    if (process.program.ends_with("\\sc.exe")) {
      start_issued = process.created_ms;  // The last one: the start.
    }
  }
  EXPECT_GE(start_issued, stopped.milliseconds) << "sc start came before the service had stopped";
}

// A service that fails as it starts: the start is launched twice, and the exit code says that the
// service does not run.
TEST_F(EndToEnd, AServiceThatDoesNotStartIsReported) {
  const std::string root = wine::scratch_folder();
  const std::string public_folder = root + "\\public";
  const std::string work = root + "\\work";
  wine::make_folder(public_folder + "\\old");
  wine::make_folder(work);
  wine::write_file(work + "\\Sweepmark.ini", settings(public_folder, "Y") + "LogFile=run.log\r\n");
  service_mode("fail-start");

  const wine::Finished run = wine::run_sweepmark(work, std::chrono::minutes(2));
  service_mode("");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 64u);
  EXPECT_EQ(events_since(), (std::vector<std::string>{"stop", "stopped", "failed", "failed"}));
  const std::string log = wine::read_file(work + "\\run.log").value_or("");
  EXPECT_NE(log.find("service is not running: STOPPED (the service reported error 1)"),
            std::string::npos)
      << log;
  // Running again for the tests after this one.
  ASSERT_EQ(sc("start \"Clarion Application Broker\"").exit_code, 0u);
  ASSERT_TRUE(wine::eventually([&] { return events_since().back() == "start"; }, 20s));
}

// A file held open without sharing its deletion keeps its folder: the run sees that the folder is
// still there after its deletion, tries once more, and reports it.
TEST_F(EndToEnd, ASubfolderThatStaysIsReportedAndNamed) {
  const std::string root = wine::scratch_folder();
  const std::string public_folder = root + "\\public";
  const std::string work = root + "\\work";
  wine::make_folder(public_folder + "\\locked");
  wine::make_folder(public_folder + "\\free");
  wine::write_file(public_folder + "\\locked\\held.txt", "held");
  wine::make_folder(work);
  wine::write_file(work + "\\Sweepmark.ini", settings(public_folder, "N") + "LogFile=run.log\r\n");
  const HANDLE held =
      CreateFileA((public_folder + "\\locked\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const wine::Finished run = wine::run_sweepmark(work);
  CloseHandle(held);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 16u);
  EXPECT_EQ(wine::folder_names(public_folder), std::vector<std::string>{"locked"});
  const std::string log = wine::read_file(work + "\\run.log").value_or("");
  EXPECT_NE(log.find("still there after its deletion: \"locked\""), std::string::npos) << log;
  EXPECT_NE(log.find("launched deletion once more (it was still there): \"locked\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("; it stays\r\n"), std::string::npos) << log;
}

TEST_F(EndToEnd, FirstRunDiscoversThePublicFolderOnRealDrivesAndCleansNothing) {
  const std::string work = wine::scratch_folder();
  const std::vector<std::string> candidates = {"c:\\AppBroker", "d:\\ClarionAppBroker"};
  for (const std::string& candidate : candidates) {
    wine::make_folder(candidate + "\\public\\stays");
  }
  const wine::Finished run = wine::run_sweepmark(work);
  const std::string ini = wine::read_file(work + "\\Sweepmark.ini").value_or("");
  const bool kept = wine::exists("c:\\AppBroker\\public\\stays") &&
                    wine::exists("d:\\ClarionAppBroker\\public\\stays");
  for (const std::string& candidate : candidates) {
    wine::remove_tree(candidate);
  }
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(ini, "[Q9Actions]\r\nPublicPath=d:\\ClarionAppBroker\\public\r\nRestart=Y\r\n");
  EXPECT_TRUE(kept);
  expect_service_untouched();
}

TEST_F(EndToEnd, DriveRootsAreRefused) {
  const std::string work = wine::scratch_folder();
  wine::make_folder("c:\\sweepmark-canary");
  wine::make_folder("d:\\sweepmark-canary");
  for (const char* root : {"c:\\", "C:\\", "d:\\", "d:", "C:/", "c:\\windows\\.."}) {
    SCOPED_TRACE(root);
    wine::write_file(work + "\\Sweepmark.ini", settings(root, "Y"));
    const wine::Finished run = wine::run_sweepmark(work);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 4u) << "the exit code of a refused root";
    EXPECT_TRUE(wine::exists("c:\\sweepmark-canary"));
    EXPECT_TRUE(wine::exists("d:\\sweepmark-canary"));
    EXPECT_TRUE(wine::exists("c:\\windows\\system32\\cmd.exe"));
  }
  wine::remove_tree("c:\\sweepmark-canary");
  wine::remove_tree("d:\\sweepmark-canary");
  expect_service_untouched();
}

// Paths whose text the guard lets through but which the system resolves to a drive root. They run
// with drive Z: (the Unix root) removed from the prefix and without the prefix's links to the Unix
// home folder, so that a failure could reach nothing outside the prefix, and so that the system
// names each root by its own drive letter.
TEST_F(EndToEnd, FoldersThatResolveToADriveRootAreRefused) {
  const std::string root = wine::scratch_folder();
  const std::string work = root + "\\work\\a\\b";
  wine::make_folder(work);
  wine::make_folder("c:\\sweepmark-canary\\inner");
  wine::make_folder("d:\\sweepmark-canary\\inner");
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_NE(prefix, nullptr) << "Wine passes its prefix in the environment";
  // A purge of c:\ that went wrong must reach nothing outside the prefix: the prefix was made
  // without its links from the user's folders to the Unix home folder.
  EXPECT_EQ(links_under("c:\\users"), std::vector<std::string>{});
  wine::make_unix_link("c:\\", root + "\\to-c");
  wine::make_unix_link("d:\\", root + "\\to-d");
  ASSERT_EQ(links_under(root), (std::vector<std::string>{root + "\\to-c", root + "\\to-d"}))
      << "the look for links sees links";
  const std::string devices = std::string(prefix) + "/dosdevices";
  const std::string away = devices + "/sweepmark-z-away";
  // The copy of mv the run staged in the prefix puts drive Z: back once it is gone.
  const std::string mv = wine::built_program("mv");
  ASSERT_TRUE(wine::exists(mv));
  wine::run(mv + " \"" + devices + "/z:\" \"" + away + "\"", "", std::chrono::milliseconds(0));
  ASSERT_TRUE(wine::eventually([] { return !wine::exists("Z:\\bin"); }, 10s))
      << "Z: is still there";

  // From root\work\a\b: a climb past c:\, links to c:\ and d:\ beside work, and the NT form.
  const char* const paths[] = {"..\\..\\..\\..\\..\\..", "..\\..\\..\\to-c", "..\\..\\..\\to-d",
                               "\\??\\d:\\", "..\\..\\..\\to-c\\sweepmark-canary\\.."};
  std::vector<std::string> failures;
  for (const char* path : paths) {
    wine::write_file(work + "\\Sweepmark.ini", settings(path, "Y"));
    const wine::Finished run = wine::run_sweepmark(work, 60s);
    if (!run.finished || run.exit_code != 4) {
      failures.push_back(std::string(path) + ": exit " + std::to_string(run.exit_code));
    }
    if (!wine::exists("c:\\sweepmark-canary\\inner") ||
        !wine::exists("d:\\sweepmark-canary\\inner") ||
        !wine::exists("c:\\windows\\system32\\cmd.exe")) {
      failures.push_back(std::string(path) + ": something at a drive root was deleted");
      break;
    }
  }
  wine::run(mv + " \"" + away + "\" \"" + devices + "/z:\"", "", std::chrono::milliseconds(0));
  EXPECT_TRUE(wine::eventually([] { return wine::exists("Z:\\bin"); }, 10s)) << "Z: is not back";
  EXPECT_EQ(failures, std::vector<std::string>{});
  wine::remove_tree("c:\\sweepmark-canary");
  wine::remove_tree("d:\\sweepmark-canary");
  expect_service_untouched();
}

// Every name here reaches the real cmd.exe. The current directory and the folders around the
// public folder hold what a split or injected command would hit, and all of it must survive.
TEST_F(EndToEnd, HostileNamesDeleteExactlyTheirOwnFolder) {
  const std::string root = wine::scratch_folder();
  // A blank in the public folder's own path: split there, "...\pub" and "lic\..." would go.
  const std::string public_folder = root + "\\pub lic";
  const std::string work = root + "\\work";
  const std::vector<std::string> doomed = {
      "a b",
      "x & rd victim",
      "q^r",
      "p(1)",
      "e,f;g=h",
      "50%",
      "%%",
      "%OS%",
      "%SWEEPMARK_DECOY%",
      "!SWEEPMARK_DECOY!",
      "hidden",
      "Assets Folder Long",
      "ASSETS-old",
      "a]b[c'd`e$f",
  };
  for (const std::string& name : doomed) {
    wine::make_folder(wine::child(wine::child(public_folder, name), "inner"));
  }
  ASSERT_TRUE(SetFileAttributesA((public_folder + "\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  wine::make_folder(public_folder + "\\ASSETS\\kept");
  wine::write_file(public_folder + "\\a b.txt", "file");
  wine::write_file(public_folder + "\\hidden.txt", "file");
  SetFileAttributesA((public_folder + "\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  // What must survive.
  const std::vector<std::string> survivors = {
      root + "\\pub",    root + "\\pub\\kept",
      work + "\\b",      work + "\\victim",
      work + "\\f",      work + "\\g",
      work + "\\h",      work + "\\lic",
      work + "\\ASSETS", public_folder + "\\ASSETS\\kept",
  };
  for (const std::string& folder : survivors) {
    wine::make_folder(folder);
  }
  wine::write_file(work + "\\Sweepmark.ini", settings(public_folder, "N"));
  // A variable whose value, expanded inside the deletion command, would name the folder pub.
  ASSERT_TRUE(SetEnvironmentVariableA("SWEEPMARK_DECOY", "..\\pub"));

  const wine::Finished run = wine::run_sweepmark(work);
  SetEnvironmentVariableA("SWEEPMARK_DECOY", nullptr);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);
  for (const std::string& name : doomed) {
    EXPECT_FALSE(wine::exists(wine::child(public_folder, name))) << name << " is still there";
  }
  for (const std::string& folder : survivors) {
    EXPECT_TRUE(wine::exists(folder)) << folder << " is gone";
  }
  EXPECT_EQ(wine::folder_names(public_folder),
            (std::vector<std::string>{"ASSETS", "a b.txt", "hidden.txt"}));
  expect_service_untouched();
}

// A link in the public folder is removed as a link: what it leads to is never entered.
TEST_F(EndToEnd, LinkToAFolderOutsideNeverLosesItsTarget) {
  const std::string root = wine::scratch_folder();
  const std::string public_folder = root + "\\public";
  const std::string work = root + "\\work";
  wine::make_folder(public_folder + "\\plain");
  wine::make_folder(root + "\\outside\\inner");
  wine::write_file(root + "\\outside\\inner\\precious.txt", "keep");
  wine::make_folder(work);
  wine::make_unix_link(root + "\\outside", public_folder + "\\link");
  ASSERT_NE(GetFileAttributesA((public_folder + "\\link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
            0u);
  wine::write_file(work + "\\Sweepmark.ini", settings(public_folder, "N"));

  const wine::Finished run = wine::run_sweepmark(work);
  ASSERT_TRUE(run.finished);
  EXPECT_FALSE(wine::exists(public_folder + "\\plain"));
  EXPECT_TRUE(wine::exists(root + "\\outside\\inner\\precious.txt"));
  // Wine's rmdir reports a Unix link removed and leaves it: the run looks, and says so.
  const bool link_stays =
      GetFileAttributesA((public_folder + "\\link").c_str()) != INVALID_FILE_ATTRIBUTES;
  EXPECT_EQ(run.exit_code, link_stays ? 16u : 0u);
}

TEST_F(EndToEnd, ARunThatCanCleanNothingSaysSoOnEveryRun) {
  const std::string work = wine::scratch_folder();
  for (const char* candidate :
       {"c:\\AppBroker", "c:\\ClarionAppBroker", "d:\\AppBroker", "d:\\ClarionAppBroker"}) {
    ASSERT_FALSE(wine::exists(candidate)) << candidate << " is left from another test";
  }
  for (const char* run_name : {"first run", "next run"}) {
    SCOPED_TRACE(run_name);
    const wine::Finished run = wine::run_sweepmark(work);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 32u);
    EXPECT_EQ(wine::read_file(work + "\\Sweepmark.ini").value_or(""),
              "[Q9Actions]\r\nRestart=Y\r\n");
  }
  expect_service_untouched();
}

/// The lines of a log, each stripped of its time stamp ("2026-12-11 03:00:00.000 "), which must
/// be there.
std::vector<std::string> log_lines(const std::string& file) {
  std::vector<std::string> lines;
  const std::string text = wine::read_file(file).value_or("");
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF: " << text.substr(at);
      break;
    }
    const std::string line = text.substr(at, end - at);
    EXPECT_GT(line.size(), 24u) << line;
    EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[19] == '.') << line;
    lines.push_back(line.size() > 24 ? line.substr(24) : line);
    at = end + 2;
  }
  return lines;
}

/// The same lines, the first line's program, process and folder left out ("run started"), and the
/// public folder as written only.
std::vector<std::string> log_events(const std::string& file) {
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

TEST_F(EndToEnd, LogTellsWhatTheRunDidAndNoKeyMeansNoFile) {
  const std::string root = wine::scratch_folder();
  const std::string public_folder = root + "\\public";
  const std::string work = root + "\\work";
  wine::make_folder(work + "\\logs");
  wine::make_folder(public_folder + "\\ASSETS");
  const auto fill = [&] {
    wine::make_folder(public_folder + "\\old");
    wine::make_folder(public_folder + "\\older");
  };
  fill();
  wine::write_file(work + "\\Sweepmark.ini", settings(public_folder, "N"));
  const wine::Finished without = wine::run_sweepmark(work);
  ASSERT_TRUE(without.finished);
  EXPECT_EQ(without.exit_code, 0u);
  EXPECT_EQ(wine::folder_names(work), (std::vector<std::string>{"Sweepmark.ini", "logs"}));
  EXPECT_EQ(wine::folder_names(work + "\\logs"), std::vector<std::string>{});

  fill();
  wine::write_file(work + "\\Sweepmark.ini",
                   settings(public_folder, "N") + "LogFile=logs\\sweepmark.log\r\n");
  const wine::Finished run = wine::run_sweepmark(work);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);
  // The first lines say which program ran, as which process, where, and which folder it cleaned.
  const std::vector<std::string> first = log_lines(work + "\\logs\\sweepmark.log");
  ASSERT_GE(first.size(), 2u);
  EXPECT_TRUE(first[0].starts_with("run started: Sweepmark ")) << first[0];
  EXPECT_TRUE(first[0].ends_with(", in " + work)) << first[0];
  EXPECT_TRUE(first[1].starts_with("public folder: " + public_folder + " (resolved: ")) << first[1];
  std::vector<std::string> lines = log_events(work + "\\logs\\sweepmark.log");
  // The deletions come in the reverse of the file system's listing order, whatever that is.
  ASSERT_EQ(lines.size(), 5u);
  if (lines[2] > lines[3]) {
    std::swap(lines[2], lines[3]);
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"run started", "public folder: " + public_folder,
                                      "launched deletion: \"old\"", "launched deletion: \"older\"",
                                      "run ended: exit code 0 (the run did its work)"}));
  EXPECT_EQ(wine::folder_names(public_folder), std::vector<std::string>{"ASSETS"});
}

TEST_F(EndToEnd, UnwritableLogLeavesTheRunAndItsExitCodeAsTheyWereAndTheNextLogSaysWhy) {
  const std::string root = wine::scratch_folder();
  const std::string public_folder = root + "\\public";
  const std::string work = root + "\\work";
  wine::make_folder(work + "\\a folder.log");
  // A log another program holds open without sharing it, as an editor may.
  wine::write_file(work + "\\held.log", "kept\r\n");
  const HANDLE held = CreateFileA((work + "\\held.log").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string extra = "[Other]\r\nkey=1\r\n";
  const std::string not_a_file = "it is no regular file on a disk (a FIFO, a device, a folder)";
  const std::string unavailable =
      "it could not be opened or written (no such folder, no access, or a full disk)";
  struct Case {
    std::string log;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"NUL", not_a_file},
      {"a folder.log", not_a_file},
      {"missing\\x.log", unavailable},
      {"held.log", unavailable},
      {".\\SWEEPMARK.INI", "it is the settings file"},
      // A whole disk, a whole volume: never opened at all.
      {"\\\\.\\PhysicalDrive0", not_a_file},
      {"\\\\.\\C:", not_a_file},
      // Inside a subfolder the run deletes: the log would go with it.
      {public_folder + "\\old\\run.log", "it lies inside the public folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    wine::make_folder(public_folder + "\\ASSETS");
    wine::make_folder(public_folder + "\\old\\inner");
    const std::string text = settings(public_folder, "N") + "LogFile=" + c.log + "\r\n" + extra;
    wine::write_file(work + "\\Sweepmark.ini", text);
    const wine::Finished run = wine::run_sweepmark(work);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(wine::folder_names(public_folder), std::vector<std::string>{"ASSETS"});
    EXPECT_EQ(wine::read_file(work + "\\Sweepmark.ini").value_or(""),
              text + "[__Dont_Touch_Me__]\r\nSectors=0\r\n");
    EXPECT_EQ(wine::folder_names(work),
              (std::vector<std::string>{"Sweepmark.ini", "a folder.log", "held.log"}));

    // The next run whose log can be written says why.
    wine::write_file(work + "\\Sweepmark.ini",
                     settings(public_folder, "N") + "LogFile=logs\\ok.log\r\n");
    wine::make_folder(work + "\\logs");
    const wine::Finished next = wine::run_sweepmark(work);
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(next.exit_code, 0u);
    const std::vector<std::string> lines = log_events(work + "\\logs\\ok.log");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "run started");
    EXPECT_TRUE(lines[1].starts_with("the log of the run started ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" was not kept in " + c.log + ": " + c.why)) << lines[1];
    wine::remove_tree(work + "\\logs");
  }
  CloseHandle(held);
  EXPECT_EQ(wine::read_file(work + "\\held.log").value_or(""), "kept\r\n");
}

TEST_F(EndToEnd, LogIsSetAsideAsDotOnePastOneMegabyte) {
  const std::string root = wine::scratch_folder();
  const std::string public_folder = root + "\\public";
  const std::string work = root + "\\work";
  wine::make_folder(public_folder + "\\old");
  wine::make_folder(work);
  wine::write_file(work + "\\Sweepmark.ini", settings(public_folder, "N") + "LogFile=run.log\r\n");
  const std::string full(1024 * 1024 - 10, 'x');
  wine::write_file(work + "\\run.log", full);
  wine::write_file(work + "\\run.log.1", "an older log");
  const wine::Finished run = wine::run_sweepmark(work);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(wine::read_file(work + "\\run.log.1").value_or(""), full);
  EXPECT_EQ(log_events(work + "\\run.log"),
            (std::vector<std::string>{"run started", "public folder: " + public_folder,
                                      "launched deletion: \"old\"",
                                      "run ended: exit code 0 (the run did its work)"}));
}

// A link in the public folder to a share that cannot be reached: the listing reads the link itself,
// never its target, so the run is not held and ends as usual. (Wine makes no symbolic link through
// the Win32 API, so the link is a Unix one to where Wine looks for the share; Wine does not list a
// link whose target is missing, which leaves it alone.)
TEST_F(EndToEnd, LinkToAShareThatCannotBeReachedDoesNotHoldTheRun) {
  const std::string root = wine::scratch_folder();
  const std::string public_folder = root + "\\public";
  const std::string work = root + "\\work";
  wine::make_folder(public_folder + "\\ASSETS");
  wine::make_folder(public_folder + "\\plain");
  wine::make_folder(work);
  wine::make_share_link("\\\\nohost\\share\\folder", public_folder + "\\share");
  wine::write_file(work + "\\Sweepmark.ini", settings(public_folder, "Y"));

  const auto start = std::chrono::steady_clock::now();
  const wine::Finished run = wine::run_sweepmark(work);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);
  // Six seconds of restart wait, and the commands; far from for ever.
  EXPECT_LT(took.count(), 30.0);
  EXPECT_EQ(wine::folder_names(public_folder), std::vector<std::string>{"ASSETS"});
  ASSERT_TRUE(wine::eventually([&] { return service_log().size() >= m_events_before + 2; }, 20s));
  const std::vector<ServiceEvent> events = service_log();
  ASSERT_EQ(events.size(), m_events_before + 2);
  EXPECT_EQ(events[m_events_before].what, "stop");
  EXPECT_EQ(events[m_events_before + 1].what, "start");
}

TEST(Program, CarriesItsManifestAndVersion) {
  const std::string program = wine::sweepmark_program();
  const HMODULE module = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(found, nullptr) << "no manifest";
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string manifest(bytes, SizeofResource(module, found));
  FreeLibrary(module);
  for (const char* part : {"level=\"requireAdministrator\"", "<dpiAware", ">true</dpiAware>",
                           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(program.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(program.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  EXPECT_EQ(fixed->dwFileVersionMS,
            static_cast<DWORD>(SWEEPMARK_VERSION_MAJOR << 16 | SWEEPMARK_VERSION_MINOR));
  char* text = nullptr;
  UINT text_size = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904E4\\ProductName",
                             reinterpret_cast<void**>(&text), &text_size));
  EXPECT_STREQ(text, "Sweepmark");
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904E4\\LegalCopyright",
                             reinterpret_cast<void**>(&text), &text_size));
  EXPECT_STREQ(text, "Copyright (c) 2026 The Sweepmark developers");
  // Each program gives the name it ships under; the test program is built for the same processor.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904E4\\OriginalFilename",
                             reinterpret_cast<void**>(&text), &text_size));
  EXPECT_STREQ(text, sizeof(void*) == 8 ? "sweepmark-x64.exe" : "sweepmark.exe");
}

TEST_F(EndToEnd, ManySubfoldersAreDeletedAFewAtATimeAndTheServiceStartsAgain) {
  const std::string root = wine::scratch_folder();
  const std::string public_folder = root + "\\public";
  const std::string work = root + "\\work";
  // Thirty thousand files: far more than six seconds of deletions under Wine.
  wine::make_subfolders(public_folder, "session-", 300, 100);
  wine::make_folder(public_folder + "\\ASSETS");
  wine::make_folder(work);
  wine::write_file(work + "\\Sweepmark.ini", settings(public_folder, "Y"));

  const wine::Finished run = wine::run_sweepmark(work, std::chrono::minutes(5));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(wine::folder_names(public_folder), std::vector<std::string>{"ASSETS"});
  std::printf("command interpreters running at once, at most: %zu\n", run.most_interpreters);
  EXPECT_LE(run.most_interpreters, k_deletions_at_once);
  EXPECT_GE(run.most_interpreters, 2u) << "the deletions ran side by side";

  ASSERT_TRUE(wine::eventually([&] { return service_log().size() >= m_events_before + 2; }, 20s));
  const std::vector<ServiceEvent> events = service_log();
  ASSERT_EQ(events.size(), m_events_before + 2);
  EXPECT_EQ(events[m_events_before].what, "stop");
  EXPECT_EQ(events[m_events_before + 1].what, "start");
  ASSERT_FALSE(run.started.empty());
  // What still waited when the start was due was moved aside and deleted after it: the service
  // was down for six seconds and what its own start costs under Wine, as with an empty folder
  // (RestartStopsPurgesAndStartsTheServiceSixSecondsLater), while the deletions went on longer.
  const long long stop_issued = run.started.front().created_ms;
  const long long down = events[m_events_before + 1].milliseconds - stop_issued;
  const long long busy = run.started.back().created_ms - stop_issued;
  std::printf(
      "sc stop started -> service started again: %lld ms; last launched deletion: %lld ms\n", down,
      busy);
  RecordProperty("service_down_ms", std::to_string(down));
  EXPECT_LE(down, 9000);
  EXPECT_GT(busy, down) << "deletions were still started after the service came back";
}

}  // namespace
}  // namespace sweepmark
