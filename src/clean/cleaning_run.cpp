#include "clean/cleaning_run.h"

#include <algorithm>
#include <string>

#include "base/fixed_text.h"
#include "clean/deletion_pool.h"
#include "clean/purge.h"
#include "winrules/command_line.h"

namespace sweepmark {

namespace {

/// Launches a service command. The service must not stay stopped because our own deletions hold
/// what the start needs: a launch refused for lack of resources is tried again each time one of
/// them ends. A launch that fails for another reason is tried once more at once: a process can
/// fail while it is being made for a cause that passes.
Start launch_service_command(Launcher& launcher, std::string_view command, DeletionPool& pool) {
  bool tried_again = false;
  while (true) {
    const Start start = launcher.launch(split_launch_text(command));
    if (start == Start::no_resources && pool.wait_for_an_end()) {
      continue;
    }
    if (start == Start::failed && !tried_again) {
      tried_again = true;
      continue;
    }
    return start;
  }
}

}  // namespace

bool restart_requested(std::string_view Restart) {
  return same_text(upper(Restart), "Y");
}

Failures cleaning_run(Launcher& launcher, Clock& clock, PublicFolder& folder,
                      std::string_view PublicPath, std::string_view Restart,
                      RunObserver& observer) {
  Failures failures;
  std::string CommandText;
  FolderEntries FolderList;
  // Readings come from a monotonic clock, so neither midnight nor a change of the local clock
  // can stretch or shorten the wait.
  Ticks StopClock{0};
  Ticks WaitElapsed{0};
  // After FolderList, whose names its deletions refer to, so that it goes first.
  DeletionPool pool(folder, clock, k_deletions_at_once, observer);

  const bool restart = restart_requested(Restart);
  if (restart) {
    StopClock = clock.clock();
    CommandText = k_stop_command;
    const Start start = launch_service_command(launcher, CommandText, pool);
    if (start != Start::started) {
      failures.note(Failure::launch_failed);
    }
    observer.service_command(CommandText, start);
  }

  failures.note(purge(folder, PublicPath, FolderList, pool, observer));

  if (restart) {
    const Ticks delay = std::chrono::duration_cast<Ticks>(k_restart_delay);
    observer.restart_wait(std::max(delay - (clock.clock() - StopClock), Ticks{0}));
    // Sleep rather than poll, and read the clock again after every sleep: a sleep may end early.
    while ((WaitElapsed = clock.clock() - StopClock) < k_restart_delay) {
      clock.sleep_for(std::chrono::duration_cast<Ticks>(k_restart_delay) - WaitElapsed);
    }
    CommandText = k_start_command;
    const Start start = launch_service_command(launcher, CommandText, pool);
    if (start != Start::started) {
      failures.note(Failure::launch_failed);
    }
    observer.service_command(CommandText, start);
    // Deletions those waits found dead at their start get their second start after the service's.
    pool.launch_retries();
  }
  failures.note(pool.failures());
  return failures;
}

}  // namespace sweepmark
