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

bool FakePlatform::write_setting(std::string_view section, std::string_view key,
                                 std::string_view value, std::string_view file) {
  calls.push_back("write " + std::string(section) + " " + std::string(key) + "=" +
                  std::string(value));
  if (fail_writes) {
    return false;
  }
  return files[file_key(file)].set(section, key, value);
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
  bool list(FolderEntries& list) override { return m_platform.list_folder(m_path, list); }
  Started remove(const Deletion& deletion) override {
    return m_platform.remove_entry(m_path, deletion);
  }
  std::optional<Ended> wait_any(std::span<const Job> jobs, Ticks timeout) override {
    return m_platform.wait_for(jobs, timeout);
  }
  void release(Job job) override { m_platform.let_go(job); }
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
};

}  // namespace

std::unique_ptr<PublicFolder> FakePlatform::open_folder(std::string_view path) {
  return std::make_unique<FakeFolder>(*this, path);
}

bool FakePlatform::list_folder(std::string_view path, FolderEntries& list) {
  calls.push_back("list " + std::string(path));
  const auto found = folders.find(std::string(path));
  if (found == folders.end()) {
    return false;
  }
  list.insert(list.end(), found->second.begin(), found->second.end());
  return true;
}

Start FakePlatform::record(Launch launch) {
  calls.push_back("launch " + launch.text);
  launch.at = now;
  now += launch_cost;
  if (launch_fails && launch_fails(launch)) {
    return Start::failed;
  }
  if (running() >= process_limit) {
    ++refusals;
    return Start::no_resources;
  }
  launches.push_back(std::move(launch));
  return Start::started;
}

Start FakePlatform::launch(const LaunchText& command) {
  std::string text(command.program);
  if (!command.arguments.empty()) {
    text += ' ';
    text += command.arguments;
  }
  return record({Launch::Kind::command, std::move(text), {}, {}, false, NameForm::ansi, {}});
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
                              {}});
  if (start != Start::started) {
    return {start, 0};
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
                      dies ? Ending::could_not_start : Ending::ran, true};
  peak_running = std::max(peak_running, running());
  return {Start::started, job};
}

std::optional<Ended> FakePlatform::wait_for(std::span<const Job> jobs, Ticks timeout) {
  calls.push_back("wait");
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto found = m_processes.find(jobs[i]);
    if (found != m_processes.end() && found->second.watched &&
        (!first || found->second.ends < m_processes[jobs[*first]].ends)) {
      first = i;
    }
  }
  const Ticks deadline = timeout >= k_never - now ? k_never : now + timeout;
  if (!first || m_processes[jobs[*first]].ends > deadline) {
    now = deadline == k_never ? now : deadline;
    return std::nullopt;
  }
  const Process ended = m_processes[jobs[*first]];
  now = std::max(now, ended.ends);
  m_processes.erase(jobs[*first]);
  return Ended{*first, ended.ending};
}

void FakePlatform::let_go(Job job) {
  const auto found = m_processes.find(job);
  if (found != m_processes.end()) {
    found->second.watched = false;
  }
}

std::size_t FakePlatform::running() const {
  return static_cast<std::size_t>(
      std::count_if(m_processes.begin(), m_processes.end(),
                    [this](const auto& process) { return process.second.ends > now; }));
}

bool FakePlatform::can_remove_entry(std::string_view /*path*/, const Deletion& deletion) const {
  return out_of_reach.count(std::string(deletion.name)) == 0;
}

void FakePlatform::sleep_for(Ticks duration) {
  calls.push_back("sleep");
  sleeps.push_back(duration);
  now += std::max(Ticks{1}, duration * sleep_percent / 100);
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
