#pragma once

#include <array>
#include <string_view>

namespace sweepmark {

/// A part of the work the program knows it could not do. The values are the bits of the exit code.
enum class Failure : unsigned {
  settings_not_written = 1,
  folder_not_listed = 2,
  /// `PublicPath` resolves to a root or is too long, or the settings file is refused.
  root_refused = 4,
  launch_failed = 8,
  subfolder_skipped = 16,
  /// `PublicPath` is blank and none of the candidate folders exists: no run can clean anything.
  no_public_folder = 32,
  /// The run was to stop the service and start it again, and it does not run at the end.
  service_not_running = 64,
  /// Another run held the settings file or the public folder: this one did nothing.
  another_run = 128,
};

/// Each bit with what it means, as the log and both READMEs word it.
struct FailureText {
  Failure bit;
  std::string_view text;
};

inline constexpr std::array<FailureText, 8> k_failure_texts = {{
    {Failure::settings_not_written, "the settings file could not be written"},
    {Failure::folder_not_listed, "the public folder could not be listed"},
    {Failure::root_refused, "PublicPath or the settings file was refused"},
    {Failure::launch_failed, "a command could not be launched"},
    {Failure::subfolder_skipped, "a subfolder was left alone or is still there"},
    {Failure::no_public_folder, "no public folder is known"},
    {Failure::service_not_running,
     "the service was to be stopped and started again, and is not running at the end of the run"},
    {Failure::another_run, "another run was going on; this one did nothing"},
}};

// Every bit has its text, in the order of the bits.
static_assert([] {
  unsigned bit = 1;
  for (const FailureText& text : k_failure_texts) {
    if (static_cast<unsigned>(text.bit) != bit || text.text.empty()) {
      return false;
    }
    bit <<= 1;
  }
  return true;
}());

/// What a run learnt about its own failures, from the purge up to the exit code, which is its one
/// outward trace besides the run log an administrator may ask for.
class Failures {
 public:
  void note(Failure failure) { m_bits |= static_cast<unsigned>(failure); }
  void note(const Failures& others) { m_bits |= others.m_bits; }
  bool noted(Failure failure) const { return (m_bits & static_cast<unsigned>(failure)) != 0; }
  bool none() const { return m_bits == 0; }

  /// 0 when the run did its work, otherwise the failures noted, one bit each.
  int exit_code() const { return static_cast<int>(m_bits); }

 private:
  unsigned m_bits = 0;
};

}  // namespace sweepmark
