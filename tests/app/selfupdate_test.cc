// The loader's own update through the application: which releases are
// offered and shown, when an update is refused, and what a good release, a
// bad one and a failed start leave behind (the platform is a fake, the
// project site a fake server, the program files real files).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "fakes/fake_release.h"
#include "selfupdate/selfupdate.h"
#include "support/app_test_peer.h"
#include "support/files.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

namespace fs = std::filesystem;
using testing::ReadTestFile;
using testing::WriteTestFile;

// Real programs of this system: the running one and the release.
#ifdef _WIN32
std::string systemProgram(const std::string& name) {
  // getenv returns null for an unset variable, and a std::string must not be built from null,
  // hence the fallback.
  const char* root = std::getenv("SystemRoot");
  return ReadTestFile(std::string(root != nullptr ? root : "C:\\Windows") + "\\System32\\" + name);
}
// Read once into a local static, so the returned reference stays valid and the cases don't read
// the file again.
const std::string& oldProgram() {
  static const std::string p = systemProgram("hostname.exe");
  return p;
}
const std::string& newProgram() {
  static const std::string p = systemProgram("whoami.exe");
  return p;
}
#else
// The two programs must differ in their bytes, because the tests tell old from new by comparing
// file contents.
const std::string& oldProgram() {
  static const std::string p = ReadTestFile("/usr/bin/true");
  return p;
}
const std::string& newProgram() {
  static const std::string p = ReadTestFile("/usr/bin/false");
  return p;
}
#endif

// Every expectation about newer and older rests on 0.11.0 as the running version. The single retry
// delay of 5 ms keeps the failing downloads quick.
AppConfig configFor(const tools::FakeSite& site) {
  return AppConfig{.version = "0.11.0",
                   .fetchConfig = {.retryDelays = {std::chrono::milliseconds(5)}},
                   .sites = {.catalogURL = site.CatalogURL()}};
}

// Puts catalogs straight into the application, with no download, and checks that LoaderUpdate()
// and the status view agree on whether there is an offer.
TEST(SelfUpdate, NewerCompleteReleasesAreOfferedAndShown) {
  // 64 hexadecimal digits are the length of a SHA-256 digest. No file is fetched here, so it needs
  // to match none.
  const std::string sha(64, 'a');
  struct Case {
    std::string name;
    catalog::LoaderInfo rel;
    // Independent of offered: a packaged loader is still told about a new version, although it may
    // not install it itself.
    bool packaged;
    // The running 0.11.0 is the yardstick: 0.10.9 is older by its middle number, whatever its last
    // one says.
    bool offered;
  } cases[] = {
      {"newer", {"0.12.0", "https://tovrik.gg/dl/l", sha, {"Faster", "Fixes"}}, false, true},
      {"newer, where the package manager owns the program", {"0.12.0", "https://tovrik.gg/dl/l", sha, {}}, true, true},
      {"the same version", {"0.11.0", "https://tovrik.gg/dl/l", sha, {}}, false, false},
      {"older", {"0.10.9", "https://tovrik.gg/dl/l", sha, {}}, false, false},
      {"no digest", {"0.12.0", "https://tovrik.gg/dl/l", "", {}}, false, false},
      {"a digest that is none", {"0.12.0", "https://tovrik.gg/dl/l", "abc", {}}, false, false},
      {"no address", {"0.12.0", "", sha, {}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp t{AppConfig{.version = "0.11.0"}};
    t.fake.programManaged = c.packaged;
    const Json before = t->Status();
    EXPECT_FALSE(before.contains("loaderUpdate")) << "nothing before a catalog is loaded";
    AppTestPeer::SetCatalog(*t, catalog::Catalog{.Loader = c.rel});
    const Json s = t->Status();
    EXPECT_EQ(t->LoaderUpdate() != nullptr, c.offered);
    EXPECT_EQ(s.contains("loaderUpdate"), c.offered);
    if (c.offered) {
      EXPECT_EQ(s["loaderUpdate"], c.rel.Version);
      // Without notes the key is left out altogether and is not an empty list.
      EXPECT_EQ(s.contains("loaderNotes"), !c.rel.Notes.empty());
      if (!c.rel.Notes.empty()) {
        EXPECT_EQ(s["loaderNotes"], Json(c.rel.Notes));
      }
    }
    // Reported with or without an offer; the default lets an absent key count as false.
    EXPECT_EQ(s.value("loaderPackaged", false), c.packaged);
    if (!c.offered) {
      EXPECT_EQ(t->StartSelfUpdate().text(), "no loader update available");
    }
  }
}

// A newer release is on offer in both rounds, and the two flags are set to opposites, so each
// refusal has exactly one possible reason.
TEST(SelfUpdate, RefusedWhileTheGameRunsAndWhereThePackageManagerUpdates) {
  for (bool packaged : {false, true}) {
    SCOPED_TRACE(packaged ? "packaged" : "game running");
    testing::TestApp t{AppConfig{.version = "0.11.0"}};
    AppTestPeer::SetCatalog(*t, catalog::Catalog{.Loader = catalog::LoaderInfo{
                                                     "0.12.0", "https://tovrik.gg/dl/l", std::string(64, 'a'), {}}});
    t.fake.programManaged = packaged;
    t.fake.gameRunning = !packaged;
    Error err = t->StartSelfUpdate();
    if (packaged) {
      EXPECT_EQ(err.text(), "your package manager updates Tovrik Mod Loader: get version 0.12.0 through it");
    } else {
      EXPECT_TRUE(err.Is(ErrGameRunning)) << err.text();
    }
    // Waiting first gives the empty list its meaning: a program started from a background task
    // would otherwise be missed.
    EXPECT_TRUE(t.WaitTasks());
    EXPECT_TRUE(t.fake.started.empty());
  }
}

// StartSelfUpdate only sets the update going, so an empty error from it says nothing about the
// outcome. That is read after WaitTasks: a replaced and started program on success, one error
// toast on failure.
TEST(SelfUpdate, GoodReleaseIsSwappedInAndStartedBadOnesChangeNothing) {
  struct Case {
    std::string name;
    std::string served;   // the release file
    std::string claimed;  // the digest the catalog gives ("": the file's own)
    // With times at 0 no fault is set at all. The cut case drops the connection after half of the
    // program's bytes and answers the range request that would resume it with 404, so the download
    // can't be completed.
    tools::Fault fault;   // how the download misbehaves
    bool windowOpen = false;
    bool startFails = false;
    std::string err;  // the toast's error part (a prefix); "" for success
  } cases[] = {
      {"good, from the tray", newProgram(), "", {.times = 0}, false, false, ""},
      {"good, with the window open", newProgram(), "", {.times = 0}, true, false, ""},
      {"wrong digest", newProgram(), std::string(64, 'b'), {.times = 0}, false, false, "Couldn't update the loader: "},
      {"not a program", "#!/bin/sh\necho not a program\n", "", {.times = 0}, false, false,
       "Couldn't update the loader: update package: "},
      {"cut half-way, and gone when resumed", newProgram(), "",
       {.times = -1, .dropAfter = static_cast<int64_t>(newProgram().size() / 2), .status = 404, .statusOnlyForRange = true},
       false, false, "Couldn't update the loader: "},
      {"the new program does not start", newProgram(), "", {.times = 0}, false, true,
       "Couldn't update the loader: relaunch: cannot exec. You're still on 0.11.0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::FakeSite site;
    const std::string url = tools::ServeLoaderRelease(site, {.version = "0.12.0", .bytes = c.served, .sha256 = c.claimed});
    if (c.fault.times != 0) site.server().SetFault("/dl/tovloader-0.12.0", c.fault);
    testing::TestApp t{configFor(site)};
    const std::string exe = t.dir / "bin/tovloader";
    WriteTestFile(exe, oldProgram());
    fs::permissions(exe, fs::perms(0755));
    // Makes the copy in the test's folder count as the running program, so the swap never touches
    // the test's own binary.
    t.fake.executablePath = exe;
    t.window->open = c.windowOpen;
    if (c.startFails) t.fake.startError = Error::New("cannot exec");
    std::vector<std::string> server;
    // Each stop notes how many programs had been started by then, so the text records the order:
    // "stop after 0" means the server went down first, while "stop after 1" would mean the new
    // loader had met a port still in use.
    t->SetServerControl([&] { server.push_back("stop after " + std::to_string(t.fake.started.size())); },
                        [&] {
                          server.push_back("start");
                          return Error();
                        });
    // The offer comes from the catalog; without this refresh StartSelfUpdate would have no update
    // to start.
    ASSERT_FALSE(t->RefreshCatalog(Context::Background()));

    ASSERT_FALSE(t->StartSelfUpdate());
    ASSERT_TRUE(t.WaitTasks());
    std::vector<std::string> toasts;
    for (const Event& e : t->TakeEvents()) toasts.push_back(e.level + ": " + e.text);
    if (c.err.empty()) {
      // The message is evaluated only when the check fails, and then there is a first toast to
      // show.
      EXPECT_TRUE(toasts.empty()) << toasts[0];
      EXPECT_EQ(ReadTestFile(exe), newProgram());
      EXPECT_EQ(ReadTestFile(selfupdate::OldPath(exe)), oldProgram()) << "removed at the next start";
      std::vector<std::string> want{exe};
      // The new loader comes back the way the old one was: without a window if none was open.
      if (!c.windowOpen) want.push_back("--background");
      EXPECT_EQ(t.fake.started, std::vector<std::vector<std::string>>{want});
      EXPECT_EQ(server, std::vector<std::string>{"stop after 0"}) << "the port is free before the new loader starts";
      EXPECT_TRUE(t->Done().IsClosed()) << "the old loader quits";
      EXPECT_TRUE(t->Restarted()) << "and leaves within its exit deadline";
      EXPECT_EQ(t.window->quits, 1);
      // The address that marks the download as an update for the site.
      const auto seen = site.server().RequestsFor("/dl/tovloader-0.12.0");
      // An assertion and not an expectation, because back() on an empty list is undefined.
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().query, "update=1") << url;
    } else {
      ASSERT_EQ(toasts.size(), 1u);
      EXPECT_TRUE(toasts[0].starts_with("error: " + c.err)) << toasts[0];
      // Start and end are fixed while the reason between them may vary, so every failure has to
      // tell the user which version is still running.
      EXPECT_TRUE(toasts[0].ends_with(". You're still on 0.11.0.")) << toasts[0];
      EXPECT_EQ(ReadTestFile(exe), oldProgram()) << "the previous program in place";
      EXPECT_FALSE(t->Done().IsClosed());
      EXPECT_FALSE(t->Restarted());
      // Only the failed start gets as far as stopping the server. The other cases fail at the
      // download or its checks, so neither callback may have run.
      const std::vector<std::string> wantServer =
          c.startFails ? std::vector<std::string>{"stop after 0", "start"} : std::vector<std::string>{};
      EXPECT_EQ(server, wantServer) << "stopped for the new loader and started again when it did not start";
      // A leftover busy text would show an update that is no longer running.
      EXPECT_EQ(t->Status().value("busy", ""), "");
    }
    EXPECT_EQ(t->StateCopy().SelfUpdatedTo, c.err.empty() ? "0.12.0" : "") << "recorded only when it went through";
    if (!c.err.empty()) {
      // Covers a partial download as well as a copy under OldPath: after a failure neither may
      // remain.
      EXPECT_EQ(testing::ListAll(t.dir / "bin"), std::vector<std::string>{"tovloader"}) << "nothing left beside it";
    }
  }
}

// The hourly check installs a newer loader by itself, but never the same
// version twice: a release whose program reports an older version than the
// catalog names would otherwise update itself again at every start.
TEST(SelfUpdate, UpdateChecksInstallANewerLoaderOnce) {
  // Fields left out keep their defaults, so a row names only what sets it apart from a plain newer
  // release, and rows without installs expect no change.
  struct Case {
    std::string name;
    bool packaged = false;
    bool gameRunning = false;
    // Compared with the version on offer and not with the running one, which is 0.11.0 throughout:
    // 0.11.5 recorded against 0.12.0 offered goes ahead, 0.12.0 against 0.12.0 does not.
    std::string selfUpdatedTo;  // recorded by an earlier update
    bool installs = false;
  } cases[] = {
      {.name = "a newer release", .installs = true},
      {.name = "after updating to an older version", .selfUpdatedTo = "0.11.5", .installs = true},
      {.name = "while the game runs", .gameRunning = true},
      {.name = "where the package manager owns the program", .packaged = true},
      {.name = "the last update put this version in place", .selfUpdatedTo = "0.12.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::FakeSite site;
    tools::ServeLoaderRelease(site, {.version = "0.12.0", .bytes = newProgram()});
    testing::TestApp t{configFor(site)};
    const std::string exe = t.dir / "bin/tovloader";
    WriteTestFile(exe, oldProgram());
    fs::permissions(exe, fs::perms(0755));
    t.fake.executablePath = exe;
    t.fake.programManaged = c.packaged;
    t.fake.gameRunning = c.gameRunning;
    // AutoUpdate is on in every case, so it is never the reason an install fails to happen.
    AppTestPeer::EditState(*t, [&](mods::State& st) {
      st.Settings.AutoUpdate = true;
      st.SelfUpdatedTo = c.selfUpdatedTo;
    });

    App::CheckResult r;
    // No RefreshCatalog comes first: the check has to load the catalog itself to report a version.
    const Error err = t->CheckUpdates(Context::Background(), true, r);
    EXPECT_EQ(r.loader, "0.12.0") << "always reported";
    if (c.gameRunning) {
      EXPECT_TRUE(err.Is(ErrGameRunning)) << err.text();
      // 20 is the length of the expected text, so whatever is listed after the colon is left open.
      // Of the cases that hold an install back, only the running game is reported as an error.
      EXPECT_EQ(err.text().substr(0, 20), "1 update(s) waiting:");
      EXPECT_TRUE(r.waiting);
    } else {
      EXPECT_FALSE(err) << err.text();
    }
    // There is no WaitTasks before this, so the swap and the start must be finished when
    // CheckUpdates returns.
    EXPECT_EQ(ReadTestFile(exe), c.installs ? newProgram() : oldProgram());
    EXPECT_EQ(t.fake.started.size(), c.installs ? 1u : 0u);
    EXPECT_EQ(t->Done().IsClosed(), c.installs);
    const auto notices = t.Notices();
    // Counted and not merely found, so a notice shown twice fails as well.
    EXPECT_EQ(std::ranges::count(notices, "Updating Tovrik Mod Loader | Installing Version 0.12.0; the loader restarts. | "),
              c.installs ? 1 : 0);
    // Where nothing was installed, the earlier record must stay as it was.
    EXPECT_EQ(t->StateCopy().SelfUpdatedTo, c.installs ? "0.12.0" : c.selfUpdatedTo);
  }
}

}  // namespace
}  // namespace tov::app
