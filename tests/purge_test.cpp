// What the purge selects and what it asks the opened public folder to remove.

#include "clean/purge.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "listing_folder.h"
#include "winrules/name_rules.h"

namespace sweepmark {
namespace {

using testing::entry;
using testing::ListingFolder;
using testing::wide_entry;

constexpr std::uint8_t k_dir = k_attrib_directory;

TEST(Purge, JudgesEveryKindOfEntry) {
  struct Case {
    FolderEntry entry;
    Verdict windows;
    Verdict posix;
  };
  const std::vector<Case> cases = {
      {entry("ASSETS"), Verdict::keep, Verdict::keep},
      {entry("assets"), Verdict::keep, Verdict::keep},
      {entry("Assets"), Verdict::keep, Verdict::keep},
      // A long name whose alias is not ASSETS, and the other way round.
      {entry("Assets Archive", k_dir, "ASSETS~1"), Verdict::remove, Verdict::remove},
      {entry("assets", k_dir, "ASSETS~2"), Verdict::keep, Verdict::keep},
      {entry("Old assets", k_dir, "ASSETS"), Verdict::keep, Verdict::keep},
      {entry("ASSETS-old"), Verdict::remove, Verdict::remove},
      {entry("."), Verdict::keep, Verdict::keep},
      {entry(".."), Verdict::keep, Verdict::keep},
      {entry("..", k_dir, "DOTDOT"), Verdict::keep, Verdict::keep},
      {entry("cache"), Verdict::remove, Verdict::remove},
      {entry("hidden", k_dir | k_attrib_hidden), Verdict::remove, Verdict::remove},
      {entry("system", k_dir | k_attrib_system | k_attrib_hidden), Verdict::remove,
       Verdict::remove},
      {entry("readonly", k_dir | k_attrib_read_only), Verdict::remove, Verdict::remove},
      {entry("file.txt", k_attrib_archive), Verdict::keep, Verdict::keep},
      {entry("plain", 0), Verdict::keep, Verdict::keep},
      {entry("link", k_dir, "", true), Verdict::remove, Verdict::remove},
      // Windows strips trailing dots and blanks: "ASSETS." and "ASSETS " address ASSETS.
      {entry("ASSETS."), Verdict::unsafe, Verdict::remove},
      {entry("x."), Verdict::unsafe, Verdict::remove},
      {entry("ASSETS "), Verdict::keep, Verdict::keep},
      {entry("x "), Verdict::unsafe, Verdict::remove},
      // What a lossy ANSI conversion leaves behind.
      {entry("caf?"), Verdict::unsafe, Verdict::remove},
      {entry("a*b"), Verdict::unsafe, Verdict::remove},
      {entry("a\"b"), Verdict::unsafe, Verdict::remove},
      {entry("a:b"), Verdict::unsafe, Verdict::remove},
      {entry("a\\b"), Verdict::unsafe, Verdict::remove},
      {entry("a|b<c>"), Verdict::unsafe, Verdict::remove},
      {entry("tab\there"), Verdict::unsafe, Verdict::remove},
      {entry("CON"), Verdict::unsafe, Verdict::remove},
      {entry("lpt1.log"), Verdict::unsafe, Verdict::remove},
      {entry("COM\xb9"), Verdict::unsafe, Verdict::remove},
      {entry("lpt\xb3.log"), Verdict::unsafe, Verdict::remove},
      {entry("COM0"), Verdict::unsafe, Verdict::remove},
      {entry("COMA"), Verdict::remove, Verdict::remove},
      {entry("CONSOLE"), Verdict::remove, Verdict::remove},
      // Characters the command interpreter treats specially are quoted, not refused.
      {entry("a b & rd ASSETS"), Verdict::remove, Verdict::remove},
      {entry("%PATH%!x!^(1),;="), Verdict::remove, Verdict::remove},
      {entry("-rf"), Verdict::remove, Verdict::remove},
      {entry("$(touch x)`y`"), Verdict::remove, Verdict::remove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.entry.NAME + "' / '" + std::string(c.entry.SHORTNAME.clipped()) + "'");
    EXPECT_EQ(judge(c.entry, NameRules::windows, k_code_page_western), c.windows);
    EXPECT_EQ(judge(c.entry, NameRules::posix, k_code_page_western), c.posix);
  }
}

// Names in code page 932 whose trail bytes read as '\' and '|' byte by byte: ソフト, 表示, ポート.
const std::string k_software_932 = "\x83\x5C\x83\x74\x83\x67";
const std::string k_display_932 = "\x95\x5C\x8E\xA6";
const std::string k_port_932 = "\x83\x7C\x81\x5B\x83\x67";
// Full-width ＡＳＳＥＴＳ in 932 and in UTF-8; full-width ．． and ｏｎｅ in UTF-8.
const std::string k_full_assets_932 = "\x82\x60\x82\x72\x82\x72\x82\x64\x82\x73\x82\x72";
const std::string k_full_assets =
    "\xEF\xBC\xA1\xEF\xBC\xB3\xEF\xBC\xB3\xEF\xBC\xA5\xEF\xBC\xB4\xEF\xBC\xB3";
const std::string k_full_dots = "\xEF\xBC\x8E\xEF\xBC\x8E";
const std::string k_full_one = "\xEF\xBD\x8F\xEF\xBD\x8E\xEF\xBD\x85";

TEST(Purge, JudgesNamesByTheCodePageOfTheListing) {
  struct Case {
    FolderEntry entry;
    Verdict in_932;
    Verdict in_1252;
  };
  const std::vector<Case> cases = {
      {entry(k_software_932), Verdict::remove, Verdict::unsafe},
      {entry(k_display_932), Verdict::remove, Verdict::unsafe},
      {entry(k_port_932), Verdict::remove, Verdict::unsafe},
      {entry(k_full_assets_932), Verdict::remove, Verdict::remove},
      {entry("ASSETS"), Verdict::keep, Verdict::keep},
      {entry("caf\xE9"), Verdict::unsafe, Verdict::remove},
      // A name the code page cannot carry: its exact long name decides, never its alias.
      {wide_entry(k_full_assets, "ASSETS"), Verdict::remove, Verdict::remove},
      {wide_entry(k_full_dots, ".."), Verdict::remove, Verdict::remove},
      {wide_entry(k_full_one, "ONE~1"), Verdict::remove, Verdict::remove},
      {wide_entry("\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", "0A0F~1"), Verdict::remove,
       Verdict::remove},
      {wide_entry("assets", "X"), Verdict::keep, Verdict::keep},
      {wide_entry("..", "X"), Verdict::keep, Verdict::keep},
      {wide_entry("\xE3\x82\xBD.", "X"), Verdict::unsafe, Verdict::unsafe},
      {wide_entry("COM\xC2\xB9", "X"), Verdict::unsafe, Verdict::unsafe},
      {wide_entry("\xC3", "X"), Verdict::unsafe, Verdict::unsafe},
      {wide_entry("", "X", NameForm::none), Verdict::unsafe, Verdict::unsafe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.entry.NAME));
    EXPECT_EQ(judge(c.entry, NameRules::windows, k_code_page_japanese), c.in_932);
    EXPECT_EQ(judge(c.entry, NameRules::windows, k_code_page_western), c.in_1252);
  }
  FolderEntry wide_file = wide_entry(k_full_one, "ONE~1");
  wide_file.ATTRIB = k_attrib_archive;
  EXPECT_EQ(judge(wide_file, NameRules::windows, k_code_page_western), Verdict::keep);
}

TEST(Purge, PosixNamesAreExact) {
  // As a POSIX listing gives them: a name is its own short name only where it is a valid 8.3
  // name, so no longer name can be clipped or cut into ASSETS, "." or "..".
  struct Case {
    const char* name;
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      {"ASSETS", Verdict::keep},    {"assets", Verdict::keep}, {"aSsEtS", Verdict::keep},
      {".", Verdict::keep},         {"..", Verdict::keep},     {"ASSETS ", Verdict::remove},
      {". ", Verdict::remove},      {".. ", Verdict::remove},  {"ASSETS       x", Verdict::remove},
      {"ASSETS.", Verdict::remove}, {"...", Verdict::remove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.name + "'");
    FolderEntry e = entry(c.name);
    if (!is_short_name(c.name) && !is_dot_name(c.name)) {
      e.SHORTNAME = std::string_view();
    }
    EXPECT_EQ(judge(e, NameRules::posix, k_code_page_western), c.verdict);
  }
}

// A purge of one opened folder: the fake records every deletion asked of it, with its exact name,
// whether it goes as a link, and the form the name is in.
using Deleted = ListingFolder::Launched;

/// The purge of `folder`: what it selects is asked of the folder, in order, as a run would ask it.
Failures run_purge(ListingFolder& folder, std::string_view path, FolderEntries& list) {
  std::vector<Deletion> doomed;
  const Failures report = purge(folder, path, list, doomed);
  for (const Deletion& deletion : doomed) {
    folder.remove(deletion);
  }
  return report;
}

Deleted ansi(std::string name) {
  return {std::move(name), false, NameForm::ansi};
}
Deleted utf8(std::string name) {
  return {std::move(name), false, NameForm::utf8};
}

TEST(PurgeRun, DeletesSubfoldersLastListedFirstAndSparesTheRest) {
  ListingFolder folder({entry("."), entry(".."), entry("one"), entry("assets"), entry("f", 0x20),
                        entry("two"), entry(".hidden", k_dir | k_attrib_hidden)},
                       NameRules::windows);
  FolderEntries list;
  const Failures report = run_purge(folder, "d:\\pub", list);
  EXPECT_EQ(folder.deletions, (std::vector<Deleted>{ansi(".hidden"), ansi("two"), ansi("one")}));
  EXPECT_TRUE(report.none());
  EXPECT_EQ(list.size(), 7u) << "the listing is kept in FolderList";
}

TEST(PurgeRun, OnlyAssetsAndFilesMeansNothingToDo) {
  ListingFolder folder({entry("."), entry(".."), entry("ASSETS"), entry("a.txt", 0x20)},
                       NameRules::windows);
  FolderEntries list;
  const Failures report = run_purge(folder, "d:\\pub", list);
  EXPECT_TRUE(folder.deletions.empty());
  EXPECT_FALSE(report.noted(Failure::folder_not_listed));
}

TEST(PurgeRun, MissingFolderIsReportedAndDeletesNothing) {
  ListingFolder folder({entry("x")}, NameRules::windows);
  folder.listable = false;
  FolderEntries list;
  const Failures report = run_purge(folder, "d:\\missing", list);
  EXPECT_TRUE(report.noted(Failure::folder_not_listed));
  EXPECT_TRUE(folder.deletions.empty());
}

TEST(PurgeRun, UnsafeNamesAreSkippedAndReported) {
  ListingFolder folder({entry("ASSETS."), entry("good"), entry("bad?")}, NameRules::windows);
  FolderEntries list;
  const Failures report = run_purge(folder, "d:\\pub", list);
  EXPECT_EQ(folder.deletions, std::vector<Deleted>{ansi("good")});
  EXPECT_TRUE(report.noted(Failure::subfolder_skipped));
}

TEST(PurgeRun, PosixUsesTheExactNameWhateverItHolds) {
  ListingFolder folder({entry("trailing "), entry("q\"uote"), entry("ASSETS.")}, NameRules::posix);
  FolderEntries list;
  const Failures report = run_purge(folder, "/srv/pub", list);
  EXPECT_EQ(folder.deletions,
            (std::vector<Deleted>{ansi("ASSETS."), ansi("q\"uote"), ansi("trailing ")}));
  EXPECT_FALSE(report.noted(Failure::subfolder_skipped));
}

TEST(PurgeRun, LongCommandsAreLaunchedWhole) {
  // The deletion command of this one is longer than 255 characters (deletion_command_test.cpp).
  const std::string path = "d:\\" + std::string(252, 'p');
  const std::string name(255, 'n');
  ListingFolder folder({entry(name)}, NameRules::windows);
  FolderEntries list;
  EXPECT_TRUE(run_purge(folder, path, list).none());
  EXPECT_EQ(folder.deletions, std::vector<Deleted>{ansi(name)});
}

TEST(PurgeRun, LinksAreRemovedAsLinks) {
  ListingFolder folder({entry("junction", k_dir, "", true), entry("folder")}, NameRules::windows);
  FolderEntries list;
  EXPECT_TRUE(run_purge(folder, "d:\\pub", list).none());
  EXPECT_EQ(folder.deletions,
            (std::vector<Deleted>{ansi("folder"), {"junction", true, NameForm::ansi}}));
}

// A link whose target did not answer may lead to a folder or not: it is never removed, and
// reported unless its name spares it anyway; the rest goes on.
TEST(PurgeRun, LinksThatDidNotAnswerAreLeftAndReported) {
  const auto unanswered = [](std::string_view name) {
    FolderEntry e = entry(name, 0, "", true);
    e.UNANSWERED = true;
    return e;
  };
  ListingFolder spared({unanswered("ASSETS"), entry("a")}, NameRules::posix);
  FolderEntries list;
  EXPECT_TRUE(run_purge(spared, "/srv/pub", list).none());
  EXPECT_EQ(spared.deletions, std::vector<Deleted>{ansi("a")});

  ListingFolder folder({entry("a"), unanswered("far"), unanswered(".far"), entry("b")},
                       NameRules::posix);
  FolderEntries listed;
  EXPECT_EQ(run_purge(folder, "/srv/pub", listed).exit_code(), 16);
  EXPECT_EQ(folder.deletions, (std::vector<Deleted>{ansi("b"), ansi("a")}));
}

TEST(PurgeRun, DoubleByteNamesGoByTheirExactBytesUnderTheirCodePage) {
  const FolderEntries listing = {entry(k_software_932), entry(k_display_932), entry(k_port_932),
                                 entry("ASSETS"), entry(k_full_assets_932)};
  ListingFolder japanese(listing, NameRules::windows);
  japanese.listing_code_page = k_code_page_japanese;
  FolderEntries list_932;
  EXPECT_TRUE(run_purge(japanese, "d:\\pub", list_932).none());
  EXPECT_EQ(japanese.deletions, (std::vector<Deleted>{ansi(k_full_assets_932), ansi(k_port_932),
                                                      ansi(k_display_932), ansi(k_software_932)}));

  // Read as code page 1252 the same bytes hold '\' and '|': skipped, and reported.
  ListingFolder western(listing, NameRules::windows);
  FolderEntries list_1252;
  const Failures report = run_purge(western, "d:\\pub", list_1252);
  EXPECT_EQ(western.deletions, std::vector<Deleted>{ansi(k_full_assets_932)});
  EXPECT_EQ(report.exit_code(), 16);
}

TEST(PurgeRun, NamesBeyondTheCodePageGoInUtf8AndTheirTwinsStay) {
  ListingFolder folder({entry("ASSETS"), entry("one"), wide_entry(k_full_one, "ONE~1"),
                        wide_entry(k_full_assets, "ASSETS~1"), wide_entry(k_full_dots, "")},
                       NameRules::windows);
  FolderEntries list;
  EXPECT_TRUE(run_purge(folder, "d:\\pub", list).none());
  EXPECT_EQ(folder.deletions, (std::vector<Deleted>{utf8(k_full_dots), utf8(k_full_assets),
                                                    utf8(k_full_one), ansi("one")}));
}

TEST(PurgeRun, WhatCannotBeHandedOverIsSkippedAndTheRestGoOn) {
  ListingFolder folder({entry("before"), entry("too long"),
                        wide_entry("", "HALF~1", NameForm::none), entry("after")},
                       NameRules::windows);
  folder.out_of_reach = {"too long"};
  FolderEntries list;
  const Failures report = run_purge(folder, "d:\\pub", list);
  EXPECT_EQ(folder.deletions, (std::vector<Deleted>{ansi("after"), ansi("before")}));
  EXPECT_EQ(report.exit_code(), 16);
}

}  // namespace
}  // namespace sweepmark
