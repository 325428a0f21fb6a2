#include "clean/cleaning_run.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "clean/deletion_pool.h"
#include "clean/purge.h"
#include "winrules/command_line.h"

namespace sweepmark {
namespace {

constexpr Ticks k_never = Ticks::max();

template <typename Duration>
constexpr Ticks ticks(Duration duration) {
  return std::chrono::duration_cast<Ticks>(duration);
}

/// A service command's own process, awaited to its end.
struct CommandJob {
  Job job;
  std::string_view command;
  Ticks since;
};

/// How often the service is asked while the run waits on it: a tenth of its wait hint, within
/// bounds, and twice a second where it gives none.
Ticks poll_interval(const ServiceStatus& status) {
  if (status.wait_hint_ms == 0) {
    return ticks(std::chrono::milliseconds(500));
  }
  const Ticks tenth = ticks(std::chrono::milliseconds(status.wait_hint_ms / 10));
  return std::clamp(tenth, ticks(k_service_poll_least), ticks(k_service_poll_most));
}

/// One cleaning run from the stop command to the last deletion's end.
///
/// The run is a loop over events: it starts what it may (service commands, deletions as the pool
/// has room), then waits for the first of its processes to end or for the next moment something
/// falls due (the restart delay, a poll of the service, a patience running out). Every wait is
/// bounded, so the run ends whatever its processes and the service do.
class Run {
 public:
  Run(RunSystem system, PublicFolder& folder, std::string_view path, bool restart,
      RunObserver& observer)
      : m_launcher(system.launcher),
        m_processes(system.processes),
        m_monitor(system.monitor),
        m_clock(system.clock),
        m_folder(folder),
        m_path(path),
        m_restart(restart),
        m_observer(observer) {}

  Failures run();

 private:
  // The service.
  void stop_service();
  void start_service(Ticks now);
  Started start_command(std::string_view command, Ticks now);
  void advance_restart(Ticks now);
  void poll_service(Ticks now);
  bool track_progress(const ServiceStatus& status, bool changed, Ticks now, Ticks since);
  bool restart_over() const;
  bool polling() const;
  bool command_running(std::string_view command) const;

  // The deletions.
  void move_aside_waiting();
  Ticks moves_ahead_from() const;
  std::size_t launchable_before_start(Ticks now) const;
  std::optional<std::size_t> kept_in_place(Ticks now) const;
  Ticks move_slice(Ticks now, std::size_t keep) const;
  void move_aside_ahead(std::size_t keep, Ticks slice);
  bool move_aside(Work& work);
  void hold(std::deque<Work>& moved);
  void launch_deletions(Ticks now);
  std::deque<Work>* next_queue();
  void queue_again(const Work& work);
  void fail(const Work& work, const SystemError& error);
  void leave(const Work& work, std::string_view reason);
  void fail_all_waiting();
  void give_up_running();
  bool nothing_waiting() const;
  bool in_place_waiting() const;

  // Waiting, and what comes of it.
  void handle_time(Ticks now);
  void wait_for_something();
  void handle_end(Job job, const Ended& ended);
  bool finished() const;
  std::size_t processes_running() const { return m_pool.running() + m_commands.size(); }
  void end_early(std::string_view signal);
  void finish();

  Launcher& m_launcher;
  Processes& m_processes;
  ServiceMonitor& m_monitor;
  Clock& m_clock;
  PublicFolder& m_folder;
  std::string_view m_path;
  const bool m_restart;
  RunObserver& m_observer;
  Failures m_failures;

  std::string CommandText;
  FolderEntries FolderList;
  // Readings come from a monotonic clock, so neither midnight nor a change of the local clock
  // can stretch or shorten the wait.
  Ticks StopClock{0};
  Ticks WaitElapsed{0};

  std::vector<CommandJob> m_commands;
  std::optional<std::uint32_t> m_stop_exit;
  bool m_stop_launched = false;
  // The start is due: the delay has passed, and the service reported stopped or cannot be
  // followed. What still waits in the public folder has been moved aside.
  bool m_start_due = false;
  bool m_start_launched = false;
  bool m_start_waits = false;  // refused for lack of resources: tried again after an end
  bool m_start_relaunched = false;
  bool m_wait_reported = false;
  bool m_can_follow = true;
  bool m_stopped_seen = false;
  bool m_gave_up = false;  // the service did not stop
  bool m_running_seen = false;
  bool m_start_failed = false;
  ServiceStatus m_last_status;
  Ticks m_next_poll{0};
  Ticks m_phase_since{0};
  Ticks m_progress_at{0};
  std::uint32_t m_checkpoint = 0;

  DeletionPool m_pool;
  // In the public folder: second starts after a death, deletions once more, and first starts, in
  // that order of turns; then what was moved aside, after the start.
  std::deque<Work> m_retries;
  std::deque<Work> m_again;
  std::deque<Work> m_waiting;
  std::deque<Work> m_held;
  enum class Block { none, resources, failure };
  Block m_block = Block::none;
  Ticks m_block_since{0};
  Ticks m_last_progress{0};
  bool m_stuck_reported = false;
  // The last wait ended with nothing: there is time to move subfolders aside ahead of the start.
  bool m_idle = false;
  std::vector<Job> m_jobs;
  // First starts so far, and when the first was made: the pace at which the pool launches.
  std::size_t m_first_starts = 0;
  Ticks m_first_start_at{0};
  // When the last slice of moves ahead ended, the time all of them took, and the moves tried.
  Ticks m_moved_at{0};
  Ticks m_move_cost{0};
  std::size_t m_moves_tried = 0;
};

Failures Run::run() {
  // A run told to end before it stopped anything leaves the service as it is.
  if (m_restart && m_processes.told_to_end().empty()) {
    stop_service();
  }
  std::vector<Deletion> doomed;
  m_failures.note(purge(m_folder, m_path, FolderList, doomed, m_observer));
  for (const Deletion& deletion : doomed) {
    m_waiting.push_back(Work{deletion});
  }
  m_last_progress = m_clock.clock();
  while (true) {
    if (const std::string_view signal = m_processes.told_to_end(); !signal.empty()) {
      end_early(signal);
      return m_failures;
    }
    const Ticks now = m_clock.clock();
    handle_time(now);
    advance_restart(now);
    launch_deletions(m_clock.clock());
    if (finished()) {
      break;
    }
    wait_for_something();
  }
  finish();
  return m_failures;
}

// The service -----------------------------------------------------------------------------------

void Run::stop_service() {
  StopClock = m_clock.clock();
  CommandText = k_stop_command;
  // Nothing of ours runs yet, so a refusal for lack of resources cannot be waited out.
  const Started started = start_command(k_stop_command, StopClock);
  m_observer.service_command(CommandText, started.start, started.error);
  m_stop_launched = started.start == Start::started;
  if (!m_stop_launched) {
    // The service was not asked to stop: the start follows the delay as it would have, and the
    // end of the run shows whether the service runs.
    m_failures.note(Failure::launch_failed);
    m_can_follow = false;
  }
  m_phase_since = StopClock;
  m_progress_at = StopClock;
  m_next_poll = StopClock + ticks(k_service_poll_least);
}

/// Launches a service command and keeps its process to await. A launch that fails for a cause
/// other than resources is tried once more at once: a process can fail while it is being made
/// for a cause that passes.
Started Run::start_command(std::string_view command, Ticks now) {
  Started started;
  for (int tries = 0; tries < 2 && started.start == Start::failed; ++tries) {
    started = m_launcher.launch(split_launch_text(command));
    if (started.start == Start::started) {
      m_commands.push_back({started.job, command, now});
    }
  }
  return started;
}

void Run::start_service(Ticks now) {
  CommandText = k_start_command;
  const Started started = start_command(k_start_command, now);
  if (started.start == Start::no_resources && processes_running() > 0) {
    // Our own processes hold what the start needs: it is tried again once one of them ends.
    if (!m_start_waits) {
      m_observer.service_command(CommandText, started.start, started.error);
    }
    m_start_waits = true;
    return;
  }
  m_start_waits = false;
  m_observer.service_command(CommandText, started.start, started.error);
  m_start_launched = true;
  m_phase_since = now;
  m_progress_at = now;
  m_checkpoint = 0;
  m_next_poll = now + ticks(k_service_poll_least);
  if (started.start != Start::started) {
    m_failures.note(Failure::launch_failed);
    m_start_failed = true;
  }
}

bool Run::restart_over() const {
  return !m_restart || m_gave_up || m_running_seen || m_start_failed;
}

/// The service is asked while the run waits for it to stop, and then to run again.
bool Run::polling() const {
  return !restart_over() && (m_start_launched || (m_can_follow && !m_stopped_seen));
}

bool Run::command_running(std::string_view command) const {
  return std::any_of(m_commands.begin(), m_commands.end(),
                     [command](const CommandJob& job) { return job.command == command; });
}

void Run::advance_restart(Ticks now) {
  if (restart_over()) {
    return;
  }
  if (polling() && now >= m_next_poll) {
    poll_service(now);
    if (restart_over()) {
      return;
    }
  }
  if (m_start_launched) {
    return;
  }
  WaitElapsed = now - StopClock;
  if (!m_wait_reported && m_waiting.empty()) {
    m_wait_reported = true;
    m_observer.restart_wait(std::max(ticks(k_restart_delay) - WaitElapsed, Ticks{0}));
  }
  if (!m_stopped_seen && m_can_follow) {
    return;
  }
  if (WaitElapsed < k_restart_delay) {
    // Between the pool's ends where there is a pause, and in turns with its launches where there
    // is none.
    if (m_idle || now - m_moved_at >= ticks(k_move_slice)) {
      if (const std::optional<std::size_t> keep = kept_in_place(m_clock.clock())) {
        move_aside_ahead(*keep, move_slice(now, *keep));
        m_moved_at = m_clock.clock();
      }
    }
    return;
  }
  if (!m_start_due) {
    m_start_due = true;
    move_aside_waiting();
  }
  // What could not be moved keeps its place, and the start waits for its deletion to start.
  if (!in_place_waiting() && !m_start_waits) {
    start_service(m_clock.clock());
  }
}

void Run::poll_service(Ticks now) {
  const ServiceStatus status = m_monitor.query_service(k_service_name);
  now = m_clock.clock();
  m_next_poll = now + poll_interval(status);
  if (status.state == 0 && status.no_resources) {
    return;  // Asked again at the next poll.
  }
  const bool changed = status.state != m_last_status.state;
  if (changed || status.error != m_last_status.error) {
    m_observer.service_state(status);
  }
  m_last_status = status;
  if (!m_start_launched) {
    if (status.state == 0) {
      m_can_follow = false;  // The start then follows the delay, and the end tells.
    } else if (status.state == k_service_stopped) {
      m_stopped_seen = true;
    } else {
      // A service that keeps running after the stop command has failed refused the stop.
      const bool refused = status.state == k_service_running && m_stop_exit && *m_stop_exit != 0;
      if (refused || track_progress(status, changed, now, StopClock)) {
        m_gave_up = true;
        m_failures.note(Failure::service_not_running);
        m_observer.service_did_not_stop(status);
      }
    }
    return;
  }
  if (status.state == k_service_running) {
    m_running_seen = true;
  } else if (status.state == k_service_stopped) {
    // Still stopped while the start command runs is no answer yet.
    if (command_running(k_start_command)) {
      return;
    }
    if (!m_start_relaunched) {
      m_start_relaunched = true;
      m_observer.service_start_again(status);
      const Started started = start_command(k_start_command, now);
      m_observer.service_command(k_start_command, started.start, started.error);
      m_progress_at = now;
      if (started.start != Start::started) {
        m_failures.note(Failure::launch_failed);
        m_start_failed = true;
      }
    } else {
      m_start_failed = true;
    }
  } else if (status.state == 0) {
    m_start_failed = !command_running(k_start_command);
  } else if (track_progress(status, changed, now, m_phase_since)) {
    m_start_failed = true;
  }
}

/// Notes the service's progress (a new state, `changed`, or a new checkpoint); true when it has
/// taken too long: past k_service_patience since `since`, or, where it gives a wait hint, longer
/// than that hint without progress.
bool Run::track_progress(const ServiceStatus& status, bool changed, Ticks now, Ticks since) {
  if (changed || status.checkpoint != m_checkpoint) {
    m_checkpoint = status.checkpoint;
    m_progress_at = now;
  }
  const Ticks hint = ticks(std::chrono::milliseconds(status.wait_hint_ms));
  return now - since >= ticks(k_service_patience) ||
         (status.wait_hint_ms != 0 && now - m_progress_at > hint + ticks(k_service_poll_most));
}

// The deletions ---------------------------------------------------------------------------------

bool Run::move_aside(Work& work) {
  std::string reason;
  if (m_folder.move_aside(work.deletion, reason) != Move::moved) {
    m_observer.move_refused(work.deletion, reason);
    work.unmovable = true;
    return false;
  }
  work.deletion.place = Place::held;
  m_observer.moved_aside(work.deletion, m_folder.holding_folder());
  return true;
}

void Run::move_aside_waiting() {
  // Into the holding folder, so that the service, started next, never sees them half deleted.
  std::deque<Work> moved;
  for (std::deque<Work>* queue : {&m_retries, &m_again, &m_waiting}) {
    std::deque<Work> kept;
    for (Work& work : *queue) {
      if (!work.unmovable && move_aside(work)) {
        moved.push_back(work);
      } else {
        kept.push_back(work);
      }
    }
    queue->swap(kept);
  }
  hold(moved);
}

/// What was just moved aside goes ahead of what was moved before, which came after it in the queue.
void Run::hold(std::deque<Work>& moved) {
  m_held.insert(m_held.begin(), moved.begin(), moved.end());
}

/// When moves ahead of the start may begin.
Ticks Run::moves_ahead_from() const {
  return StopClock + ticks(k_restart_delay) - ticks(k_move_lead);
}

/// How many first starts the pool may still make before the start is due, judged generously: at
/// twice its pace so far, and a full pool more.
std::size_t Run::launchable_before_start(Ticks now) const {
  const Ticks due = StopClock + ticks(k_restart_delay);
  const Ticks pace_over = now - m_first_start_at;
  if (m_first_starts == 0 || pace_over <= Ticks{0} || now >= due) {
    return m_first_starts == 0 ? m_waiting.size() : 0;
  }
  const double left = std::chrono::duration<double>(due - now).count();
  const double pace =
      static_cast<double>(m_first_starts) / std::chrono::duration<double>(pace_over).count();
  return static_cast<std::size_t>(2 * pace * left) + k_deletions_at_once;
}

/// How many subfolders at the head of the queue stay in place where the start could be due
/// within k_move_lead and more wait than the pool can launch before then, so that the rest move
/// ahead of it; nothing where no move ahead is due.
std::optional<std::size_t> Run::kept_in_place(Ticks now) const {
  if (!m_restart || m_start_due || !(m_stopped_seen || !m_can_follow) || m_waiting.empty() ||
      now < moves_ahead_from()) {
    return std::nullopt;
  }
  const std::size_t keep = launchable_before_start(now);
  for (std::size_t at = m_waiting.size(); at > keep; --at) {
    if (!m_waiting[at - 1].unmovable) {
      return keep;
    }
  }
  return std::nullopt;
}

/// How long the next slice of moves ahead may take. The moves still to make, at what a move has
/// cost so far, need a share of the time left before the start; the slice takes that share of
/// the run's time, in turns with what the run did since the last slice (its launches, mostly),
/// and all the time left where the moves need it. k_move_slice at least.
Ticks Run::move_slice(Ticks now, std::size_t keep) const {
  if (m_moves_tried == 0 || m_waiting.size() <= keep) {
    return ticks(k_move_slice);
  }
  const Ticks need = m_move_cost * static_cast<Ticks::rep>(m_waiting.size() - keep) /
                     static_cast<Ticks::rep>(m_moves_tried);
  const Ticks left = StopClock + ticks(k_restart_delay) - now;
  if (need >= left) {
    return need;
  }
  const Ticks other = std::min(now - m_moved_at, ticks(k_move_lead));
  return std::clamp(other * need.count() / (left - need).count(), ticks(k_move_slice), need);
}

/// Moves subfolders aside from the end of the queue, those launched last, for `slice` at most,
/// keeping the first `keep` in place.
void Run::move_aside_ahead(std::size_t keep, Ticks slice) {
  const Ticks began = m_clock.clock();
  std::size_t at = m_waiting.size();
  std::deque<Work> moved;
  while (at > keep && m_clock.clock() - began < slice) {
    --at;
    ++m_moves_tried;
    Work& work = m_waiting[at];
    if (!work.unmovable && move_aside(work)) {
      moved.push_front(work);
      m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  m_move_cost += m_clock.clock() - began;
  hold(moved);
}

bool Run::nothing_waiting() const {
  return m_retries.empty() && m_again.empty() && m_waiting.empty() && m_held.empty();
}

bool Run::in_place_waiting() const {
  return !m_retries.empty() || !m_again.empty() || !m_waiting.empty();
}

/// The queue whose first deletion may start now, or nothing. A deletion in the public folder
/// that is not its first waits, where the service was stopped, until the service has stopped;
/// once the service has been started again it is not made at all, since the service may already
/// use that subfolder. What was moved aside waits for the start.
std::deque<Work>* Run::next_queue() {
  const bool service_quiet = !m_restart || m_stopped_seen || m_start_due;
  for (std::deque<Work>* queue : {&m_retries, &m_again}) {
    while (!queue->empty() && m_restart && m_start_launched) {
      leave(queue->front(), "the service runs again");
      queue->pop_front();
    }
    if (!queue->empty() && service_quiet) {
      return queue;
    }
  }
  if (!m_waiting.empty()) {
    return &m_waiting;
  }
  const bool held_may_go = !m_restart || m_start_launched || m_gave_up;
  return !m_held.empty() && held_may_go ? &m_held : nullptr;
}

void Run::launch_deletions(Ticks now) {
  while (m_block == Block::none && m_pool.has_room()) {
    std::deque<Work>* queue = next_queue();
    if (queue == nullptr) {
      return;
    }
    Work& work = queue->front();
    const Started started = m_folder.remove(work.deletion);
    switch (started.start) {
      case Start::started:
        if (work.attempt == Attempt::first && work.deletion.place == Place::listed) {
          if (m_first_starts++ == 0) {
            m_first_start_at = m_clock.clock();
          }
        }
        m_pool.add(started.job, m_clock.clock(), work);
        m_observer.deletion_started(work.deletion, work.attempt);
        queue->pop_front();
        m_last_progress = m_clock.clock();
        break;
      case Start::no_resources:
        // Our own processes hold processes and memory too: once one ends, there may be enough.
        // With none of ours running, nothing we can wait for would change the answer.
        if (processes_running() == 0) {
          fail(work, started.error);
          queue->pop_front();
          break;
        }
        m_observer.deletion_waits_for_resources(work.deletion);
        m_block = Block::resources;
        m_block_since = now;
        return;
      case Start::failed:
        // A process can fail while it is being made for a cause that passes (one that dies
        // before it is ready shows so on some systems, not as an exit code): once more, after
        // one of ours has ended where any runs, so that the machine has had a moment.
        if (work.failed_once) {
          fail(work, started.error);
          queue->pop_front();
          break;
        }
        work.failed_once = true;
        m_observer.deletion_tried_again(work.deletion, started.error);
        if (processes_running() > 0) {
          m_block = Block::failure;
          m_block_since = now;
          return;
        }
        break;
    }
  }
}

void Run::queue_again(const Work& work) {
  (work.deletion.place == Place::held     ? m_held
   : work.attempt == Attempt::after_death ? m_retries
                                          : m_again)
      .push_back(work);
}

void Run::fail(const Work& work, const SystemError& error) {
  m_observer.deletion_failed(work.deletion, error);
  m_failures.note(Failure::launch_failed);
}

void Run::leave(const Work& work, std::string_view reason) {
  m_observer.deletion_left(work.deletion, reason, false);
  m_failures.note(Failure::subfolder_skipped);
}

void Run::fail_all_waiting() {
  for (std::deque<Work>* queue : {&m_retries, &m_again, &m_waiting, &m_held}) {
    for (const Work& work : *queue) {
      fail(work, {});
    }
    queue->clear();
  }
}

void Run::give_up_running() {
  m_jobs.clear();
  for (const Work& work : m_pool.release_all(m_jobs)) {
    m_observer.deletion_given_up(work.deletion);
    m_failures.note(Failure::subfolder_skipped);
  }
  for (const Job job : m_jobs) {
    m_processes.release(job);
  }
}

// Waiting ---------------------------------------------------------------------------------------

void Run::handle_time(Ticks now) {
  std::erase_if(m_commands, [&](const CommandJob& command) {
    if (now - command.since < ticks(k_command_patience)) {
      return false;
    }
    m_processes.release(command.job);
    m_observer.service_command_overdue(command.command);
    return true;
  });
  if (!nothing_waiting()) {
    while (const std::optional<Work> overdue = m_pool.make_room(now)) {
      m_observer.deletion_overdue(overdue->deletion);
    }
  }
  if (m_block != Block::none && now - m_block_since >= ticks(k_deletion_patience)) {
    // Nothing of ours ended in all that time: waiting again for each would not end. A start
    // that failed for another cause is simply tried again.
    if (m_block == Block::resources) {
      m_pool.stick();
    }
    m_block = Block::none;
  }
  if (m_pool.stuck() && !m_stuck_reported) {
    m_stuck_reported = true;
    m_observer.deletions_stuck();
    fail_all_waiting();
    give_up_running();
    return;
  }
  // The last deletions, once none of our processes has ended for as long as the patience.
  if (nothing_waiting() && m_pool.running() > 0 &&
      now - m_last_progress >= ticks(k_deletion_patience)) {
    m_observer.deletions_stuck();
    give_up_running();
  }
}

void Run::wait_for_something() {
  const Ticks now = m_clock.clock();
  Ticks deadline = k_never;
  const auto until = [&deadline](Ticks at) { deadline = std::min(deadline, at); };
  if (!restart_over()) {
    if (!m_start_launched && now < StopClock + ticks(k_restart_delay)) {
      until(StopClock + ticks(k_restart_delay));
    }
    if (polling()) {
      until(m_next_poll);
    }
  }
  for (const CommandJob& command : m_commands) {
    until(command.since + ticks(k_command_patience));
  }
  if (!nothing_waiting()) {
    if (const std::optional<Ticks> room = m_pool.room_at()) {
      until(*room);
    }
  }
  if (m_block != Block::none) {
    until(m_block_since + ticks(k_deletion_patience));
  }
  if (nothing_waiting() && m_pool.running() > 0) {
    until(m_last_progress + ticks(k_deletion_patience));
  }
  if (kept_in_place(m_clock.clock())) {
    until(now);  // Only what has ended already comes first.
  } else if (m_restart && !m_start_due && now < moves_ahead_from() &&
             m_waiting.size() > k_deletions_at_once) {
    until(moves_ahead_from());  // Where moves ahead may begin.
  }
  m_idle = false;
  m_jobs.clear();
  m_pool.jobs(m_jobs);
  for (const CommandJob& command : m_commands) {
    m_jobs.push_back(command.job);
  }
  const Ticks timeout =
      std::clamp(deadline == k_never ? ticks(k_deletion_patience) : deadline - now, Ticks{0},
                 ticks(k_deletion_patience));
  if (m_jobs.empty()) {
    m_clock.sleep_for(timeout);
    m_idle = true;
    return;
  }
  m_observer.waiting();
  const std::vector<Job> jobs = m_jobs;
  if (const std::optional<Ended> ended = m_processes.wait_any(jobs, timeout);
      ended && ended->index < jobs.size()) {
    handle_end(jobs[ended->index], *ended);
  } else {
    m_idle = true;
  }
}

void Run::handle_end(Job job, const Ended& ended) {
  const Ticks now = m_clock.clock();
  m_last_progress = now;
  // Whatever ended frees what it held: starts refused or failed meanwhile are tried again.
  m_block = Block::none;
  m_start_waits = false;
  const auto command = std::find_if(m_commands.begin(), m_commands.end(),
                                    [job](const CommandJob& c) { return c.job == job; });
  if (command != m_commands.end()) {
    const std::string_view text = command->command;
    m_commands.erase(command);
    m_observer.service_command_ended(text, ended.exit_code);
    if (text == k_stop_command) {
      m_stop_exit = ended.exit_code;
    }
    return;
  }
  std::optional<Work> work = m_pool.ended(job);
  if (!work) {
    return;
  }
  if (ended.ending == Ending::could_not_start) {
    m_pool.shrink();
    m_observer.deletion_died(work->deletion, !work->died);
    if (work->died) {
      m_failures.note(Failure::launch_failed);
    } else {
      work->died = true;
      work->attempt = Attempt::after_death;
      queue_again(*work);
    }
    return;
  }
  if (!m_folder.still_there(work->deletion)) {
    return;
  }
  const std::string reason = m_folder.removal_error(ended.exit_code);
  // Once more, where the service cannot be using it: a file the stopping service still held, say.
  const bool again = work->attempt != Attempt::once_more &&
                     (work->deletion.place == Place::held || !m_restart || !m_start_launched);
  m_observer.deletion_left(work->deletion, reason, again);
  if (again) {
    work->attempt = Attempt::once_more;
    queue_again(*work);
  } else {
    m_failures.note(Failure::subfolder_skipped);
  }
}

bool Run::finished() const {
  return nothing_waiting() && m_pool.running() == 0 && m_commands.empty() && restart_over();
}

void Run::end_early(std::string_view signal) {
  m_observer.told_to_end(signal);
  if (m_stop_launched && !m_start_launched) {
    CommandText = k_start_command;
    const Started started = start_command(k_start_command, m_clock.clock());
    m_observer.service_command(CommandText, started.start, started.error);
    if (started.start != Start::started) {
      m_failures.note(Failure::launch_failed);
    }
  }
  for (const CommandJob& command : m_commands) {
    m_processes.release(command.job);
  }
  m_commands.clear();
  if (m_restart && !m_running_seen) {
    m_failures.note(Failure::service_not_running);  // Not known to run: nothing was awaited.
  }
  if (!nothing_waiting()) {
    m_failures.note(Failure::subfolder_skipped);
  }
  give_up_running();
}

void Run::finish() {
  m_folder.remove_holding_folder();
  if (!m_restart) {
    return;
  }
  const ServiceStatus status = m_monitor.query_service(k_service_name);
  m_observer.service_at_end(status);
  if (status.state != k_service_running) {
    m_failures.note(Failure::service_not_running);
  }
}

}  // namespace

bool restart_requested(std::string_view Restart) {
  return same_text(upper(Restart), "Y");
}

Failures cleaning_run(RunSystem system, PublicFolder& folder, std::string_view PublicPath,
                      std::string_view Restart, RunObserver& observer) {
  return Run(system, folder, PublicPath, restart_requested(Restart), observer).run();
}

}  // namespace sweepmark
