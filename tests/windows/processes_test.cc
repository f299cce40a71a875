// The game's processes through the Toolhelp32 snapshot, and the command
// lines of the programs the loader starts.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/wide_windows.h"
#include "platform/windows/processes.h"
#include "platform/windows/windows_platform.h"
#include "support/files.h"

namespace tov::platform {
namespace {

// A copy of the stand-in program under the given name, running until
// Stop (or the end of the test).
class StandIn {
 public:
  // The child's standard input is the read end of a pipe whose write end stays here, so the
  // program runs for as long as write_ is open. A failed start is only recorded in started_, for
  // the test to check.
  StandIn(const testing::TempDir& dir, const std::string& name) {
    const std::string exe = dir / name;
    std::filesystem::copy_file(TOV_WAIT_STDIN, exe);
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    CreatePipe(&readEnd, &write_, &sa, 0);
    // The attributes above make both ends inheritable. If the child got a copy of the write end,
    // its input would never close, and Stop would wait forever.
    SetHandleInformation(write_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = readEnd;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Quoted because the temporary folder's path may hold spaces. CreateProcessW may write into
    // its command line, so it gets a buffer of our own.
    std::wstring cmd = L"\"" + Widen(exe) + L"\"";
    started_ = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_) != 0;
    CloseHandle(readEnd);
  }
  ~StandIn() { Stop(); }
  bool started() const { return started_; }
  uint32_t pid() const { return pi_.dwProcessId; }
  // The pipe must close before the wait, since that is what ends the child. A second call, such as
  // the destructor's after an explicit Stop, finds nothing left to do.
  void Stop() {
    if (write_ != nullptr) CloseHandle(write_);
    write_ = nullptr;
    if (!started_) return;
    WaitForSingleObject(pi_.hProcess, INFINITE);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
    started_ = false;
  }

 private:
  HANDLE write_ = nullptr;
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

TEST(WindowsProcesses, TheGameIsFoundByImageNameIgnoringCase) {
  testing::TempDir dir;
  WindowsPlatform p;
  // Shares its first eight letters with the game, so a match by prefix would be caught.
  StandIn other(dir, "deadlock-helper.exe");
  StandIn game(dir, "DeadLock.EXE");
  ASSERT_TRUE(other.started() && game.started());
  const auto pids = p.GamePIDs();
  EXPECT_TRUE(pids.contains(game.pid()));
  EXPECT_FALSE(pids.contains(other.pid()));
  EXPECT_TRUE(p.IsGameRunning());
  // A game with no visible window of its own has nothing to flash.
  EXPECT_FALSE(p.FlashGameWindow());
  EXPECT_FALSE(p.GameIsForeground());

  const uint32_t gone = game.pid();
  game.Stop();
  EXPECT_FALSE(p.GamePIDs().contains(gone));
}

TEST(WindowsProcesses, ArgumentsSurviveTheCommandLine) {
  // Backslashes count as escapes only before a quote. In a\\"b the two must become four, plus one
  // for the quote itself; in the folder with spaces the last one would otherwise swallow the
  // closing quote.
  const std::wstring cases[] = {L"plain", L"with space", L"", L"quote\"inside", L"trailing\\", L"C:\\dir with space\\",
                                L"a\\\\\"b", L"tovmod://install/x?y=1&z=\"2\""};
  for (const auto& arg : cases) {
    // CommandLineToArgvW reads the program name by simpler rules, so the argument under test has
    // to come second.
    const std::wstring line = L"prog.exe " + QuoteArgument(arg);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 2) << Narrow(line);
    EXPECT_EQ(std::wstring(argv[1]), arg) << Narrow(line);
    LocalFree(argv);
  }
}

TEST(WindowsProcesses, StartProgramReportsAProgramThatCannotStart) {
  WindowsPlatform p;
  testing::TempDir dir;
  EXPECT_TRUE(p.StartProgram(dir / "missing.exe", {"--background"}));
}

}  // namespace
}  // namespace tov::platform
