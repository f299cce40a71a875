// Links and folders reach xdg-open as exactly one argument, never through a
// shell, and the started process is reaped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fsutil/fsutil.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/spawn.h"
#include "platform/testing_helpers.h"

namespace tov::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A stand-in xdg-open that records its argument count and arguments, one
// per NUL, then renames the record into place so a reader never sees half.
class RecordingXdgOpen {
 public:
  RecordingXdgOpen() {
    const std::string script =
        "#!/bin/sh\n"
        "out='" + dir_.path() + "/args'\n"
        "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$out.$$\"\n"
        "mv \"$out.$$\" \"$out\"\n";
    const std::string bin = dir_ / "bin";
    ::mkdir(bin.c_str(), 0755);
    std::ofstream(bin + "/xdg-open") << script;
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    env_.Set("PATH", bin + ":/usr/bin:/bin");
  }

  // The next call's arguments (after the count), waiting for its record.
  std::vector<std::string> NextCall() {
    const std::string path = dir_.path() + "/args";
    for (int i = 0; i < 3000 && ::access(path.c_str(), F_OK) != 0; i++) ::usleep(10000);
    auto data = fsutil::ReadFile(path);
    if (!data) return {"<no record>"};
    ::unlink(path.c_str());
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(*data);
    while (std::getline(in, part, '\0')) parts.push_back(part);
    if (parts.empty() || parts.front() != std::to_string(parts.size() - 1)) return {"<bad record>"};
    parts.erase(parts.begin());
    return parts;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

TEST(OpenExternal, PassesTheAddressAsOneArgumentWithoutAShell) {
  RecordingXdgOpen xdg;
  LinuxPlatform platform;
  const std::vector<std::string> targets = {
      "https://example.org/a?b=1&c=2; touch /tmp/tov-pwned $(id) `id` \"q\" 'q' | cat",
      "/home/user/My Mods/it's here",
      "steam://rungameid/1422450",
  };
  for (size_t i = 0; i < targets.size(); i++) {
    Error err = i == 1 ? platform.OpenFolder(targets[i]) : platform.OpenURL(targets[i]);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(xdg.NextCall(), std::vector<std::string>{targets[i]});
  }
  EXPECT_NE(::access("/tmp/tov-pwned", F_OK), 0);
}

TEST(OpenExternal, RefusesWhatXdgOpenWouldTakeForAnOption) {
  LinuxPlatform platform;
  for (const char* bad : {"", "--help", "-x"}) {
    EXPECT_TRUE(platform.OpenURL(bad)) << bad;
    EXPECT_TRUE(platform.OpenFolder(bad)) << bad;
  }
}

TEST(OpenExternal, ReportsAMissingProgramAndReapsTheStartedOne) {
  TempDir empty;
  ScopedEnv env;
  env.Set("PATH", empty.path());
  LinuxPlatform platform;
  Error err = platform.OpenURL("https://example.org/");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "start xdg-open: No such file or directory");

  env.Set("PATH", "/usr/bin:/bin");
  auto pid = SpawnDetached({"true"});
  ASSERT_TRUE(pid) << pid.error().text();
  // The reaper collects it: /proc/<pid> disappears instead of staying a zombie.
  const std::string proc = "/proc/" + std::to_string(*pid);
  for (int i = 0; i < 3000 && ::access(proc.c_str(), F_OK) == 0; i++) ::usleep(10000);
  EXPECT_NE(::access(proc.c_str(), F_OK), 0) << "the child was not reaped";
}

// Variables the desktop shell set for WebKit alone stay out of the programs
// the loader starts; the rest of the environment goes through.
TEST(OpenExternal, StartedProgramsGetTheUsersEnvironment) {
  TempDir dir;
  ScopedEnv env;
  env.Set("PATH", "/usr/bin:/bin");
  env.Set("GDK_GL", "disable");
  env.Set("Malloc", "1");
  env.Set("TOV_KEPT", "yes");
  env.Set(kWebViewOnlyEnv, "GDK_GL:Malloc");
  const std::string out = dir / "env";
  auto pid = SpawnDetached({"sh", "-c", "env > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", out});
  ASSERT_TRUE(pid) << pid.error().text();
  for (int i = 0; i < 3000 && ::access(out.c_str(), F_OK) != 0; i++) ::usleep(10000);
  const std::string seen = fsutil::ReadFile(out).value_or("");
  EXPECT_NE(("\n" + seen).find("\nTOV_KEPT=yes\n"), std::string::npos) << seen;
  for (const char* gone : {"\nGDK_GL=", "\nMalloc=", "\nTOVLOADER_WEBVIEW_ONLY_ENV="}) {
    EXPECT_EQ(("\n" + seen).find(gone), std::string::npos) << gone;
  }
}

}  // namespace
}  // namespace tov::platform
