#pragma once

#include <string_view>
#include <vector>

#include "clean/failures.h"
#include "clean/run_observer.h"
#include "platform/platform.h"

namespace sweepmark {

inline constexpr std::string_view k_spared_name = "ASSETS";

/// What the purge does with one listed entry.
enum class Verdict {
  /// Not a subfolder to delete: a file, "." or "..", or ASSETS.
  keep,
  /// A subfolder to delete.
  remove,
  /// A subfolder that should go, but whose name would address something other than itself.
  unsafe,
  /// A link whose target did not answer: it may lead to a folder, so it stays and is reported.
  unanswered,
};

/// Decides one entry. For a name in the listing's code page the tests run in this order: the short
/// name, clipped and upper-cased, is not "ASSETS"; the entry is a folder; the short name is
/// neither ".." nor "."; then the long name, upper-cased, is not "ASSETS" either (under POSIX
/// rules exactly, with no blank ignored), and the name, read as characters of `code_page`,
/// addresses the entry itself. A name the code page cannot carry is judged by its exact long name
/// alone (its short name is never what the ANSI functions would render it as), read as UTF-8. A
/// link whose target did not answer is judged by its names alone, as if it led to a folder.
Verdict judge(const FolderEntry& entry, NameRules rules, CodePage code_page);

/// Lists the opened public folder into `FolderList` and appends to `doomed`, the last listed
/// first, every subfolder to delete. A subfolder that should go but cannot be handed over safely
/// (its name, or a removal the folder cannot make), and a link whose target did not answer, are
/// skipped and reported, and `observer` hears why. `PublicPath` is the path the folder was opened
/// by, which a Windows deletion command must be able to quote. The names in `doomed` refer to
/// `FolderList`, which must outlive them.
Failures purge(PublicFolder& folder, std::string_view PublicPath, FolderEntries& FolderList,
               std::vector<Deletion>& doomed, RunObserver& observer = RunObserver::none());

}  // namespace sweepmark
