#pragma once

// Where the links of a listing lead, asked of a child process so that a file system that never
// answers holds up that child and never the program.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/linux/children.h"
#include "platform/linux/fd.h"
#include "platform/linux/stuck_examiners.h"
#include "platform/platform.h"

namespace sweepmark {

/// How long the program waits for one link's target to answer, how long for all the links of
/// one listing, and how many examiners that did not answer are left behind at most for one public
/// folder, by this run and the runs before it together.
inline constexpr std::chrono::milliseconds k_link_wait{2000};
inline constexpr std::chrono::seconds k_examination_budget{20};
inline constexpr int k_most_abandoned = 3;

/// Where the links of one listing lead, examined by a child process, so that a file system that
/// never answers holds up that child and never the program. One child examines the links in
/// turn; a link that does not answer within k_link_wait is unanswered, its child is killed, and a
/// fresh child takes the links after it. The wait stays bounded whatever the folder holds: once
/// k_most_abandoned children have not answered, or k_examination_budget has passed, every further
/// link is unanswered without being asked. No link is ever followed by the program itself.
///
/// Examiners left stuck are kept in the run folder. Those of earlier runs that are stuck still
/// count against k_most_abandoned, and a link one of them is stuck on is unanswered without being
/// asked again.
class LinkExaminer {
 public:
  enum class Target { folder, other, unanswered };

  /// Examines links of the folder open as `folder`, whose device and inode are `device` and
  /// `inode`; examiners given up on join `children`, to be reaped if they ever end.
  LinkExaminer(int folder, std::uint64_t device, std::uint64_t inode, Children& children)
      : m_folder(folder),
        m_device(device),
        m_inode(inode),
        m_children(children),
        m_budget_end(std::chrono::steady_clock::now() + k_examination_budget) {}
  ~LinkExaminer();
  LinkExaminer(const LinkExaminer&) = delete;
  LinkExaminer& operator=(const LinkExaminer&) = delete;

  /// Where the link `name` of the folder leads.
  Target examine(const std::string& name);

  /// What this examiner found of the examiners that earlier runs left stuck.
  const StuckExaminers& stuck_before() const { return m_stuck_before; }

 private:
  bool start();
  /// Ends a child that has answered every question: it waits for the next name, and ends at the
  /// end of its input.
  void finish();
  /// Gives up on a child that did not answer: it is killed, and reaped if it ends at once. A child
  /// stuck in a file system that never answers cannot end until the file system answers or goes;
  /// it is left behind, holding nothing of ours but the folder, and reaped with the children
  /// nobody waits for should it end while we run.
  void abandon(const std::string& name);

  int m_folder;
  std::uint64_t m_device;
  std::uint64_t m_inode;
  Children& m_children;
  std::chrono::steady_clock::time_point m_budget_end;
  pid_t m_pid = -1;
  Fd m_pidfd;
  Fd m_channel;
  int m_abandoned = 0;
  bool m_cannot_start = false;
  /// The examiners left stuck for this folder, earlier runs' first; read at the first link.
  std::optional<std::vector<StuckExaminer>> m_stuck;
  StuckExaminers m_stuck_before;
};

}  // namespace sweepmark
