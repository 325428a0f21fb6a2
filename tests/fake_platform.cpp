#include "fake_platform.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "base/fixed_text.h"

namespace sweepmark::testing {

std::string FakePlatform::file_key(std::string_view name) {
  std::string key = upper(name);
  std::replace(key.begin(), key.end(), '/', '\\');
  // ".\x" and "x" name one file of the current directory.
  while (key.starts_with(".\\")) {
    key.erase(0, 2);
  }
  return key;
}

std::string FakePlatform::file(std::string_view name) const {
  const auto found = files.find(file_key(name));
  return found == files.end() ? std::string() : found->second.text();
}

std::vector<std::string> FakePlatform::launched_texts() const {
  std::vector<std::string> texts;
  for (const Launch& launch : launches) {
    texts.push_back(launch.text);
  }
  return texts;
}

std::vector<std::string> FakePlatform::deleted_names() const {
  std::vector<std::string> names;
  for (const Launch& launch : launches) {
    if (launch.kind == Launch::Kind::deletion) {
      names.push_back(launch.name);
    }
  }
  return names;
}

std::string FakePlatform::read_setting(std::string_view section, std::string_view key,
                                       std::string_view fallback, std::string_view file) {
  calls.push_back("read " + std::string(section) + " " + std::string(key));
  const auto found = files.find(file_key(file));
  if (found == files.end()) {
    return std::string(fallback);
  }
  const std::optional<std::string_view> value = found->second.find(section, key);
  if (!value) {
    return std::string(fallback);
  }
  // What a 1024-byte buffer can hold.
  std::string result(value->substr(0, 1023));
  return result.substr(0, result.find('\0'));
}

Outcome FakePlatform::write_setting(std::string_view section, std::string_view key,
                                    std::string_view value, std::string_view file) {
  calls.push_back("write " + std::string(section) + " " + std::string(key) + "=" +
                  std::string(value));
  if (fail_writes) {
    return Outcome::failed(k_access_denied);
  }
  if (!files[file_key(file)].set(section, key, value)) {
    return Outcome::failed({87, "The parameter is incorrect"});
  }
  return {};
}

bool FakePlatform::path_present(std::string_view path) {
  calls.push_back("test " + std::string(path));
  return present_paths.count(std::string(path)) != 0;
}

void FakePlatform::set_default_icon(std::string_view file) {
  calls.push_back("icon " + std::string(file));
}

namespace {

/// A folder the fake platform opened: it only knows its path and asks the platform for the rest.
class FakeFolder final : public PublicFolder {
 public:
  FakeFolder(FakePlatform& platform, std::string_view path)
      : m_platform(platform),
        m_path(path),
        m_rules(platform.rules),
        m_code_page(platform.code_page) {}

  bool is_root() const override { return m_platform.root_folders.count(m_path) != 0; }
  Outcome list(FolderEntries& list) override { return m_platform.list_folder(m_path, list); }
  std::string resolved_path() const override { return "\\\\?\\" + m_path; }
  Started remove(const Deletion& deletion) override {
    return m_platform.remove_entry(m_path, deletion);
  }
  bool still_there(const Deletion& deletion) override {
    return m_platform.entry_still_there(deletion);
  }
  std::string removal_error(std::uint32_t exit_code) const override {
    return exit_code == 0 ? std::string() : "exit code " + std::to_string(exit_code);
  }
  Move move_aside(const Deletion& deletion, std::string& reason) override {
    const Move move = m_platform.move_entry_aside(deletion, reason);
    m_holding = m_holding || move == Move::moved;
    return move;
  }
  std::string holding_folder() const override {
    return m_holding ? "Sweepmark-deleting-1" : std::string();
  }
  RunLock lock_for_run() override {
    return m_platform.locks_held.count(m_path) != 0 ? RunLock::held_elsewhere : RunLock::taken;
  }
  bool can_remove(const Deletion& deletion) const override {
    return m_platform.can_remove_entry(m_path, deletion);
  }
  NameRules name_rules() const override { return m_rules; }
  CodePage code_page() const override { return m_code_page; }
  bool holds(std::string_view path) const override {
    return m_platform.inside_public_folder.count(FakePlatform::file_key(path)) != 0;
  }
  StuckExaminers stuck_examiners() const override { return m_platform.stuck; }

 private:
  FakePlatform& m_platform;
  std::string m_path;
  NameRules m_rules;
  CodePage m_code_page;
  bool m_holding = false;
};

}  // namespace

RunLock FakePlatform::lock_settings() {
  return locks_held.count("settings") != 0 ? RunLock::held_elsewhere : RunLock::taken;
}

std::unique_ptr<PublicFolder> FakePlatform::open_folder(std::string_view path) {
  return std::make_unique<FakeFolder>(*this, path);
}

Outcome FakePlatform::list_folder(std::string_view path, FolderEntries& list) {
  calls.push_back("list " + std::string(path));
  const auto found = folders.find(std::string(path));
  if (found == folders.end()) {
    return Outcome::failed(k_no_such_folder);
  }
  list.insert(list.end(), found->second.begin(), found->second.end());
  return {};
}

Start FakePlatform::record(Launch launch) {
  calls.push_back("launch " + launch.text);
  launch.at = now;
  now += launch_cost;
  if (launch_fails && launch_fails(launch)) {
    return Start::failed;
  }
  const auto alive = static_cast<std::size_t>(
      std::count_if(m_processes.begin(), m_processes.end(),
                    [this](const auto& process) { return process.second.ends > now; }));
  if (alive >= process_limit) {
    ++refusals;
    return Start::no_resources;
  }
  launches.push_back(std::move(launch));
  return Start::started;
}

void FakePlatform::set_service(std::uint32_t state) {
  service.state = state;
  service.settles_to = 0;
  service.history.emplace_back(state, now);
}

void FakePlatform::settle_service() {
  if (service.settles_to != 0 && now >= service.settles_at) {
    const std::uint32_t to = service.settles_to;
    const Ticks at = service.settles_at;
    service.state = to;
    service.settles_to = 0;
    service.history.emplace_back(to, at);
  }
}

Started FakePlatform::launch(const LaunchText& command) {
  std::string text(command.program);
  if (!command.arguments.empty()) {
    text += ' ';
    text += command.arguments;
  }
  const Start start = record({Launch::Kind::command, text, {}, {}, false, NameForm::ansi, {}, {}});
  if (start != Start::started) {
    return {start, 0, start == Start::failed ? k_not_found : k_no_resources};
  }
  settle_service();
  // What the service control tool does to the service, and the exit code it ends with.
  std::uint32_t exit_code = 0;
  if (!service.installed && text.starts_with("sc ")) {
    exit_code = 1060;
  } else if (text.starts_with("sc stop")) {
    if (service.state == k_service_running) {
      set_service(k_service_stop_pending);
      if (!service.stop_hangs) {
        service.settles_to = k_service_stopped;
        service.settles_at = now + service.stop_time;
      }
    } else {
      exit_code = 1062;  // The service has not been started.
    }
  } else if (text.starts_with("sc start")) {
    if (service.state == k_service_stopped) {
      set_service(k_service_start_pending);
      service.settles_at = now + service.start_time;
      if (service.start_fails > 0) {
        --service.start_fails;
        service.settles_to = k_service_stopped;
        service.error = service.start_error;
      } else {
        service.settles_to = k_service_running;
        service.error = 0;
      }
    } else {
      exit_code = 1056;  // An instance of the service is already running.
    }
  }
  settle_service();
  if (command_exit) {
    exit_code = command_exit(text);
  }
  const Job job = m_next_job++;
  m_processes[job] = {launches.back().at + command_time, Ending::ran, true, exit_code, false, {}};
  return {Start::started, job, {}};
}

Started FakePlatform::remove_entry(std::string_view path, const Deletion& deletion) {
  // What a backend makes of a deletion is its own business (deletion_command_test.cpp and the
  // backends' tests); the run only decides which subfolder goes.
  const Start start = record({Launch::Kind::deletion,
                              "delete " + std::string(deletion.name),
                              std::string(path),
                              std::string(deletion.name),
                              deletion.link,
                              deletion.form,
                              {},
                              deletion.place});
  if (start != Start::started) {
    return {start, 0, start == Start::failed ? k_not_found : k_no_resources};
  }
  const std::string name(deletion.name);
  const auto time = deletion_times.find(name);
  const Ticks runs = time == deletion_times.end() ? deletion_time : time->second;
  const auto death = dies_at_start.find(name);
  const bool dies = death != dies_at_start.end();
  if (dies) {
    dies_at_start.erase(death);
  }
  const Job job = m_next_job++;
  const Ticks started = launches.back().at;
  m_processes[job] = {runs == k_never ? k_never : started + runs,
                      dies ? Ending::could_not_start : Ending::ran,
                      true,
                      0,
                      true,
                      name};
  peak_running = std::max(peak_running, running());
  return {Start::started, job, {}};
}

std::optional<Ended> FakePlatform::wait_any(std::span<const Job> jobs, Ticks timeout) {
  calls.push_back("wait");
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto found = m_processes.find(jobs[i]);
    if (found != m_processes.end() && found->second.watched &&
        (!first || found->second.ends < m_processes[jobs[*first]].ends)) {
      first = i;
    }
  }
  Ticks deadline = timeout >= k_never - now ? k_never : now + timeout;
  deadline = std::min(deadline, std::max(signal_at, now));
  if (!first || m_processes[jobs[*first]].ends > deadline) {
    now = deadline == k_never ? now : deadline;
    settle_service();
    return std::nullopt;
  }
  const Job job = jobs[*first];
  const Process ended = m_processes[job];
  now = std::max(now, ended.ends);
  settle_service();
  m_processes.erase(job);
  if (ended.deletion && ended.ending == Ending::ran) {
    const auto stay = stays.find(ended.name);
    if (stay != stays.end()) {
      stays.erase(stay);
      m_left.insert(ended.name);
    } else {
      m_left.erase(ended.name);
    }
  }
  return Ended{*first, ended.ending, ended.exit_code};
}

void FakePlatform::release(Job job) {
  const auto found = m_processes.find(job);
  if (found != m_processes.end()) {
    found->second.watched = false;
  }
}

std::string_view FakePlatform::told_to_end() {
  return now >= signal_at ? "SIGTERM" : "";
}

ServiceStatus FakePlatform::query_service(std::string_view /*name*/) {
  calls.push_back("query");
  settle_service();
  ServiceStatus status;
  if (!service.installed) {
    status.problem = "the service does not exist (1060)";
    return status;
  }
  status.state = service.state;
  status.error = service.error;
  if (service.state == k_service_stop_pending || service.state == k_service_start_pending) {
    status.wait_hint_ms = service.wait_hint_ms;
  }
  return status;
}

std::size_t FakePlatform::running() const {
  return static_cast<std::size_t>(
      std::count_if(m_processes.begin(), m_processes.end(), [this](const auto& process) {
        return process.second.deletion && process.second.ends > now;
      }));
}

bool FakePlatform::can_remove_entry(std::string_view /*path*/, const Deletion& deletion) const {
  return out_of_reach.count(std::string(deletion.name)) == 0;
}

bool FakePlatform::entry_still_there(const Deletion& deletion) const {
  return m_left.count(std::string(deletion.name)) != 0;
}

Move FakePlatform::move_entry_aside(const Deletion& deletion, std::string& reason) {
  const std::string name(deletion.name);
  calls.push_back("move " + name);
  now += move_time;
  if (unmovable.count(name) != 0) {
    reason = "a file in it is open";
    return Move::refused;
  }
  moved.push_back(name);
  return Move::moved;
}

void FakePlatform::sleep_for(Ticks duration) {
  calls.push_back("sleep");
  sleeps.push_back(duration);
  const Ticks slept = std::max(Ticks{1}, duration * sleep_percent / 100);
  now = signal_at > now && signal_at - now < slept ? signal_at : now + slept;
  settle_service();
}

namespace {

/// A file of `append_files`, addressed by its name.
class FakeAppendFile final : public AppendFile {
 public:
  FakeAppendFile(FakePlatform& platform, std::string key)
      : m_platform(platform), m_key(std::move(key)) {}
  std::uint64_t size() const override { return m_platform.append_files[m_key].size(); }
  bool append(std::string_view text) override {
    m_platform.calls.push_back("append " + m_key);
    if (m_platform.fail_appends) {
      return false;
    }
    m_platform.append_files[m_key] += text;
    return true;
  }
  bool set_aside() override {
    m_platform.calls.push_back("set-aside " + m_key);
    if (m_platform.fail_set_aside) {
      return false;
    }
    m_platform.append_files[m_key + ".1"] = std::move(m_platform.append_files[m_key]);
    m_platform.append_files.erase(m_key);
    return true;
  }

 private:
  FakePlatform& m_platform;
  std::string m_key;
};

}  // namespace

LogOpening FakePlatform::open_append(std::string_view path) {
  calls.push_back("open-append " + std::string(path));
  const std::string key = file_key(path);
  const auto refused = log_refusals.find(key);
  if (refused != log_refusals.end()) {
    return {nullptr, refused->second};
  }
  append_files[key];
  return {std::make_unique<FakeAppendFile>(*this, key), LogRefusal::none};
}

bool FakePlatform::is_settings_file(std::string_view path, std::string_view settings_file) {
  return file_key(path) == file_key(settings_file);
}

SettingsCheck FakePlatform::check_settings_file(std::string_view file) {
  calls.push_back("check " + std::string(file));
  return settings_check;
}

std::string FakePlatform::earlier_notes() {
  calls.push_back("read-notes");
  return notes;
}

void FakePlatform::leave_notes(std::string_view lines) {
  calls.push_back("leave-notes");
  notes = lines;
}

LocalTime FakePlatform::local_time() {
  // Within one day, which is all the tests need.
  const long long start_ms =
      ((wall_start.hour * 60LL + wall_start.minute) * 60 + wall_start.second) * 1000 +
      wall_start.millisecond;
  const long long ms =
      start_ms + std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  LocalTime time = wall_start;
  time.hour = static_cast<int>(ms / 3'600'000 % 24);
  time.minute = static_cast<int>(ms / 60'000 % 60);
  time.second = static_cast<int>(ms / 1000 % 60);
  time.millisecond = static_cast<int>(ms % 1000);
  return time;
}

std::string FakePlatform::appended(std::string_view name) const {
  const auto found = append_files.find(file_key(name));
  return found == append_files.end() ? std::string() : found->second;
}

FolderEntry entry(std::string_view name, std::uint8_t attrib, std::string_view shortname,
                  bool link) {
  FolderEntry result;
  result.NAME.assign(name);
  result.SHORTNAME = shortname.empty() ? name : shortname;
  result.ATTRIB = attrib;
  result.LINK = link;
  return result;
}

FolderEntry wide_entry(std::string_view utf8_name, std::string_view shortname, NameForm form) {
  FolderEntry result = entry(utf8_name, k_attrib_directory, shortname);
  result.FORM = form;
  return result;
}

}  // namespace sweepmark::testing
