// The run log: its lines for a whole run on the fake platform, what it never changes, its chunks
// and its roll-over.

#include "app/run_log.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_code.h"
#include "clean/deletion_pool.h"
#include "fake_platform.h"

namespace sweepmark {
namespace {

using std::chrono::milliseconds;
using testing::entry;
using testing::FakePlatform;
using testing::Launch;
using testing::wide_entry;

constexpr const char* k_ini = ".\\Sweepmark.ini";
constexpr const char* k_log = "sweepmark.log";

/// A run with a bit of everything: service control, deletions, a link, a skipped name, a path too
/// long, and a deletion that cannot be launched. Each launch takes 10 ms of the fake clock.
void arrange_busy_run(FakePlatform& platform, const std::string& log_line) {
  platform.set_file(k_ini,
                    "[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=Y\r\n" + log_line + "\r\n");
  platform.folders["d:\\pub"] = {entry("."),      entry(".."),
                                 entry("ASSETS"), entry("old"),
                                 entry("bad."),   entry("too long"),
                                 entry("locked"), entry("link", k_attrib_directory, "", true)};
  platform.out_of_reach = {"too long"};
  platform.launch_fails = [](const Launch& l) { return l.name == "locked"; };
  platform.launch_cost = milliseconds(10);
}

// The busy run must end with exit code 24, and the whole log is compared byte for byte, time
// stamps included. Each stamp moves on only by the 10 ms that each launch costs, or by the waits.
TEST(RunLog, TellsWhatARunDidLineByLine) {
  FakePlatform platform;
  arrange_busy_run(platform, "LogFile=sweepmark.log");
  // 24 is 8 plus 16. The 8 comes from "locked", whose deletion cannot be launched. The 16 comes
  // from subfolders left alone or still there.
  EXPECT_EQ(main_code(platform), 24);
  // Tracing the stamps: the stop command starts at 0.000 and is stamped 0.010 once its 10 ms
  // launch cost is spent. "link" follows at 0.020, the two tries for "locked" at 0.030 and 0.040,
  // and "old" at 0.050. The wait then runs 5.950 s to 6.000, six seconds after the stop began. The
  // start command is stamped 6.010 after its own 10 ms.
  EXPECT_EQ(
      platform.appended(k_log),
      "2026-12-11 03:00:00.000 run started: Sweepmark 1.0.0, process 4321, in C:\\Sweepmark\r\n"
      "2026-12-11 03:00:00.000 public folder: d:\\pub (resolved: \\\\?\\d:\\pub)\r\n"
      "2026-12-11 03:00:00.010 launched: sc stop \"Clarion Application Broker\"\r\n"
      "2026-12-11 03:00:00.010 skipped (its path is too long): \"too long\"\r\n"
      "2026-12-11 03:00:00.010 skipped (its name): \"bad.\"\r\n"
      "2026-12-11 03:00:00.020 launched deletion: \"link\" (a link: removed as a link)\r\n"
      "2026-12-11 03:00:00.030 could not launch deletion: \"locked\": The system cannot find the "
      "file specified (2); tries once more\r\n"
      "2026-12-11 03:00:00.030 ended: sc stop \"Clarion Application Broker\" (exit code 0)\r\n"
      "2026-12-11 03:00:00.040 could not launch deletion: \"locked\": The system cannot find the "
      "file specified (2)\r\n"
      "2026-12-11 03:00:00.050 launched deletion: \"old\"\r\n"
      "2026-12-11 03:00:00.050 waiting 5.950 s, and for the service to report that it stopped, "
      "before the start command\r\n"
      "2026-12-11 03:00:00.250 service state: STOPPED\r\n"
      "2026-12-11 03:00:06.010 launched: sc start \"Clarion Application Broker\"\r\n"
      "2026-12-11 03:00:06.010 ended: sc start \"Clarion Application Broker\" (exit code 0)\r\n"
      "2026-12-11 03:00:06.250 service state: RUNNING\r\n"
      "2026-12-11 03:00:06.250 service runs: RUNNING\r\n"
      "2026-12-11 03:00:06.250 run ended: exit code 24 = 8 (a command could not be "
      "launched) + 16 (a subfolder was left alone or is still there)\r\n");
  // What the run did before the wait is in the file before the wait starts, so a run ended
  // during the wait (the task stopped, the machine shut down) leaves its lines behind. The rest
  // comes in a few writes, never a line at a time.
  const auto at = [&](const std::string& call) {
    // The index of the first matching call. A call that never happened gives calls.size(), so a
    // missing append makes the comparison below fail rather than pass.
    return std::find(platform.calls.begin(), platform.calls.end(), call) - platform.calls.begin();
  };
  EXPECT_LT(at("append SWEEPMARK.LOG"), at("sleep"));
  // The calls are recorded with the log name in upper case, so "append SWEEPMARK.LOG" counts every
  // write to sweepmark.log.
  EXPECT_LE(std::count(platform.calls.begin(), platform.calls.end(), "append SWEEPMARK.LOG"), 3);
}

TEST(RunLog, TellsWhatTheDeletionsWaitedForAndWhatDiedOrHung) {
  using std::chrono::seconds;
  // One row per scenario. Every row starts from the same settings and listing, then changes the
  // platform through arrange.
  struct Case {
    const char* what;
    int subfolders;
    std::function<void(FakePlatform&)> arrange;
    std::vector<std::string> lines;  // each must be in the log, time stamps aside
    int code;
  };
  // Names run s100, s101 and so on. Name(many - 1) is the last subfolder of the "many" rows.
  const auto name = [](int i) { return "s" + std::to_string(100 + i); };
  // The lines below name s111 as name(many - 1), which fits k_deletions_at_once being 8: 8 + 4 =
  // 12 subfolders, the last being index 11. For "more", 8 * 2 + 4 = 20 gives s119.
  const int many = static_cast<int>(k_deletions_at_once) + 4;
  const int more = static_cast<int>(k_deletions_at_once) * 2 + 4;
  const std::vector<Case> cases = {
      {"died once, started again",
       many,
       [&](FakePlatform& p) { p.dies_at_start.insert(name(many - 1)); },
       {"deletion died as it started, for lack of resources: \"s111\"; launched once more",
        "launched deletion again (it died as it started): \"s111\"",
        "run ended: exit code 0 (the run did its work)"},
       0},
      {"died at both starts",
       more,
       [&](FakePlatform& p) {
         // The same name is entered twice, so the deletion dies at its first start and again when
         // it is launched once more. That second death costs the 8 in the exit code.
         p.dies_at_start.insert({name(more - 1), name(more - 1)});
       },
       {"launched deletion again (it died as it started): \"s119\"",
        "deletion died as it started, for lack of resources: \"s119\"; not launched again",
        "run ended: exit code 8 = 8 (a command could not be launched)"},
       8},
      {"the system lacks resources while ours run",
       many,
       [](FakePlatform& p) { p.process_limit = 3; },
       {"could not launch deletion yet (the system lacks resources), waits for one of ours to end: "
        "\"s108\"",
        "launched deletion: \"s108\""},
       0},
      {"the system lacks resources and none of ours runs",
       2,
       [](FakePlatform& p) { p.process_limit = 0; },
       {"could not launch (the system lacks resources): sc stop \"Clarion Application Broker\": "
        "The paging file is too small (1455)",
        "could not launch deletion: \"s101\": The paging file is too small (1455)",
        "could not launch deletion: \"s100\": The paging file is too small (1455)"},
       8},
      {"the first ones hang: the oldest no longer counts after two minutes, and is given up",
       static_cast<int>(k_deletions_at_once) + 1,
       [&](FakePlatform& p) {
         // Every deletion hangs except s100, which ends after a second. With k_deletions_at_once +
         // 1 subfolders, s108 is the one that waits for a free slot.
         p.deletion_time = testing::k_never;
         p.deletion_times[name(0)] = seconds(1);
       },
       {"moved aside: \"s100\" (into Sweepmark-deleting-1, deleted after the start)",
        "launched: sc start \"Clarion Application Broker\"",
        std::string("deletion still running: \"s108\" (running for 120 s): no longer counted ") +
            "against the deletions at once",
        "launched deletion: \"s100\"",
        "gave up launching deletions: no process of this run ended within 120 s",
        "gave up waiting for deletion: \"s108\" (it runs on)"},
       16},
      {"all hang",
       static_cast<int>(k_deletions_at_once) * 3,
       [](FakePlatform& p) { p.deletion_time = testing::k_never; },
       {"launched: sc start \"Clarion Application Broker\"",
        "gave up launching deletions: no process of this run ended within 120 s",
        "could not launch deletion: \"s100\"",
        "gave up waiting for deletion: \"s123\" (it runs on)"},
       8 + 16},
      {"still there after its deletion, and after the second",
       2,
       [](FakePlatform& p) {
         // The name is entered twice, so s101 is still there after its first deletion and after
         // the one launched once more. The run ends with 16.
         p.stays.insert({"s101", "s101"});
       },
       {"still there after its deletion: \"s101\"; deleted once more",
        "launched deletion once more (it was still there): \"s101\"",
        "still there after its deletion: \"s101\"; it stays"},
       16},
  };
  // Each case gets a fresh platform, so nothing one case arranges leaks into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.set_file(k_ini, "[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=Y\r\nLogFile=x.log\r\n");
    FolderEntries& listing = platform.folders["d:\\pub"];
    for (int i = 0; i < c.subfolders; ++i) {
      listing.push_back(entry(name(i)));
    }
    // The default of one second per deletion is set before arrange, so a case can override it,
    // either for all deletions or for one name.
    platform.deletion_time = seconds(1);
    c.arrange(platform);
    EXPECT_EQ(main_code(platform), c.code);
    const std::string log = platform.appended("x.log");
    for (const std::string& line : c.lines) {
      // The leading space and the trailing line end make each expected text match a whole line
      // after its time stamp, not a piece of a longer one.
      EXPECT_NE(log.find(" " + line + "\r\n"), std::string::npos) << line << "\n" << log;
    }
  }
}

TEST(RunLog, WhileTheRunWaitsForItsDeletionsItWritesAtMostOnceASecond) {
  FakePlatform platform;
  platform.set_file(k_ini, "[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=N\r\nLogFile=x.log\r\n");
  // 12 subfolders at 8 at once: the first eight end at ten seconds, the last four at twenty.
  const int subfolders = static_cast<int>(k_deletions_at_once) + 4;
  for (int i = 0; i < subfolders; ++i) {
    platform.folders["d:\\pub"].push_back(entry("s" + std::to_string(i)));
  }
  platform.deletion_time = std::chrono::seconds(10);
  EXPECT_EQ(main_code(platform), 0);
  std::vector<std::string> order;
  for (const std::string& call : platform.calls) {
    // Only waits and log writes are kept, so launches and clock reads in between do not disturb
    // the expected order.
    if (call == "wait" || call == "append X.LOG") {
      order.push_back(call);
    }
  }
  // The first wait comes before a second has passed: nothing is written. The first eight end at
  // ten seconds: the wait after the first end writes the lines gathered so far, and the waits
  // right after it write nothing; so at twenty seconds, when the last four end; the end writes
  // the rest.
  std::vector<std::string> expected = {"wait", "append X.LOG"};
  expected.insert(expected.end(), 8, "wait");
  expected.emplace_back("append X.LOG");
  expected.insert(expected.end(), 3, "wait");
  expected.emplace_back("append X.LOG");
  EXPECT_EQ(order, expected);
  // The last write still carries the run's final line.
  EXPECT_TRUE(platform.appended("x.log").ends_with("exit code 0 (the run did its work)\r\n"));
}

TEST(RunLog, SaysWhyAPathCannotBeQuoted) {
  FakePlatform platform;
  // A tab in the public folder's path: no command interpreter line can carry it.
  platform.set_file(k_ini, "[Q9Actions]\r\nPublicPath=d:\\p\tub\r\nRestart=N\r\nLogFile=x.log\r\n");
  platform.folders["d:\\p\tub"] = {entry("old")};
  // 16, because "old" is skipped and so stays.
  EXPECT_EQ(main_code(platform), 16);
  const std::string log = platform.appended("x.log");
  // The tab is written as \x09 in both the given and the resolved path, so the log line itself
  // never holds a raw tab.
  EXPECT_NE(log.find(" public folder: d:\\p\\x09ub (resolved: \\\\?\\d:\\p\\x09ub)\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" skipped (its path cannot be quoted): \"old\"\r\n"), std::string::npos)
      << log;
}

TEST(RunLog, SaysWhyALinkWasLeftInPlace) {
  FakePlatform platform;
  // POSIX name rules, so the public folder is /pub and links are judged as on Linux.
  platform.rules = NameRules::posix;
  platform.set_file(k_ini, "[Q9Actions]\r\nPublicPath=/pub\r\nRestart=N\r\nLogFile=x.log\r\n");
  FolderEntry silent = entry("to share", 0, "", true);
  // The link's target never answers. The run must skip it rather than wait, and still delete
  // "old".
  silent.UNANSWERED = true;
  platform.folders["/pub"] = {silent, entry("old")};
  // 16 comes from the link left alone, even though "old" is launched.
  EXPECT_EQ(main_code(platform), 16);
  const std::string log = platform.appended("x.log");
  EXPECT_NE(log.find(" skipped (a link whose target did not answer): \"to share\"\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" launched deletion: \"old\"\r\n"), std::string::npos) << log;
}

// Every failure line says why, in the system's words and with its number.
TEST(RunLog, FailureLinesCarryTheSystemsReason) {
  struct Case {
    const char* what;
    std::string settings;
    std::function<void(FakePlatform&)> arrange;
    std::string line;
  };
  const std::string clean = "[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=Y\r\nLogFile=x.log\r\n";
  const std::vector<Case> cases = {
      {"a settings write", "[Q9Actions]\r\nPublicPath=d:\\pub\r\nLogFile=x.log\r\n",
       [](FakePlatform& p) { p.fail_writes = true; },
       "could not write the settings file (Restart=Y): Access is denied (5)"},
      {"the bookkeeping write", clean, [](FakePlatform& p) { p.fail_writes = true; },
       "could not write the settings file (Sectors=0): Access is denied (5)"},
      {"a folder that cannot be listed", clean, [](FakePlatform& p) { p.folders.clear(); },
       "could not list the public folder: The system cannot find the path specified (3)"},
      {"a service command", clean,
       [](FakePlatform& p) {
         // Only service commands fail to launch; deletions still launch.
         p.launch_fails = [](const Launch& l) { return l.kind == Launch::Kind::command; };
       },
       "could not launch: sc stop \"Clarion Application Broker\": The system cannot find the "
       "file specified (2)"},
      {"a deletion", clean,
       [](FakePlatform& p) {
         // Only deletions fail, so the line for the one subfolder "x" carries error 2.
         p.launch_fails = [](const Launch& l) { return l.kind == Launch::Kind::deletion; };
       },
       "could not launch deletion: \"x\": The system cannot find the file specified (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.set_file(k_ini, c.settings);
    // Every case lists the single subfolder "x", which the deletion case names in its line.
    platform.folders["d:\\pub"] = {entry("x")};
    c.arrange(platform);
    // The exit code is not checked here; only the failure line is.
    main_code(platform);
    const std::string log = platform.appended("x.log");
    EXPECT_NE(log.find(" " + c.line + "\r\n"), std::string::npos) << log;
  }
}

TEST(RunLog, TellsWhyARunEndedEarly) {
  struct Case {
    const char* what;
    std::string settings;
    std::vector<std::string> present;
    std::vector<std::string> lines;  // after "run started"
  };
  const std::vector<Case> cases = {
      {"nothing found",
       "[Q9Actions]\r\nLogFile=x.log\r\n",
       {},
       {"no public folder is known: PublicPath is blank and none of the candidate folders exists "
        "(the settings file read is .\\Sweepmark.ini in C:\\Sweepmark)",
        "run ended: exit code 32 = 32 (no public folder is known)"}},
      {"found and recorded",
       "[Q9Actions]\r\nLogFile=x.log\r\n",
       {"d:\\AppBroker\\public\\"},
       {"PublicPath was blank; found and recorded: d:\\AppBroker\\public (the next run cleans it)",
        "run ended: exit code 0 (the run did its work)"}},
      {"a root",
       "[Q9Actions]\r\nPublicPath=c:\\\r\nLogFile=x.log\r\n",
       {},
       {"public folder refused: c:\\ (it is the root of a drive, share or file system)",
        "run ended: exit code 4 = 4 (PublicPath or the settings file was refused)"}},
      {"too long",
       "[Q9Actions]\r\nPublicPath=d:\\" + std::string(300, 'p') + "\r\nLogFile=x.log\r\n",
       {},
       {"public folder refused: d:\\" + std::string(252, 'p') +
            " (PublicPath is longer than 255 characters)",
        "run ended: exit code 4 = 4 (PublicPath or the settings file was refused)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.set_file(k_ini, c.settings);
    platform.present_paths.insert(c.present.begin(), c.present.end());
    main_code(platform);
    // No case launches anything, so every line keeps the stamp of the run's start.
    std::string expected =
        "2026-12-11 03:00:00.000 run started: Sweepmark 1.0.0, process 4321, in C:\\Sweepmark\r\n";
    for (const std::string& line : c.lines) {
      expected += "2026-12-11 03:00:00.000 " + line + "\r\n";
    }
    EXPECT_EQ(platform.appended("x.log"), expected);
  }
}

TEST(RunLog, BlankOrMissingKeyOpensNothingAndReadsNoClock) {
  // No key at all, an empty value, blanks only, and a lower-case key with blanks around the equals
  // sign. Each must count as no log.
  for (const char* line : {"", "LogFile=", "LogFile=   ", "logfile = "}) {
    SCOPED_TRACE(line);
    FakePlatform platform;
    arrange_busy_run(platform, line);
    platform.wall_start.year = -1;  // Any reading of the wall clock would show in a line.
    EXPECT_EQ(main_code(platform), 24);
    // No log file was created or added to.
    EXPECT_TRUE(platform.append_files.empty());
    EXPECT_EQ(std::count_if(platform.calls.begin(), platform.calls.end(),
                            [](const std::string& c) {
                              // No opening, writing or setting aside of a log, and no note for a
                              // later run.
                              return c.starts_with("open-append") || c.starts_with("append") ||
                                     c.starts_with("set-aside") || c.ends_with("-notes");
                            }),
              0);
  }
}

TEST(RunLog, ALogThatCannotBeKeptChangesNothingAboutTheRunAndTheNextLogSaysWhy) {
  struct Case {
    const char* what;
    const char* log_line;
    std::function<void(FakePlatform&)> arrange;
    const char* why;  // what the next log says; nullptr where the log was kept
  };
  // The first case has no log. Its launches become the reference that every other case must match.
  const std::vector<Case> cases = {
      {"no log", "", [](FakePlatform&) {}, nullptr},
      {"a log", "LogFile=run.log", [](FakePlatform&) {}, nullptr},
      {"no regular file", "LogFile=run.log",
       [](FakePlatform& p) { p.log_refusals["RUN.LOG"] = LogRefusal::not_a_file; },
       "it is no regular file on a disk (a FIFO, a device, a folder)"},
      {"a link", "LogFile=run.log",
       [](FakePlatform& p) { p.log_refusals["RUN.LOG"] = LogRefusal::link; },
       "it is a link, or a link on its way lies in a folder that another user can write"},
      {"a folder others can write", "LogFile=run.log",
       [](FakePlatform& p) { p.log_refusals["RUN.LOG"] = LogRefusal::open_folder; },
       "a user other than the runner can write its folder, or a folder on its way"},
      {"inside the public folder", "LogFile=run.log",
       [](FakePlatform& p) { p.inside_public_folder.insert("RUN.LOG"); },
       "it lies inside the public folder"},
      {"writes fail", "LogFile=run.log", [](FakePlatform& p) { p.fail_appends = true; },
       "it could not be opened or written (no such folder, no access, or a full disk)"},
      {"full, and cannot be set aside", "LogFile=run.log",
       [](FakePlatform& p) {
         // A log already at the limit has to be set aside before this run can write, and setting
         // aside is made to fail.
         p.append_files["RUN.LOG"] = std::string(k_log_limit, 'x');
         p.fail_set_aside = true;
       },
       "it reached its size limit and could not be set aside"},
      {"the settings file itself", "LogFile=.\\SWEEPMARK.INI", [](FakePlatform&) {},
       "it is the settings file"},
  };
  // Filled from the first case. Every later case must launch the same commands at the same fake
  // times, so a refused log delays or changes nothing.
  std::vector<std::string> reference_launches;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    arrange_busy_run(platform, c.log_line);
    c.arrange(platform);
    const std::string settings_before = platform.file(k_ini);
    EXPECT_EQ(main_code(platform), 24);
    std::vector<std::string> launches;
    for (const Launch& launch : platform.launches) {
      // The launch text and its time in milliseconds, so a change in timing shows as a difference.
      launches.push_back(launch.text + " at " + std::to_string(launch.at.count()));
    }
    const std::string settings = platform.file(k_ini);
    // Whatever else happens, the settings file only gains the bookkeeping section at its end. What
    // was there before stays byte for byte.
    EXPECT_EQ(settings.substr(settings_before.size()), "[__Dont_Touch_Me__]\r\nSectors=0\r\n");
    if (reference_launches.empty()) {
      reference_launches = launches;
    }
    EXPECT_EQ(launches, reference_launches);
    if (c.why == nullptr) {
      EXPECT_EQ(platform.notes, "");
      continue;
    }
    // Drops the eight characters "LogFile=", so "LogFile=run.log" gives "run.log", the path as the
    // note names it.
    const std::string log_path = std::string(c.log_line).substr(8);
    const std::string note = "the log of the run started 2026-12-11 03:00:00.000 was not kept in " +
                             log_path + ": " + c.why;
    // The note is kept for a later run, one note per line.
    EXPECT_EQ(platform.notes, note + "\n");
    if (std::string_view(c.what) == "inside the public folder") {
      EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "open-append run.log"), 0)
          << "refused before the deletions, whatever they do to the folder";
    }

    // The next run whose log can be written says why, once.
    platform.log_refusals.clear();
    platform.inside_public_folder.clear();
    platform.fail_appends = false;
    platform.fail_set_aside = false;
    // A new log name, so this run's own lines are read apart from any earlier file.
    platform.set_file(k_ini, "[Q9Actions]\r\nPublicPath=d:\\pub\r\nLogFile=next.log\r\n");
    main_code(platform);
    const std::string next = platform.appended("next.log");
    // The offset just past the first line, the run-started line.
    const std::size_t second = next.find("\r\n") + 2;
    EXPECT_TRUE(next.substr(0, second).ends_with(
        " run started: Sweepmark 1.0.0, process 4321, in C:\\Sweepmark\r\n"))
        << next;
    // 24 skips the time stamp and the space after it: 10 for the date, 1 for a space, 12 for the
    // time, 1 for a space. The note must be the second line, with its original stamp inside.
    EXPECT_EQ(next.substr(second + 24, note.size() + 2), note + "\r\n") << next;
    // Once logged, the note is gone, so it is told only once.
    EXPECT_EQ(platform.notes, "");
  }
}

TEST(RunLog, ALogRefusedRunAfterRunLeavesItsNewestNotes) {
  FakePlatform platform;
  arrange_busy_run(platform, "LogFile=run.log");
  platform.log_refusals["RUN.LOG"] = LogRefusal::link;
  // Three runs more than the notes may hold. Each is refused and leaves a note.
  for (std::size_t run = 0; run < k_most_notes + 3; ++run) {
    main_code(platform);
  }
  const auto lines = std::count(platform.notes.begin(), platform.notes.end(), '\n');
  // Only k_most_notes lines remain; the oldest are dropped.
  EXPECT_EQ(lines, static_cast<long>(k_most_notes));
  EXPECT_TRUE(platform.append_files.empty());
}

TEST(RunLog, SaysWhichLinksStuckExaminersOfEarlierRunsHoldOn) {
  FakePlatform platform;
  platform.rules = NameRules::posix;
  platform.set_file(k_ini, "[Q9Actions]\r\nPublicPath=/pub\r\nRestart=N\r\nLogFile=x.log\r\n");
  platform.folders["/pub"] = {entry("old")};
  // Two examiners are stuck on the listed names. The line shows "$" written as \x24, as the
  // public-folder line writes a tab.
  platform.stuck = {2, {"into", "$(x)"}, false};
  EXPECT_EQ(main_code(platform), 0);
  EXPECT_NE(platform.appended("x.log").find(
                " link examiners of earlier runs still stuck: 2; not examined again, as one of "
                "them is stuck on it: \"into\" \"\\x24(x)\"\r\n"),
            std::string::npos)
      << platform.appended("x.log");
  // The last field set, with three stuck: no new examiner is started and no link is examined.
  platform.stuck = {3, {}, true};
  // Same platform, so the log file grows. The find below looks anywhere in it.
  main_code(platform);
  EXPECT_NE(platform.appended("x.log").find(" link examiners of earlier runs still stuck: 3; no "
                                            "new one was started, and no link was examined\r\n"),
            std::string::npos);
}

TEST(RunLog, TheSettingsFileIsNeverWrittenOrSetAside) {
  FakePlatform platform;
  arrange_busy_run(platform, "LogFile=sweepmark.INI");
  // A file at the limit would be set aside if it were a log. As the settings file, it must be
  // neither set aside nor written.
  platform.append_files["SWEEPMARK.INI"] = std::string(k_log_limit, 'x');
  main_code(platform);
  // Still one file, and no ".1" beside it.
  EXPECT_EQ(platform.append_files.size(), 1u);
  EXPECT_EQ(platform.append_files["SWEEPMARK.INI"].size(), k_log_limit);
  EXPECT_TRUE(std::none_of(platform.calls.begin(), platform.calls.end(), [](const std::string& c) {
    return c.starts_with("set-aside") || c.starts_with("open-append");
  }));
}

TEST(RunLog, AFullLogIsSetAsideBeforeItPassesTheLimit) {
  struct Case {
    const char* what;
    std::size_t before;  // bytes already in the log
    bool rolled;
  };
  // The busy run writes more than 100 bytes and less than 4096. So the log is set aside when 100
  // bytes are left, or when it is already past the limit, but not when 4096 are left.
  const std::vector<Case> cases = {
      {"empty", 0, false},
      {"room left", k_log_limit - 4096, false},
      {"no room left", k_log_limit - 100, true},
      {"already past the limit", k_log_limit + 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    arrange_busy_run(platform, "LogFile=sweepmark.log");
    const std::string old(c.before, 'o');
    // In the empty case no log file exists before the run.
    if (c.before > 0) {
      platform.append_files["SWEEPMARK.LOG"] = old;
    }
    // When the log is set aside, this older file is replaced by the full log. Otherwise it stays
    // as it is.
    platform.append_files["SWEEPMARK.LOG.1"] = "an older log";
    main_code(platform);
    const std::string log = platform.appended(k_log);
    EXPECT_TRUE(log.ends_with("(a subfolder was left alone or is still there)\r\n"));
    // In every case the log after the run stays within the limit.
    EXPECT_LE(log.size(), k_log_limit);
    if (c.rolled) {
      EXPECT_EQ(platform.appended("sweepmark.log.1"), old);
      EXPECT_TRUE(
          log.starts_with("2026-12-11 03:00:00.000 run started: Sweepmark 1.0.0, process 4321, in "
                          "C:\\Sweepmark\r\n"));
    } else {
      EXPECT_EQ(platform.appended("sweepmark.log.1"), "an older log");
      EXPECT_TRUE(log.starts_with(old + "2026-12-11 03:00:00.000 run started: Sweepmark 1.0.0, "
                                        "process 4321, in C:\\Sweepmark\r\n"));
    }
  }
}

TEST(RunLog, AHugeRunWritesInChunksAndStaysBounded) {
  FakePlatform platform;
  platform.set_file(k_ini, "[Q9Actions]\r\nPublicPath=d:\\pub\r\nRestart=N\r\nLogFile=big.log\r\n");
  FolderEntries& listing = platform.folders["d:\\pub"];
  // Enough subfolders that the run writes more than one log file holds. The earlier part is set
  // aside as big.log.1.
  constexpr int k_subfolders = 30'000;
  for (int i = 0; i < k_subfolders; ++i) {
    listing.push_back(entry("subfolder-" + std::to_string(i)));
  }
  EXPECT_EQ(main_code(platform), 0);
  const std::string log = platform.appended("big.log");
  const std::string older = platform.appended("big.log.1");
  EXPECT_LE(log.size(), k_log_limit);
  EXPECT_LE(older.size(), k_log_limit);
  // Both files stay within the limit, yet together they hold more than one limit's worth.
  EXPECT_GT(log.size() + older.size(), k_log_limit) << "the run wrote more than one file holds";
  EXPECT_TRUE(log.ends_with(" run ended: exit code 0 (the run did its work)\r\n"));
  EXPECT_NE(log.find("launched deletion: \"subfolder-0\"\r\n"), std::string::npos);
  const auto appends = std::count(platform.calls.begin(), platform.calls.end(), "append BIG.LOG");
  const auto lines =
      std::count(log.begin(), log.end(), '\n') + std::count(older.begin(), older.end(), '\n');
  // Writes are counted against whole chunks of the written bytes, plus two for the partial ones,
  // so the run cannot have written line by line.
  EXPECT_LE(appends, static_cast<long>((log.size() + older.size()) / k_log_chunk + 2))
      << "written in chunks, not line by line";
  // More lines than appends, by far.
  EXPECT_GT(lines, 10'000);
}

}  // namespace
}  // namespace sweepmark
