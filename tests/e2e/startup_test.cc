// The real binary: options, data folder, log, and an orderly stop.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/files.h"
#include "support/process.h"
#ifdef _WIN32
#include "windows/window_of.h"
#else
#include <sys/stat.h>
#endif

namespace tov {
namespace {

using testing::IsolatedEnv;
using testing::LoaderBinary;
using testing::Process;
using testing::ReadTestFile;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::WriteTestFile;

// The three runs share one temp folder, so the last check covers them together: a data folder or
// log made by any of them would have created "local".
TEST(Startup, VersionHelpAndBadOptionsTouchNothing) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  auto v = RunProgram(LoaderBinary(), {"--version"}, env);
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, std::string("0.11.0") + testing::kLineEnd);
  // Help is asked for with one dash and still ends with 0. Its text is looked for on standard
  // error, while the version goes to standard output.
  auto h = RunProgram(LoaderBinary(), {"-help"}, env);
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_NE(h.err.find("handle a tovmod:// link (set by the URL protocol registration)"),
            std::string::npos);
  EXPECT_NE(h.err.find("print the version and exit"), std::string::npos);
  // The message names the option with a single dash although two were given. Exit code 2 keeps a
  // wrong option apart from the fatal start error further down, which ends with 1.
  auto bad = RunProgram(LoaderBinary(), {"--bogus"}, env);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("flag provided but not defined: -bogus"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "local")) << "no data folder, no log";
}

TEST(Startup, RunsUntilTerminatedThenStopsInOrder) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const std::string data = dir / "local/TovLoader";
  // A log over 1 MiB is moved aside at start.
  WriteTestFile(data + "/loader.log", std::string(1024 * 1024 + 1, 'x'));
  Process p(LoaderBinary(), {"--background", "--no-browser"}, env);
  // The planted log holds only x's, so "starting" can only come from this run. Waiting for
  // state.json as well keeps the signal from hitting a loader that has hardly begun.
  ASSERT_TRUE(testing::WaitUntil(20, [&] {
    return ReadTestFile(data + "/loader.log").find("starting") != std::string::npos &&
           std::filesystem::exists(data + "/state.json");
  })) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20), 0);
  // Read only after Wait has returned, so that the closing lines are in the file.
  const std::string log = ReadTestFile(data + "/loader.log");
  EXPECT_NE(log.find("Tovrik Mod Loader 0.11.0 starting (background=true)"), std::string::npos);
  EXPECT_NE(log.find(" quitting\n"), std::string::npos);
  EXPECT_TRUE(log.ends_with(" stopped\n")) << log;
  // 1048577 bytes is the planted log whole: nothing was cut off and no line of the new run went
  // into it.
  EXPECT_EQ(std::filesystem::file_size(data + "/loader.log.1"), 1024u * 1024 + 1);
  EXPECT_FALSE(std::filesystem::exists(data + "/instance.json"));
  // Every line reaches standard error too, with the same date-and-time prefix.
  EXPECT_NE(p.Stderr().find(log.substr(0, 20)), std::string::npos);
}

// 1048576 bytes is the other side of the limit from the test above, which plants one byte more.
// Together they fix the rule as "more than 1 MiB", not "1 MiB or more".
TEST(Startup, LogOfExactlyOneMebibyteIsAppendedTo) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const std::string data = dir / "local/TovLoader";
  WriteTestFile(data + "/loader.log", std::string(1024 * 1024, 'x'));
  Process p(LoaderBinary(), {"-background"}, env);
  // The file can only grow past 1 MiB if new lines are appended to the old ones. Had it been moved
  // aside, a short new log would be here and the wait would run out.
  ASSERT_TRUE(testing::WaitUntil(20, [&] {
    return std::filesystem::file_size(data + "/loader.log") > 1024 * 1024;
  }));
  // Stops with SIGINT where the test above uses SIGTERM; both must end with exit code 0.
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(20), 0);
  EXPECT_FALSE(std::filesystem::exists(data + "/loader.log.1"));
}

// File modes are POSIX: on Windows the data folder keeps the profile's ACLs.
#ifndef _WIN32
TEST(Startup, DataFolderAndItsFilesArePrivateAtEveryStart) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const std::string data = dir / "local/TovLoader";
  // Left wide open by someone else, with a token of their choosing.
  const std::string planted(32, '0');
  WriteTestFile(data + "/token", planted);
  WriteTestFile(data + "/state.json", "{}");
  WriteTestFile(data + "/loader.log", "old\n");
  WriteTestFile(data + "/loader.log.1", "older\n");
  for (const char* f : {"/token", "/state.json"}) std::filesystem::permissions(data + f, std::filesystem::perms::all);
  ::chmod(data.c_str(), 0777);

  Process p(LoaderBinary(), {"--background"}, env);
  // instance.json is one of the files whose mode is checked, so it has to exist before the loop
  // below calls stat.
  ASSERT_TRUE(testing::WaitUntil(20, [&] {
    return std::filesystem::exists(data + "/instance.json") &&
           ReadTestFile(data + "/loader.log").find("UI at") != std::string::npos;
  })) << p.Stderr();
  // The path is appended to the data folder's, so the empty one stands for the folder itself.
  struct Want {
    std::string path;
    unsigned mode;
  } wants[] = {{"", 0700},           {"/token", 0600},      {"/state.json", 0600},
               {"/instance.json", 0600}, {"/loader.log", 0600}, {"/loader.log.1", 0600}};
  for (const Want& w : wants) {
    struct stat st{};
    ASSERT_EQ(::stat((data + w.path).c_str(), &st), 0) << w.path;
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a mode with
    // one of those left on fails too.
    EXPECT_EQ(st.st_mode & 07777, w.mode) << "data folder" << w.path;
  }
  EXPECT_NE(ReadTestFile(data + "/token"), planted) << "a token others could have written is replaced";
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20), 0);
}
#endif

// A plain file named "local" makes it impossible to create local/TovLoader, whatever rights the
// user running the test has.
TEST(Startup, UnwritableDataFolderIsFatal) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  WriteTestFile(dir / "local", "a file where the folder should be");
#ifdef _WIN32
  // A windowed program shows its fatal error in a box, and ends once it is
  // read.
  Process p(LoaderBinary(), {"-background"}, env);
  HWND box = nullptr;
  ASSERT_TRUE(testing::WaitUntil(30, [&] {
    // The condition stores the handle each time it looks, so box holds the window once the wait
    // succeeds.
    return (box = testing::WindowOf(static_cast<DWORD>(p.pid()), L"#32770", L"Tovrik Mod Loader")) != nullptr;
  })) << p.Stderr();
  EXPECT_NE(testing::MessageBoxText(box).find("mkdir"), std::string::npos) << testing::MessageBoxText(box);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  // Braced values are evaluated from left to right: the program has ended before its output is
  // collected. The result has the same shape as in the other branch, so the checks below serve
  // both.
  const RunResult r{p.Wait(20), p.Stdout(), p.Stderr()};
#else
  auto r = RunProgram(LoaderBinary(), {"-background"}, env);
#endif
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("fatal: mkdir"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tov
