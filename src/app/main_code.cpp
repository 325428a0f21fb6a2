#include "app/main_code.h"

#include <memory>
#include <string>

#include "app/ini_manager.h"
#include "app/run_log.h"
#include "app/settings.h"
#include "clean/cleaning_run.h"
#include "clean/failures.h"
#include "winrules/root_path.h"

namespace sweepmark {
namespace {

std::string read_own_setting(Platform& platform, std::string_view key) {
  return platform.read_setting(k_settings_section, key, "", k_settings_file);
}

bool write_own_setting(Platform& platform, Failures& failures, RunLog& log, std::string_view key,
                       std::string_view value) {
  const Outcome written = platform.write_setting(k_settings_section, key, value, k_settings_file);
  if (!written) {
    failures.note(Failure::settings_not_written);
    log.settings_not_written(key, value, written.error());
  }
  return static_cast<bool>(written);
}

/// Takes a run lock: false when another run holds it, which ends this run with nothing done. A
/// lock that cannot be had at all is logged, and the run goes on without it.
bool take_lock(RunLock lock, Failures& failures, RunLog& log, Locked what) {
  if (lock == RunLock::held_elsewhere) {
    failures.note(Failure::another_run);
    log.another_run(what);
    return false;
  }
  if (lock == RunLock::unavailable) {
    log.lock_unavailable(what);
  }
  return true;
}

/// Everything between the start and the end of the run: the settings, the guards, the cleaning
/// run and the INI manager's write-back. Returns early where the run ends.
void run_steps(Platform& platform, Settings& settings, Failures& failures, IniManager& ini,
               RunLog& log, std::unique_ptr<PublicFolder>& folder) {
  const std::string public_path = read_own_setting(platform, k_public_path_key);
  settings.PublicPath = public_path;
  // The field holds 255 characters; a longer value would be cut, and a cut path can name a parent
  // of the folder meant, so it is refused below instead.
  const bool public_path_cut = clip(public_path).size() > settings.PublicPath.full().size();
  // The folder is opened, and locked against other runs, before anything is written: a run that
  // finds another one at work on it leaves the settings file as it is.
  const std::string_view path = settings.PublicPath.clipped();
  if (!path.empty() && !public_path_cut && !is_root_path(path)) {
    folder = platform.open_folder(path);
    if (!take_lock(folder->lock_for_run(), failures, log, Locked::public_folder)) {
      return;
    }
  }
  std::string_view found;
  bool recorded = false;
  if (path.empty()) {
    // Every candidate is tested, so the last one present is what the file ends up with. The
    // in-memory value stays blank: this run only records what it found.
    for (const Candidate& candidate : k_candidates) {
      if (platform.path_present(candidate.tested)) {
        found = candidate.recorded;
        recorded =
            write_own_setting(platform, failures, log, k_public_path_key, candidate.recorded);
      }
    }
  }

  settings.Restart = read_own_setting(platform, k_restart_key);
  if (settings.Restart.clipped().empty()) {
    write_own_setting(platform, failures, log, k_restart_key, k_restart_default);
  }

  if (path.empty()) {
    if (found.empty()) {
      // Nothing can ever be cleaned until an administrator acts: that is no success, on this run
      // or any later one.
      failures.note(Failure::no_public_folder);
      log.no_public_folder();
    } else {
      log.public_folder_found(found, recorded);
    }
    return;
  }
  if (folder == nullptr) {
    failures.note(Failure::root_refused);
    log.public_folder_refused(path, public_path_cut ? Refusal::too_long : Refusal::root);
    return;
  }
  // The text guard sees only the spelling; what counts is the folder the system resolves it to,
  // through links, mounts and relative climbs. It was opened once, before any command starts.
  if (folder->is_root()) {
    failures.note(Failure::root_refused);
    log.public_folder_refused(path, Refusal::root);
    return;
  }

  log.public_folder(path, folder->resolved_path());
  log.keep_out_of(*folder);
  failures.note(cleaning_run(platform, *folder, path, settings.Restart.clipped(), log));
  log.stuck_examiners(folder->stuck_examiners());

  ini.update();
  if (const Outcome written = ini.shutdown(platform); !written) {
    failures.note(Failure::settings_not_written);
    log.settings_not_written(k_sectors_key, std::to_string(ini.count()), written.error());
  }
}

}  // namespace

int main_code(Platform& platform) {
  // What the runtime's start hooks set up: blank settings and the INI manager. The class
  // library's error manager reports nothing; what the run learns goes into one failure set.
  Settings settings;
  Failures failures;
  IniManager ini;

  // A settings file that another user could have planted or changed is never read or written,
  // so nothing it says can reach the run, its log included.
  const SettingsCheck check = platform.check_settings_file(k_settings_file);
  if (check.refusal != SettingsRefusal::none) {
    failures.note(Failure::root_refused);
    RunLog(platform, platform, "").settings_refused(check);
    return failures.exit_code();
  }

  ini.init(platform, k_ini_manager_file);
  platform.set_default_icon(k_icon_file);

  // The public folder outlives the log, which is never written inside it.
  std::unique_ptr<PublicFolder> folder;
  // Read before the other keys, so that the log sees the whole run; blank, it keeps nothing.
  RunLog log(platform, platform, read_own_setting(platform, k_log_file_key));
  log.run_started();
  if (take_lock(platform.lock_settings(), failures, log, Locked::settings_file)) {
    run_steps(platform, settings, failures, ini, log, folder);
  }
  log.run_ended(failures);
  return failures.exit_code();
}

}  // namespace sweepmark
