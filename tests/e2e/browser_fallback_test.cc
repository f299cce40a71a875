// Without a web view the loader opens its page in the default browser. The
// browser's command line can be read by every user of the machine, so it
// must carry a one-use code, never the token: the real loader (a copy beside
// its shell module only), a private Xvfb, and a stand-in xdg-open that keeps
// running until the test has looked at every process's arguments.
#if defined(TOV_HAVE_GTK) && !defined(_WIN32)

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>

#include "base/json.h"
#include "platform/testing_helpers.h"
#include "server/raw_http.h"
#include "support/files.h"
#include "support/process.h"

namespace tov {
namespace {

namespace fs = std::filesystem;
using platform::testing::Xvfb;
using testing::IsolatedEnv;
using testing::LoaderBinary;
using testing::Process;
using testing::ReadTestFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteTestFile;

// Every process's arguments, NUL bytes turned into spaces.
std::vector<std::string> allCommandLines() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string cmd = ReadTestFile(e.path() / "cmdline");
    for (char& ch : cmd) {
      if (ch == '\0') ch = ' ';
    }
    out.push_back(cmd);
  }
  return out;
}

TEST(BrowserFallback, TheBrowserGetsAOneUseCodeNeverTheToken) {
  const fs::path shellModule = fs::path(LoaderBinary()).parent_path() / "tovshell.so";
  if (!fs::exists(shellModule)) GTEST_SKIP() << "no desktop shell in this build";
  Xvfb xvfb;
  bool missing = false;
  const std::string why = xvfb.Start(&missing);
  if (missing) GTEST_SKIP() << why;
  ASSERT_EQ(why, "");

  TempDir dir;
  // The program beside its shell but without the web view module: the
  // window falls back to the browser.
  const fs::path prog = dir / "prog";
  fs::create_directories(prog);
  fs::copy_file(LoaderBinary(), prog / "tovloader");
  fs::copy_file(shellModule, prog / "tovshell.so");
  const std::string opened = dir / "opened";
  const std::string release = dir / "release";
  const std::string bin = dir / "bin";
  // Writes its argument down, then stays running (as a browser does) until
  // the test lets it go.
  WriteTestFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened +
                                       "'\ni=0\nwhile [ ! -e '" + release +
                                       "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  auto env = IsolatedEnv(dir);
  env["DISPLAY"] = xvfb.display();
  env["NO_AT_BRIDGE"] = "1";
  env["PATH"] = bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

  Process loader((prog / "tovloader").string(), {}, env);
  const std::string data = dir / "local/TovLoader";
  ASSERT_TRUE(WaitUntil(60, [&] { return !ReadTestFile(opened).empty(); })) << loader.Stderr();
  const std::string token = ReadTestFile(data + "/token");
  ASSERT_GE(token.size(), 32u);
  // The stand-in browser is running now: nobody's arguments hold the token.
  for (const std::string& cmd : allCommandLines()) {
    EXPECT_EQ(cmd.find(token), std::string::npos) << cmd;
  }
  WriteTestFile(release, "");

  std::string url = ReadTestFile(opened);
  url = url.substr(0, url.find('\n'));
  auto doc = ParseJSON(ReadTestFile(data + "/instance.json"));
  ASSERT_TRUE(doc);
  const int port = (*doc)["port"].get<int>();
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/?c=";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const std::string target = url.substr(url.find('/', 7));
  // The code opens the page once: the cookie with the token, then nothing.
  auto first = server::testing::Request(port, "GET", target, {});
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.Header("set-cookie"), "tovloader_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  auto second = server::testing::Request(port, "GET", target, {});
  EXPECT_EQ(second.status, 302);
  EXPECT_EQ(second.Header("set-cookie"), "");

  loader.Signal(SIGTERM);
  EXPECT_EQ(loader.Wait(30), 0) << loader.Stderr();
}

}  // namespace
}  // namespace tov

#endif
