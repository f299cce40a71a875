// The real binary updating itself: a copy of the loader in a temporary folder
// gets its releases from the fake project site. Bad releases leave it running
// and in place; a good one is swapped in, started, and the old loader quits;
// the old file goes at the next start. A swap killed half-way leaves a
// loader that runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>

#include "base/json.h"
#include "fakes/fake_release.h"
#include "selfupdate/selfupdate.h"
#include "support/files.h"
#include "support/process.h"
#ifdef _WIN32
#include "windows/loader_end.h"
#else
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

namespace tov {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::LoaderBinary;
using testing::Process;
using testing::ReadTestFile;
using testing::RunProgram;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteTestFile;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The loader's file name, which a release package names too.
const std::string& programName() {
  static const std::string name = fs::path(LoaderBinary()).filename().string();
  return name;
}

// A copy of the loader in dir/bin, run in an environment of its own.
struct LoaderCopy {
  TempDir dir;
  std::string exe = dir / ("bin/" + programName());
  std::string data = dir / "local/TovLoader";
  std::map<std::string, std::string> env = IsolatedEnv(dir);
  LoaderCopy() {
    fs::create_directories(dir / "bin");
    fs::copy_file(LoaderBinary(), exe);
  }
  int instanceInt(const char* key) const {
    auto j = ParseJSON(ReadTestFile(data + "/instance.json"));
    return j && j->is_object() ? j->value(key, 0) : 0;
  }
  // The loader's answer to an API call; status 0 when it did not answer.
  std::pair<int, std::string> call(const std::string& method, const std::string& path) const {
    httplib::Client c("127.0.0.1", instanceInt("port"));
    c.set_read_timeout(60);
    const httplib::Headers h{{"X-Tov-Token", ReadTestFile(data + "/token")}};
    auto r = method == "GET" ? c.Get(path, h) : c.Post(path, h, "{}", "application/json");
    if (!r) return {0, ""};
    return {r->status, r->body};
  }
  // Starts the self-update. ctest runs two tests at once, and another
  // test's stand-in game may be running this moment: the loader then
  // rightly refuses to replace itself, and the update is asked again once
  // that game has ended.
  int selfUpdate() const {
    std::pair<int, std::string> r;
    (void)WaitUntil(60, [&] {
      r = call("POST", "/api/self-update");
      auto j = ParseJSON(r.second);
      return !(j && j->is_object() && j->value("gameRunning", false));
    });
    return r.first;
  }
  // The program at exe answers --version.
  bool runs() const {
    auto r = RunProgram(exe, {"--version"}, env);
    return r.exitCode == 0 && r.out == std::string("0.11.0") + testing::kLineEnd;
  }
  std::vector<std::string> files() const { return testing::ListAll(dir / "bin"); }
};

// A loader with a few bytes more: another program, and still one that runs.
std::string releaseProgram() { return ReadTestFile(LoaderBinary()) + "\ntest release\n"; }

TEST(SelfUpdateEndToEnd, BadReleasesChangeNothingThenAGoodOneTakesOver) {
#ifndef _WIN32
  // The new loader is the old one's child; once that ends it becomes ours,
  // so the test can wait for it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
#endif
  LoaderCopy l;
  const std::string original = ReadTestFile(l.exe);
  const std::string release = releaseProgram();
  tools::FakeSite site;
  auto env = l.env;
  env["TOVLOADER_CATALOG_URL"] = site.CatalogURL();
  Process p(l.exe, {"--background"}, env);
  ASSERT_TRUE(WaitUntil(20, [&] { return l.instanceInt("port") > 0 && l.call("GET", "/api/ping").first == 200; }))
      << p.Stderr();

  struct Bad {
    std::string name;
    tools::LoaderRelease rel;
    tools::Fault fault;
  } bad[] = {
      {"wrong digest", {.version = "99.0.0", .bytes = release, .sha256 = std::string(64, '0')}, {.times = 0}},
      {"not a program", {.version = "99.0.1", .bytes = "#!/bin/sh\nexit 0\n"}, {.times = 0}},
      // Cut half-way, and the resumed tries find it gone.
      {"cut half-way", {.version = "99.0.2", .bytes = release},
       {.times = -1, .dropAfter = static_cast<int64_t>(release.size() / 2), .status = 404, .statusOnlyForRange = true}},
  };
  size_t failures = 0;
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    tools::ServeLoaderRelease(site, b.rel);
    if (b.fault.times != 0) site.server().SetFault("/dl/tovloader-" + b.rel.version, b.fault);
    ASSERT_EQ(l.call("POST", "/api/catalog/refresh").first, 200);
    auto status = ParseJSON(l.call("GET", "/api/status").second);
    ASSERT_TRUE(status && status->is_object());
    EXPECT_EQ(status->value("loaderUpdate", ""), b.rel.version);
    ASSERT_EQ(l.selfUpdate(), 200);
    failures++;
    ASSERT_TRUE(WaitUntil(60, [&] { return count(ReadTestFile(l.data + "/loader.log"), "self-update: ") == failures; }))
        << ReadTestFile(l.data + "/loader.log");
    EXPECT_TRUE(ReadTestFile(l.exe) == original) << "the loader's file is untouched";
    EXPECT_TRUE(l.runs());
    EXPECT_EQ(l.files(), std::vector<std::string>{programName()}) << "no package, no new or old file";
    EXPECT_EQ(l.call("GET", "/api/ping").first, 200) << "still serving";
  }

  tools::ServeLoaderRelease(site, {.version = "99.1.0", .bytes = release});
  ASSERT_EQ(l.call("POST", "/api/catalog/refresh").first, 200);
  ASSERT_EQ(l.selfUpdate(), 200);
  EXPECT_EQ(p.Wait(60), 0) << "the old loader quits";
  EXPECT_TRUE(ReadTestFile(l.exe) == release) << "the release is at the loader's path";
  // The new loader starts in the tray as the old one ran, and removes the
  // old file at its start.
  ASSERT_TRUE(WaitUntil(30, [&] {
    const std::string log = ReadTestFile(l.data + "/loader.log");
    return count(log, "starting (background=true)") == 2 && count(log, "UI at") == 2 &&
           !fs::exists(selfupdate::OldPath(l.exe));
  })) << ReadTestFile(l.data + "/loader.log");
  EXPECT_NE(ReadTestFile(l.data + "/loader.log").find("loader updated 0.11.0 -> 99.1.0, restarting"), std::string::npos);
  ASSERT_TRUE(WaitUntil(20, [&] { return l.call("GET", "/api/ping").first == 200; }));
  const int next = l.instanceInt("pid");
  ASSERT_GT(next, 0);
  EXPECT_NE(next, p.pid());
  EXPECT_EQ(l.files(), std::vector<std::string>{programName()});
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(next));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(testing::AskLoaderToEnd(static_cast<DWORD>(next), h));
  DWORD code = 1;
  EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  EXPECT_EQ(code, 0u);
#else
  ::kill(next, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
  EXPECT_FALSE(fs::exists(l.data + "/instance.json"));
}

TEST(SelfUpdateEndToEnd, SwapKilledHalfWayLeavesALoaderThatRuns) {
  struct Case {
    std::string name;
    bool killed;
    bool newAtExe;
  } cases[] = {
      {"killed between keeping the old program and the rename", true, false},
      {"run to the end", false, true},
  };
  const std::string release = releaseProgram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoaderCopy l;
    const std::string original = ReadTestFile(l.exe);
    WriteTestFile(selfupdate::NewPath(l.exe), release);
    fs::permissions(selfupdate::NewPath(l.exe), fs::perms(0755));
    if (c.killed) {
      Process swap(TOV_SWAP_STEP, {l.exe}, {});
      ASSERT_TRUE(WaitUntil(20, [&] { return swap.Stdout() == std::string("kept") + testing::kLineEnd; }))
          << swap.Stderr();
      swap.Signal(testing::kKill);
      EXPECT_EQ(swap.Wait(20), testing::kKilled);
    } else {
      ASSERT_EQ(RunProgram(TOV_SWAP_STEP, {l.exe, "--through"}, {}).exitCode, 0);
    }
#ifdef _WIN32
    // The swap is two renames there (a running program's file can only be
    // renamed): killed between them, the path names no program, and both
    // programs are kept under their other names.
    if (c.killed) {
      EXPECT_FALSE(fs::exists(l.exe));
      EXPECT_TRUE(ReadTestFile(selfupdate::OldPath(l.exe)) == original);
      EXPECT_TRUE(ReadTestFile(selfupdate::NewPath(l.exe)) == release);
      continue;
    }
#endif
    EXPECT_TRUE(ReadTestFile(l.exe) == (c.newAtExe ? release : original));
    EXPECT_TRUE(l.runs());
    // A finished swap's next start is checked with a real update.
    if (!c.killed) continue;

    // The next start removes what the update left.
    Process p(l.exe, {"--background"}, l.env);
    ASSERT_TRUE(WaitUntil(20, [&] { return l.files() == std::vector<std::string>{programName()}; }))
        << testing::ListAll(l.dir / "bin").size();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(20), 0);
  }
}

}  // namespace
}  // namespace tov
