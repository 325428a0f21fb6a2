// The Win32 backend's processes on the real Win32 API: the command launch, its search for the
// program, the wait for each command, and the service read through the service control manager.

#include <windows.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "wine_support.h"
#include "winrules/command_line.h"

namespace sweepmark {
namespace {

using namespace std::chrono_literals;

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = wine::scratch_folder();
    m_log = m_folder + "\\recorded.txt";
    const std::string recorder = wine::built_program("recorder.exe");
    wine::make_folder(m_folder + "\\bin");
    ASSERT_TRUE(CopyFileA(recorder.c_str(), (m_folder + "\\recorder.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(recorder.c_str(), (m_folder + "\\bin\\recorder.exe").c_str(), FALSE));
    ASSERT_TRUE(SetEnvironmentVariableA("SWEEPMARK_RECORDER_LOG", m_log.c_str()));
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    m_previous_folder = previous;
    ASSERT_TRUE(SetCurrentDirectoryA(m_folder.c_str()));
  }

  void TearDown() override { SetCurrentDirectoryA(m_previous_folder.c_str()); }

  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    const std::string text = wine::read_file(m_log).value_or("");
    // Complete lines only: a recorder may be writing the last one right now.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) {
        break;
      }
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  /// Launches `text` and waits for the process to end; its exit code, or nothing when it did not
  /// start or end in time.
  std::optional<std::uint32_t> run(const std::string& text) {
    const Started started = m_platform->launch(split_launch_text(text));
    if (started.start != Start::started) {
      return std::nullopt;
    }
    const std::optional<Ended> ended =
        m_platform->wait_any(std::span(&started.job, 1), std::chrono::seconds(60));
    return ended ? std::optional<std::uint32_t>(ended->exit_code) : std::nullopt;
  }

  std::string m_folder;
  std::string m_log;
  std::string m_previous_folder;
  std::unique_ptr<Platform> m_platform = make_real_platform();
};

TEST_F(Launch, StartsTheQuotedProgramWordWithTheArgumentsVerbatim) {
  const struct {
    std::string command_text;
    std::string command_line;
  } rows[] = {
      {"recorder", "\"recorder.exe\""},
      {"   recorder      ", "\"recorder.exe\""},
      {"recorder stop \"Clarion Application Broker\"",
       "\"recorder.exe\" stop \"Clarion Application Broker\""},
      {"RECORDER.EXE  a  \"b  c\"\\\" d\\   ", "\"RECORDER.EXE\" a  \"b  c\"\\\" d\\"},
      {"recorder %OS% !OS! ^ & | > x", "\"recorder.exe\" %OS% !OS! ^ & | > x"},
      {m_folder + "\\bin\\recorder x", "\"" + m_folder + "\\bin\\recorder.exe\" x"},
  };
  std::size_t count = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command_text);
    ASSERT_EQ(run(row.command_text), 0u);
    ++count;
    ASSERT_EQ(recorded().size(), count);
    EXPECT_EQ(recorded().back(), row.command_line + "|" + m_folder);
  }
}

TEST_F(Launch, ProgramThatCannotBeFoundStartsNothing) {
  for (const std::string& text : {std::string("no-such-program x"), std::string("   "),
                                  m_folder + "\\nowhere\\recorder x", std::string("bin x")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(m_platform->launch(split_launch_text(text)).start, Start::failed);
  }
}

TEST_F(Launch, SystemFolderWinsOverAPlantedProgram) {
  // Windows would look in the program's own folder and in the current directory first.
  const std::string recorder = m_folder + "\\recorder.exe";
  const std::string beside_program = wine::built_program("cmd.exe");
  ASSERT_TRUE(CopyFileA(recorder.c_str(), (m_folder + "\\cmd.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(recorder.c_str(), beside_program.c_str(), FALSE));
  const bool launched = run("cmd /d /c mkdir made-by-cmd") == 0u;
  const bool made = wine::exists(m_folder + "\\made-by-cmd");
  DeleteFileA(beside_program.c_str());
  EXPECT_TRUE(launched);
  EXPECT_TRUE(made) << "the real cmd.exe ran";
  EXPECT_TRUE(recorded().empty()) << "a planted cmd.exe ran";
}

TEST_F(Launch, OtherExtensionsAreOpenedByTheShell) {
  wine::write_file(m_folder + "\\make-marker.bat", "@mkdir opened-by-shell\r\n");
  // The shell gives no process to wait for: it counts as ended at once.
  ASSERT_EQ(run("make-marker.bat"), 0u);
  EXPECT_TRUE(wine::eventually([&] { return wine::exists(m_folder + "\\opened-by-shell"); }, 20s));
}

TEST_F(Launch, EachCommandIsAwaitedWithItsExitCode) {
  EXPECT_EQ(run("cmd /d /c exit 3"), 3u);
  EXPECT_EQ(run("cmd /d /c exit 0"), 0u);
}

TEST_F(Launch, AServiceIsReadThroughTheServiceControlManager) {
  const ServiceStatus missing = m_platform->query_service("Sweepmark no such service");
  EXPECT_EQ(missing.state, 0u);
  EXPECT_NE(missing.problem.find("(1060)"), std::string::npos) << missing.problem;
  EXPECT_FALSE(missing.no_resources);
}

}  // namespace
}  // namespace sweepmark
