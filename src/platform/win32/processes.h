#pragma once

// The processes the Win32 backend starts: the one door every command goes through, and the
// processes it then waits for.

#include <windows.h>

#include <map>
#include <optional>
#include <span>

#include "platform/platform.h"
#include "winrules/command_line.h"

namespace sweepmark {

/// A started process: how the start went and, where there is one, the process's handle, which the
/// caller then owns.
struct StartedProcess {
  Start start = Start::failed;
  HANDLE process = nullptr;
  /// Why it did not start.
  DWORD error = 0;
};

/// Starts the command `text`, written in `code_page` (the ANSI code page, or UTF-8 for a name the
/// ANSI code page cannot carry), as a process of its own, without waiting for it. Every command
/// of the program starts here, and its text is made wide once, here; the wide functions then see
/// exactly what the ANSI ones would have.
///
/// The program word follows the launch rules: one with an extension other than ".exe" is handed
/// to the shell's "open" action; any other runs with ".exe" appended where it has no extension,
/// from the command line made of the quoted program word and the argument text. A program word
/// without a path is taken from the system folder where it is there, named as the application:
/// the program runs as administrator in a folder others may write to, and Windows' standard
/// search would look in the program's own folder and the current directory first, where a
/// planted `cmd.exe` would run with our rights. Any other word is left to that search. The child
/// inherits no handle, gets our environment and current directory and a console window of its
/// own, shown normally. A program whose manifest asks for more rights than ours is handed to the
/// shell's "open" action once, which gives no handle to wait on.
StartedProcess start_process(const LaunchText& text, UINT code_page);

/// A wait in whole milliseconds, rounded up so that it never ends early, and short of INFINITE.
DWORD wait_milliseconds(Ticks duration);

/// The processes the program started and waits for, each under a job number, with the handle the
/// system gave it: none for one the shell started for us, which cannot be waited for.
class ProcessTable {
 public:
  ProcessTable() = default;
  ~ProcessTable();
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  Job add(HANDLE process);

  std::optional<Ended> wait_any(std::span<const Job> jobs, Ticks timeout);

  /// Closes the handle of `job`, if it has one, and forgets it: the process runs on unwatched.
  void forget(Job job);

 private:
  std::map<Job, HANDLE> m_processes;
  Job m_next_job = 1;
};

}  // namespace sweepmark
