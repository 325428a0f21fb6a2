#pragma once

// Where the links of a listing lead, asked of a child process so that a file system that never
// answers holds up that child and never the program.

#include <chrono>
#include <cstdint>
#include <memory>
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
inline constexpr std::size_t k_most_abandoned = 3;

/// The examiner processes LinkExaminer asks, one at a time.
class Examiners {
 public:
  virtual ~Examiners() = default;

  /// Starts an examiner; false when none can be started.
  virtual bool start() = 0;
  /// Asks the examiner where the link `name` leads; false when the examiner has gone.
  virtual bool ask(const std::string& name) = 0;
  /// The examiner's answer ('d' for a folder, 'o' for anything else), waited for at most
  /// `within`; nothing when none came in that time or the examiner went.
  virtual std::optional<char> answer(Ticks within) = 0;
  /// Gives the examiner up, asked about `name`: it is killed. What is to be kept of it when it
  /// could not end (stuck in a file system that does not answer), else nothing.
  virtual std::optional<StuckExaminer> abandon(const std::string& name) = 0;
  /// Ends an examiner that answered every question.
  virtual void finish() = 0;
};

/// The examiners as child processes of the program, for the links of the folder open as `folder`
/// (`device`/`inode`); those given up on join `children`, to be reaped if they ever end. Waits are
/// read on `clock`.
std::unique_ptr<Examiners> examiner_processes(int folder, std::uint64_t device, std::uint64_t inode,
                                              Children& children, Clock& clock);

/// Where the links of one listing lead, examined by a child process, so that a file system that
/// never answers holds up that child and never the program. One child examines the links in
/// turn; a link that does not answer within k_link_wait is unanswered, its child is killed, and a
/// fresh child takes the links after it. The wait stays bounded whatever the folder holds: once
/// k_most_abandoned children have not answered, or k_examination_budget has passed on `clock`,
/// every further link is unanswered without being asked. No link is ever followed by the program
/// itself.
///
/// Examiners of earlier runs still stuck (`stuck_before`) count against k_most_abandoned, and a
/// link one of them is stuck on is unanswered without being asked again.
class LinkExaminer {
 public:
  enum class Target { folder, other, unanswered };

  LinkExaminer(Examiners& examiners, Clock& clock, std::vector<StuckExaminer> stuck_before);
  ~LinkExaminer();
  LinkExaminer(const LinkExaminer&) = delete;
  LinkExaminer& operator=(const LinkExaminer&) = delete;

  /// Where the link `name` of the folder leads.
  Target examine(const std::string& name);

  /// What this examiner found of the examiners that earlier runs left stuck.
  const StuckExaminers& stuck_before() const { return m_stuck_before; }

  /// The examiners stuck for this folder after this listing: those of earlier runs still stuck,
  /// then those it left.
  const std::vector<StuckExaminer>& stuck() const { return m_stuck; }

 private:
  void abandon(const std::string& name);

  Examiners& m_examiners;
  Clock& m_clock;
  Ticks m_budget_end;
  std::vector<StuckExaminer> m_stuck;
  StuckExaminers m_stuck_before;
  std::size_t m_abandoned = 0;
  bool m_running = false;
  bool m_cannot_start = false;
};

}  // namespace sweepmark
