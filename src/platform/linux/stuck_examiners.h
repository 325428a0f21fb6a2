#pragma once

// Link examiners that a run killed while they waited for a file system that never answered, and
// that may outlive it: kept in the run folder, so that later runs neither ask about the same
// links again nor leave more of them behind.

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sweepmark {

/// One examiner left stuck: the process (its ID and start time, in the boot it started in) and
/// the link it was asked about (the public folder's device and inode, and the link's name).
struct StuckExaminer {
  pid_t pid = 0;
  unsigned long long start = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string link;
};

/// The start time of the process `pid`, in clock ticks after boot, as /proc gives it; 0 when it
/// has ended (a zombie has ended too) or cannot be seen.
unsigned long long process_start(pid_t pid);

/// The examiners that runs before this one left stuck for the folder `device`/`inode` and that
/// are stuck still.
std::vector<StuckExaminer> stuck_examiners_of(std::uint64_t device, std::uint64_t inode);

/// Replaces what is kept for the folder `device`/`inode` with `stuck`, and drops what is kept for
/// other folders once those examiners have ended. Nothing is kept where the run folder cannot be
/// had.
void keep_stuck_examiners(std::uint64_t device, std::uint64_t inode,
                          const std::vector<StuckExaminer>& stuck);

}  // namespace sweepmark
