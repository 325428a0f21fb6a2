// The program as shipped, on the real platform, with every launch replaced by a no-op: what the
// listing and the selection cost in memory, without the processes they would start. Benchmark
// builds only; the shipped program has no such mode.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/main_code.h"
#include "platform/platform.h"

namespace {

/// The real folder, but nothing is removed.
class NoRemoval final : public sweepmark::PublicFolder {
 public:
  // Takes ownership of the real folder; every query below is answered by it, so the listing, the
  // naming rules and can_remove see the same folder a real run would.
  explicit NoRemoval(std::unique_ptr<PublicFolder> real) : m_real(std::move(real)) {}
  bool is_root() const override { return m_real->is_root(); }
  sweepmark::Outcome list(sweepmark::FolderEntries& list) override { return m_real->list(list); }
  // Reports each deletion as started without touching the folder, so the purge goes on selecting
  // and handing over every subfolder as it would in a real run.
  sweepmark::Started remove(const sweepmark::Deletion&) override {
    return {sweepmark::Start::started, 0, {}};
  }
  sweepmark::NameRules name_rules() const override { return m_real->name_rules(); }
  sweepmark::CodePage code_page() const override { return m_real->code_page(); }
  bool can_remove(const sweepmark::Deletion& deletion) const override {
    return m_real->can_remove(deletion);
  }
  bool holds(std::string_view path) const override { return m_real->holds(path); }

 private:
  std::unique_ptr<PublicFolder> m_real;
};

// Passes every call through to the real platform except open_folder, launch, wait_any and release,
// which are the only points where a run would start or await a process.
class NoLaunchPlatform final : public sweepmark::Platform {
 public:
  explicit NoLaunchPlatform(std::unique_ptr<Platform> real) : m_real(std::move(real)) {}

  std::string read_setting(std::string_view section, std::string_view key,
                           std::string_view fallback, std::string_view file) override {
    return m_real->read_setting(section, key, fallback, file);
  }
  sweepmark::Outcome write_setting(std::string_view section, std::string_view key,
                                   std::string_view value, std::string_view file) override {
    return m_real->write_setting(section, key, value, file);
  }
  sweepmark::SettingsCheck check_settings_file(std::string_view file) override {
    return m_real->check_settings_file(file);
  }
  bool path_present(std::string_view path) override { return m_real->path_present(path); }
  void set_default_icon(std::string_view file) override { m_real->set_default_icon(file); }
  std::unique_ptr<sweepmark::PublicFolder> open_folder(std::string_view path) override {
    // Each folder opened is wrapped as well, so that deletions made through the folder start
    // nothing, just like commands made through launch.
    return std::make_unique<NoRemoval>(m_real->open_folder(path));
  }
  sweepmark::Started launch(const sweepmark::LaunchText&) override {
    // A command is reported as started, but no process exists; wait_any and release below agree
    // with that.
    return {sweepmark::Start::started, 0, {}};
  }
  // Nothing was started: whatever is waited for has ended at once.
  std::optional<sweepmark::Ended> wait_any(std::span<const sweepmark::Job> jobs,
                                           sweepmark::Ticks) override {
    // An empty span yields nothing, since there is no job to end; any other span yields one ended
    // job at once, so no wait ever blocks.
    return jobs.empty() ? std::nullopt : std::optional<sweepmark::Ended>(sweepmark::Ended{});
  }
  // Launch held no handle, so there is nothing to free.
  void release(sweepmark::Job) override {}
  sweepmark::ServiceStatus query_service(std::string_view name) override {
    return m_real->query_service(name);
  }
  // Time stays real: the clock and every sleep go to the real platform, so pauses the run takes
  // still last as long as usual.
  sweepmark::Ticks clock() override { return m_real->clock(); }
  void sleep_for(sweepmark::Ticks duration) override { m_real->sleep_for(duration); }
  sweepmark::LogOpening open_append(std::string_view path) override {
    return m_real->open_append(path);
  }
  bool is_settings_file(std::string_view path, std::string_view settings_file) override {
    return m_real->is_settings_file(path, settings_file);
  }
  std::string earlier_notes() override { return m_real->earlier_notes(); }
  void leave_notes(std::string_view lines) override { m_real->leave_notes(lines); }
  sweepmark::LocalTime local_time() override { return m_real->local_time(); }

 private:
  std::unique_ptr<Platform> m_real;
};

}  // namespace

int main() {
  // The real platform is built once and owned by the wrapper for the whole run; main_code's result
  // becomes the exit code unchanged.
  NoLaunchPlatform platform(sweepmark::make_real_platform());
  return sweepmark::main_code(platform);
}
