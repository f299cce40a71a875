#include "platform/linux/proc_scan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/linux/linux_platform.h"
#include "platform/testing_helpers.h"
#include "support/process.h"

namespace tov::platform {
namespace {

using testing::Child;
using testing::StartFakeGame;
using testing::TempDir;

using namespace std::string_literals;

TEST(ProcScan, DecidesFromStatAndCommandLine) {
  struct Case {
    std::string stat, cmdline;
    bool game;
  };
  const Case cases[] = {
      {"100 (deadlock.exe) S 1 100", "", true},
      {"100 (DeadLock.EXE) R 1 100", "", true},
      {"100 (wine64-preload) S 1 100", "Z:\\games\\Deadlock\\game\\bin\\win64\\deadlock.exe\0-novid\0"s, true},
      {"100 (sleep) S 1 100", "/tmp/x/DEADLOCK.exe\0" "600"s, true},
      {"100 (deadlock.exe) Z 1 100", "", false},  // a zombie is not running
      {"100 (deadlock.exe.bak) S 1 100", "", false},
      {"100 (sleep) S 1 100", "/tmp/notdeadlock.exe\0"s, false},
      {"100 (sleep) S 1 100", "sleep\0deadlock.exe\0"s, false},  // only argv[0] counts
      {"100 (a) (deadlock.exe) S 1 100", "", false},        // comm "a) (deadlock.exe"
      {"100 (x) deadlock.exe) S 1 100", "", false},
      {"5 (kworker/0:1) I 2 0", "deadlock.exe"s, false},  // kernel thread
      {"garbage", "deadlock.exe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsGameProcess(c.stat, c.cmdline), c.game) << c.stat << " / " << c.cmdline;
  }
}

bool contains(const std::set<uint32_t>& s, pid_t pid) { return s.contains(static_cast<uint32_t>(pid)); }

// Other tests on this machine may run a fake game at the same time, so the
// checks look for these processes by id rather than expecting none at all.
TEST(ProcScan, SeesRealProcessesComeAndGo) {
  // Loaders of other tests would see these games.
  tov::testing::GameProcessLock gameLock;
  TempDir dir;
  LinuxPlatform platform;
  auto plain = StartFakeGame(dir.path());
  auto upper = StartFakeGame(dir.path(), "DeadLock.EXE");
  // Proton starts the game with a Windows path as argv[0]; comm stays "sleep".
  auto windowsStyle =
      Child::Start("/bin/sleep", {"Z:\\games\\Deadlock\\game\\bin\\win64\\deadlock.exe", "600"});
  auto other = Child::Start("/bin/sleep", {"sleep", "600"});
  ASSERT_TRUE(plain && upper && windowsStyle && other);

  // A child shows its own name only once its exec has happened: give the
  // three a moment to get there.
  std::set<uint32_t> pids;
  for (int i = 0; i < 500; i++) {
    pids = platform.GamePIDs();
    if (contains(pids, plain->pid()) && contains(pids, upper->pid()) &&
        contains(pids, windowsStyle->pid())) {
      break;
    }
    ::usleep(10000);
  }
  EXPECT_TRUE(contains(pids, plain->pid()));
  EXPECT_TRUE(contains(pids, upper->pid()));
  EXPECT_TRUE(contains(pids, windowsStyle->pid()));
  EXPECT_FALSE(contains(pids, other->pid()));
  EXPECT_TRUE(platform.IsGameRunning());
  EXPECT_TRUE(IsGamePID(static_cast<uint32_t>(windowsStyle->pid())));
  EXPECT_FALSE(IsGamePID(static_cast<uint32_t>(other->pid())));

  // Killed but not yet reaped: a zombie no longer counts.
  plain->Kill();
  for (int i = 0; i < 1000; i++) {
    std::ifstream stat("/proc/" + std::to_string(plain->pid()) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.find(") Z ") != std::string::npos) break;
    ::usleep(10000);
  }
  EXPECT_FALSE(contains(platform.GamePIDs(), plain->pid()));

  const pid_t upperPid = upper->pid(), windowsPid = windowsStyle->pid();
  plain->Reap();
  upper->Stop();
  windowsStyle->Stop();
  pids = platform.GamePIDs();
  EXPECT_FALSE(contains(pids, upperPid));
  EXPECT_FALSE(contains(pids, windowsPid));
}

TEST(ProcScan, UnreadableProcMeansNoGame) {
  EXPECT_TRUE(ScanGamePIDs("/nonexistent-proc").empty());
  EXPECT_FALSE(IsGamePID(0));
}

}  // namespace
}  // namespace tov::platform
