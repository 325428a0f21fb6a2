#pragma once

// Where the links of a listing lead, asked of a child process so that a file system that never
// answers holds up that child and never the program.

#include <chrono>
#include <string>

#include <sys/types.h>

#include "platform/linux/children.h"
#include "platform/linux/fd.h"

namespace sweepmark {

/// How long the program waits for one link's target to answer, how long for all the links of
/// one listing, and how many examiners that did not answer it leaves behind at most.
inline constexpr std::chrono::milliseconds k_link_wait{2000};
inline constexpr std::chrono::seconds k_examination_budget{20};
inline constexpr int k_most_abandoned = 3;

/// Where the links of one listing lead, examined by a child process, so that a file system that
/// never answers holds up that child and never the program. One child examines the links in
/// turn; a link that does not answer within k_link_wait is unanswered, its child is killed, and a
/// fresh child takes the links after it. The wait stays bounded whatever the folder holds: once
/// k_most_abandoned children have not answered, or k_examination_budget has passed, every further
/// link is unanswered without being asked. No link is ever followed by the program itself.
class LinkExaminer {
 public:
  enum class Target { folder, other, unanswered };

  /// Examines links of the folder open as `folder`; examiners given up on join `children`, to
  /// be reaped if they ever end.
  LinkExaminer(int folder, Children& children)
      : m_folder(folder),
        m_children(children),
        m_budget_end(std::chrono::steady_clock::now() + k_examination_budget) {}
  ~LinkExaminer() { finish(); }
  LinkExaminer(const LinkExaminer&) = delete;
  LinkExaminer& operator=(const LinkExaminer&) = delete;

  /// Where the link `name` of the folder leads.
  Target examine(const std::string& name);

 private:
  bool start();
  /// Ends a child that has answered every question: it waits for the next name, and ends at the
  /// end of its input.
  void finish();
  /// Gives up on a child that did not answer: it is killed, and reaped if it ends at once. A child
  /// stuck in a file system that never answers cannot end until the file system answers or goes;
  /// it is left behind, holding nothing of ours but the folder, and reaped with the children
  /// nobody waits for should it end while we run.
  void abandon();

  int m_folder;
  Children& m_children;
  std::chrono::steady_clock::time_point m_budget_end;
  pid_t m_pid = -1;
  Fd m_pidfd;
  Fd m_channel;
  int m_abandoned = 0;
  bool m_cannot_start = false;
};

}  // namespace sweepmark
