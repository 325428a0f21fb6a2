#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fixed_text.h"
#include "winrules/command_line.h"
#include "winrules/name_rules.h"
#include "winrules/service_status.h"

namespace sweepmark {

// Attribute bits of a listed entry, as the listing keeps them (masked with 0x37).
inline constexpr std::uint8_t k_attrib_read_only = 0x01;
inline constexpr std::uint8_t k_attrib_hidden = 0x02;
inline constexpr std::uint8_t k_attrib_system = 0x04;
inline constexpr std::uint8_t k_attrib_directory = 0x10;
inline constexpr std::uint8_t k_attrib_archive = 0x20;
inline constexpr std::uint8_t k_attrib_mask = 0x37;

/// How the NAME of a listed entry holds the entry's name.
enum class NameForm : std::uint8_t {
  /// Exactly, in the code page of the folder's listing (Windows: the ANSI code page, the text of
  /// the ANSI functions; POSIX: the bytes of the name).
  ansi,
  /// Exactly, in UTF-8: the ANSI code page cannot carry the name, so no ANSI function can address
  /// the entry, and the backend removes it through the wide functions.
  utf8,
  /// In no exact form the program can hand over (a UTF-16 name holding half a surrogate pair,
  /// which UTF-8 cannot carry): NAME is empty, and the entry is never removed.
  none,
};

/// One entry of a folder listing.
struct FolderEntry {
  /// The entry's name exactly as the file system listed it (in the form FORM says): never cut,
  /// never clipped, never a best-fit rendering.
  std::string NAME;
  /// The 8.3 alias, or the long name where there is none, cut to 13 characters.
  FixedText<13> SHORTNAME;
  /// Last-write date in local time: days, 1 January 1801 being day 4.
  std::int32_t DATE = 0;
  /// Last-write time of day in local time, in whole seconds: hundredths of a second plus one.
  std::int32_t TIME = 0;
  /// The low 32 bits of the size.
  std::int32_t SIZE = 0;
  /// Attribute bits, masked with k_attrib_mask.
  std::uint8_t ATTRIB = 0;
  /// A symbolic link, junction or mount point: removing it must remove the link only, never
  /// anything it leads to.
  bool LINK = false;
  /// A link whose target did not answer in time, or could not be examined at all: whether it
  /// leads to a folder is unknown (ATTRIB says no folder), so it is never removed, and the purge
  /// reports it as a subfolder left alone.
  bool UNANSWERED = false;
  /// How NAME holds the name.
  NameForm FORM = NameForm::ansi;
};

using FolderEntries = std::vector<FolderEntry>;

/// Where an entry to delete stands.
enum class Place : std::uint8_t {
  /// In the public folder, as it was listed.
  listed,
  /// Moved aside into the run's holding folder (see PublicFolder::move_aside).
  held,
};

/// One subfolder deletion, as plain data: the exact listed name and whether it is a link. The
/// folder is the opened public folder that is asked to remove it.
struct Deletion {
  /// The exact listed name of the subfolder.
  std::string_view name;
  /// The subfolder is a link: remove the link itself and nothing it leads to.
  bool link = false;
  /// How `name` holds the name: ANSI text or UTF-8, never NameForm::none.
  NameForm form = NameForm::ansi;
  /// Where the entry stands now.
  Place place = Place::listed;
};

/// Why the system refused an operation: its error number (POSIX: errno; Windows: the last-error
/// value) and its own text for it.
struct SystemError {
  std::uint32_t code = 0;
  std::string text;
};

/// A reason as the log shows it: "Permission denied (13)"; empty where the system gave none.
inline std::string describe(const SystemError& error) {
  if (error.code == 0 && error.text.empty()) {
    return {};
  }
  return (error.text.empty() ? std::string("error") : error.text) + " (" +
         std::to_string(error.code) + ")";
}

/// What an operation that can fail came to: done (true), or the system's reason why not.
class Outcome {
 public:
  /// Done.
  Outcome() = default;
  /// Not done, for `error`.
  static Outcome failed(SystemError error) {
    Outcome outcome;
    outcome.m_failed = true;
    outcome.m_error = std::move(error);
    return outcome;
  }

  explicit operator bool() const { return !m_failed; }
  /// Why not; empty when done.
  const SystemError& error() const { return m_error; }

 private:
  bool m_failed = false;
  SystemError m_error;
};

/// Monotonic time; readings only ever grow, whatever happens to the local clock.
using Ticks = std::chrono::microseconds;

/// What came of a request to start a process.
enum class Start : std::uint8_t {
  /// The process runs.
  started,
  /// The system refused it for lack of resources (processes, memory, commit): it may start once a
  /// process of ours has ended.
  no_resources,
  /// It could not be started, and trying again would not help.
  failed,
};

/// A started process, as the platform knows it (a process ID or handle). Only the platform reads
/// it.
using Job = std::uint64_t;

/// What a request to start a process gave: the outcome and, when it started, the job, which is
/// the caller's to wait for (Processes::wait_any) or let go (Processes::release).
struct Started {
  Start start = Start::failed;
  Job job = 0;
  /// Why it did not start.
  SystemError error;
};

/// How a process ended.
enum class Ending : std::uint8_t {
  /// It ran to its end.
  ran,
  /// It died as it started, for lack of a resource it needs to start at all (Windows: a console
  /// without desktop heap, 0xC0000142, or without commit, 0xC000012D); it never began its work.
  could_not_start,
};

/// One process that ended: its position in the jobs waited for, how it ended, and its exit code
/// (POSIX: the exit status, or 128 plus the number of the signal that ended it).
struct Ended {
  std::size_t index = 0;
  Ending ending = Ending::ran;
  std::uint32_t exit_code = 0;
};

/// The processes the program starts, launched commands and removals alike: each is waited for to
/// its end, within bounds, or let go.
class Processes {
 public:
  virtual ~Processes() = default;

  /// Waits until one of `jobs` (started, neither ended nor released) ends, until `timeout` has
  /// passed, or until the program is told to end (see told_to_end). The job that ended is done
  /// with: the platform holds nothing for it any more. Nothing when none ended.
  virtual std::optional<Ended> wait_any(std::span<const Job> jobs, Ticks timeout) = 0;

  /// Lets `job` run on unwatched and frees what is held for it; it may outlive the program.
  virtual void release(Job job) = 0;

  /// The name of the signal that told the program to end (SIGTERM, SIGINT, SIGHUP), or empty
  /// while none has. Waits and sleeps end early once one has.
  virtual std::string_view told_to_end() { return {}; }
};

/// Whether a run could take the lock that keeps a second run off the same settings file or
/// public folder.
enum class RunLock : std::uint8_t {
  /// This run holds it until it ends.
  taken,
  /// Another run holds it.
  held_elsewhere,
  /// It could not be had at all (the system gave no place for it); the run goes on without it.
  unavailable,
};

/// What becomes of an entry moved aside.
enum class Move : std::uint8_t {
  /// It stands in the holding folder now, under its own name.
  moved,
  /// It could not be moved and stays where it was listed; `reason` says why.
  refused,
};

/// Link examiners that earlier runs killed while they waited for a file system that never
/// answered, and that have still not ended: each holds on to the link it was asked about.
struct StuckExaminers {
  /// How many of them this run found still stuck.
  std::size_t still_stuck = 0;
  /// The links of this folder left unexamined because one of them is stuck on that very link.
  std::vector<std::string> links;
  /// So many are stuck that this run asked about no link at all.
  bool none_asked = false;
};

/// The public folder, opened once as the operating system resolves its path (relative to the
/// current directory, through every link, junction, mount and ".."). Everything the purge does
/// goes through it, so a path renamed or replaced after the opening cannot redirect a deletion
/// where the backend can hold on to the folder itself (POSIX); a command interpreter given a path
/// (Windows) resolves the path afresh.
class PublicFolder {
 public:
  virtual ~PublicFolder() = default;

  /// True when the folder, as opened, is the root of a drive letter or of a share (Windows), or
  /// (POSIX) the root "/" of this process or the root of any mount namespace or chroot, however
  /// the path reached it. A folder that could not be opened is no root (it lists as a failure).
  virtual bool is_root() const = 0;

  /// Takes the lock that keeps every other run off this folder, however its path is spelt, until
  /// the program ends. A lock left by a run that died is free again.
  virtual RunLock lock_for_run() { return RunLock::taken; }

  /// Appends the folder's entries to `list` in the order the file system returns them, keeping
  /// every folder (hidden and system ones, "." and ".." included) and every file that is neither
  /// hidden nor system. Fails, with the system's reason, when the folder could not be opened or
  /// listed or its entries could not be examined. Listing never waits on what an entry leads to:
  /// a link whose target does not answer in time is listed with UNANSWERED set.
  virtual Outcome list(FolderEntries& list) = 0;

  /// The folder's full path as the system resolves it (through links, mounts and ".."), for the
  /// log; empty where the system cannot tell.
  virtual std::string resolved_path() const { return {}; }

  /// Starts the removal of one entry of this folder (or of its holding folder) as a process of
  /// its own, without waiting for it; the job is the caller's (see Processes).
  virtual Started remove(const Deletion& deletion) = 0;

  /// True when the entry `deletion` names is still there, looked at without following a link (a
  /// removal that ended may have left it). An entry that cannot be looked at counts as there.
  virtual bool still_there(const Deletion& /*deletion*/) { return false; }

  /// What the exit code of an ended removal says of why it left something: the system's reason
  /// as text with its number, or empty where the exit code tells nothing.
  virtual std::string removal_error(std::uint32_t /*exit_code*/) const { return {}; }

  /// Moves the entry `deletion` names into the run's holding folder, made on the first move, by a
  /// rename within the folder, so that it can be removed from there later. `reason` says why
  /// when it could not be moved. The default moves nothing.
  virtual Move move_aside(const Deletion& /*deletion*/, std::string& reason) {
    reason = "this folder moves nothing aside";
    return Move::refused;
  }

  /// The name of the holding folder once the first move has made it, or empty.
  virtual std::string holding_folder() const { return {}; }

  /// Removes the holding folder where it is empty; what is left in it stays for the next run.
  virtual void remove_holding_folder() {}

  /// False when the folder cannot hand the removal of `deletion` over so that it reaches exactly
  /// that entry and all it holds (Windows: a path at the system's path limit, which the command
  /// interpreter cannot remove); the purge then skips the entry and reports it.
  virtual bool can_remove(const Deletion& /*deletion*/) const { return true; }

  /// The naming rules of the file system the folder is on.
  virtual NameRules name_rules() const = 0;

  /// The code page in which the listing writes names of NameForm::ansi, which Windows rules read
  /// as characters of that code page. POSIX rules read no code page; names there are bytes.
  virtual CodePage code_page() const { return k_code_page_utf8; }

  /// True when the file `path` (relative to the current directory) lies in this folder or in any
  /// folder below it, as the system resolves the folder that holds it: through every link,
  /// junction, mount and "..", whatever the text of the path. False also when that folder cannot
  /// be opened.
  virtual bool holds(std::string_view /*path*/) const { return false; }

  /// What the listing found of link examiners that earlier runs left stuck (see StuckExaminers).
  virtual StuckExaminers stuck_examiners() const { return {}; }
};

/// Why a settings file is not used at all.
enum class SettingsRefusal : std::uint8_t {
  /// It is used: the runner's own, or missing (a write creates it under its exact name).
  none,
  /// Its exact name is missing and several other spellings of it exist (Linux, where names have
  /// letter case): which one is meant cannot be told.
  ambiguous,
  /// It, or a link that leads to it, belongs to a user other than the runner or root, or such a
  /// user can write it or replace it (Linux).
  other_user,
};

/// What a settings file's name leads to.
struct SettingsCheck {
  SettingsRefusal refusal = SettingsRefusal::none;
  /// The names concerned: every spelling found, or the file refused.
  std::vector<std::string> names;
};

/// The settings file, as the profile functions read and write it.
class SettingsFile {
 public:
  virtual ~SettingsFile() = default;

  /// Whether the settings file `file` may be used. A refused file is never read or written, under
  /// this spelling of its name or any other. Every other spelling of `file` addresses what this
  /// one does.
  virtual SettingsCheck check_settings_file(std::string_view /*file*/) { return {}; }

  /// The value of `key` in `section` of the settings file `file`, at most 1023 characters, or
  /// `fallback` when the file, the section or the key is missing, or the file is no regular file.
  virtual std::string read_setting(std::string_view section, std::string_view key,
                                   std::string_view fallback, std::string_view file) = 0;

  /// Creates or replaces `key` in `section` of `file`, creating the file and the section where
  /// needed. Fails, with the system's reason, when the file could not be written (or is no
  /// regular file); the file is then as it was.
  virtual Outcome write_setting(std::string_view section, std::string_view key,
                                std::string_view value, std::string_view file) = 0;
};

/// Starts commands.
class Launcher {
 public:
  virtual ~Launcher() = default;

  /// Starts `command` (a program word and its argument text, as the launch rules take a command
  /// text apart) as a separate process, never waiting for it; the job is the caller's (see
  /// Processes).
  virtual Started launch(const LaunchText& command) = 0;
};

/// Reads a service's state.
class ServiceMonitor {
 public:
  virtual ~ServiceMonitor() = default;

  /// The state of the service `name`, read within a bounded time.
  virtual ServiceStatus query_service(std::string_view name) = 0;
};

/// Time, for the restart wait.
class Clock {
 public:
  virtual ~Clock() = default;

  /// A monotonic clock reading.
  virtual Ticks clock() = 0;

  /// Sleeps for about `duration`; may return early, so callers read the clock again.
  virtual void sleep_for(Ticks duration) = 0;
};

/// A reading of the local wall clock, as the system shows the date and time.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

/// A file opened for appending: every write goes to its end.
class AppendFile {
 public:
  virtual ~AppendFile() = default;

  /// The file's size in bytes when it was opened, plus what was appended since.
  virtual std::uint64_t size() const = 0;

  /// Appends `text` whole. False when it could not (a full disk, say); part of it may be written.
  virtual bool append(std::string_view text) = 0;

  /// Closes the file and renames it to its name with ".1" added, in the folder it was opened in,
  /// replacing an older file of that name. Only a regular file of the runner's that still has the
  /// name it was opened by is renamed, and only over a regular file of the runner's. False when
  /// it was not renamed. The file is closed either way.
  virtual bool set_aside() = 0;
};

/// Why a run log was not written to the file the settings name.
enum class LogRefusal : std::uint8_t {
  /// It was written.
  none,
  /// It could not be opened or written: no such folder, no access, a full disk.
  unavailable,
  /// It is no regular file on a disk: a FIFO, a device or a device path, a folder.
  not_a_file,
  /// Its name is a symbolic link, a junction or another reparse point, or a link on its way lies
  /// in a folder that another user can write.
  link,
  /// It has more than one name (a hard link).
  hard_link,
  /// It belongs to another user.
  other_owner,
  /// A user other than the runner (root, Administrators and SYSTEM aside) can write its folder,
  /// or a folder on its way, and so put anything there.
  open_folder,
  /// It lies inside the public folder.
  public_folder,
  /// It is the settings file, under one of its names or a link to it.
  settings_file,
  /// It reached the size limit and could not be set aside.
  not_set_aside,
};

/// A log file opened for appending, or why not.
struct LogOpening {
  std::unique_ptr<AppendFile> file;
  LogRefusal refusal = LogRefusal::unavailable;
};

/// What the run log needs: a file to append to, the local wall clock for its time stamps, and a
/// place where a run leaves what the next run's log is to say.
class LogOutput {
 public:
  virtual ~LogOutput() = default;

  /// Opens `path` (relative to the current directory) for appending, creating it when missing,
  /// as a careful daemon opens its log: never through a link, never anything but a regular file
  /// with one name that belongs to the runner, never in a folder that another user can write
  /// (unless that folder is sticky and the file the runner's), and a new file is readable by its
  /// owner and group alone. A FIFO or a device is found without opening it.
  virtual LogOpening open_append(std::string_view path) = 0;

  /// True when `path` and the settings file `settings_file` are one and the same file, as the
  /// system resolves them (the settings file by the rules of the settings functions).
  virtual bool is_settings_file(std::string_view path, std::string_view settings_file) = 0;

  /// The lines an earlier run in this working folder left for the next log that can be written,
  /// or nothing.
  virtual std::string earlier_notes() = 0;

  /// Replaces the lines left for the next run in this working folder; empty text removes them.
  /// Only the runner and administrators can read or change them.
  virtual void leave_notes(std::string_view lines) = 0;

  /// The local date and time.
  virtual LocalTime local_time() = 0;

  /// The program's own process ID and the current directory, for the log's first line.
  virtual std::uint32_t process_id() { return 0; }
  virtual std::string current_folder() { return {}; }
};

/// The operations the program takes from the operating system. Failures are ordinary results
/// (false, or the default text); none of these throws. Texts are single-byte (ANSI) text, and
/// callers pass section, key, value and path texts already clipped.
class Platform : public SettingsFile,
                 public Launcher,
                 public Processes,
                 public ServiceMonitor,
                 public Clock,
                 public LogOutput {
 public:
  /// Takes the lock that keeps every other run off the settings file of the current directory,
  /// however its path is spelt, until the program ends. A lock left by a run that died is free
  /// again.
  virtual RunLock lock_settings() { return RunLock::taken; }

  /// True when `path` names an existing file or folder that is not offline.
  virtual bool path_present(std::string_view path) = 0;

  /// Loads `file` as the default window icon; a missing file, or one that is no regular file,
  /// leaves none and is not reported.
  virtual void set_default_icon(std::string_view file) = 0;

  /// Opens the folder `path` (see PublicFolder). Never null: a folder that cannot be opened gives
  /// an object that is no root and whose listing fails.
  virtual std::unique_ptr<PublicFolder> open_folder(std::string_view path) = 0;
};

/// The platform of the operating system the program was built for.
std::unique_ptr<Platform> make_real_platform();

}  // namespace sweepmark
