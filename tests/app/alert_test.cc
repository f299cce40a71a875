// Match alerts in the application: the watching loop's rounds against a log
// the test writes, the alerts by the user's settings, and the phone link and
// relay calls against the fake project site.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/log.h"
#include "secrets/secrets.h"
#include "fakes/fake_alert.h"
#include "fakes/fake_server.h"
#include "support/app_test_peer.h"
#include "support/process.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

// Takes the fake's mutex, because threads of the application may change the counter while a test
// reads it.
int FlashCount(platform::FakePlatform& fake) {
  std::lock_guard lock(fake.mu);
  return fake.flashes;
}

// Not the default agent: the relay must get the one the app was given.
constexpr const char* kAgent = "TovLoaderAlertTest/7.3 (relay)";

// One application wired to a fake site and relay. The member order matters: relay is built on
// site, and t comes after both, so the application is destroyed while the server it talks to still
// stands.
struct AlertApp {
  tools::FakeServer site;
  tools::FakeAlertRelay relay{site};
  std::unique_ptr<TestApp> t;
  std::string log;

  AlertApp() {
    AppConfig cfg;
    // The catalog address also decides where the phone link and the relay calls go: the tests
    // below expect both under site.Base().
    cfg.sites.catalogURL = site.Base() + "/loader/catalog.json";
    cfg.fetchConfig.retryDelays = {};
    cfg.fetchConfig.userAgent = kAgent;
    t = std::make_unique<TestApp>(std::move(cfg));
    const std::string game = t->dir / "Deadlock";
    std::filesystem::create_directories(game + "/game/citadel");
    log = game + "/game/citadel/console.log";
    // Text from before the game is seen starting, so the log already exists and has old content
    // when the watching begins.
    std::ofstream(log) << "old game\r\n";
    AppTestPeer::EditState(**t, [&](mods::State& st) { st.GameDir = game; });
  }
  App& app() { return **t; }
  void Append(const std::string& text) { std::ofstream(log, std::ios::app) << text; }
  // Edits the state directly, because SetSettings refuses to switch QueueAlert on while -condebug
  // is not in the launch options.
  void Settings(bool on, bool flash, bool notify, bool phone) {
    AppTestPeer::EditState(app(), [&](mods::State& st) {
      st.Settings.QueueAlert = on;
      st.Settings.AlertFlash = flash;
      st.Settings.AlertNotify = notify;
      st.Settings.AlertPhone = phone;
    });
  }
  std::vector<std::pair<std::string, std::string>> Sent() const { return relay.Sent(); }
};

// Each case plays one game session: the start is seen, a silent minute passes, an ordinary line
// appears, then a match. With the game in front, flash and notify are on and yet 0 and 0 are
// expected, while the phone is still alerted.
TEST(MatchAlertTest, AlertsByTheSettings) {
  struct Case {
    std::string what;
    bool on, flash, notify, phone, foreground;
    int flashes, notes;
    bool phoned;
    bool missing;  // queueLogMissing after a silent minute
  };
  const std::vector<Case> cases = {
      {"everything on", true, true, true, true, false, 1, 1, true, true},
      {"only the notification", true, false, true, false, false, 0, 1, false, true},
      {"game in front: phone only", true, true, true, true, true, 0, 0, true, true},
      {"feature off", false, true, true, true, false, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    AlertApp a;
    a.Settings(c.on, c.flash, c.notify, c.phone);
    a.t->fake.foreground = c.foreground;
    a.t->fake.hasWindow = true;
    // Asking for the link is what creates the key. Without one, the phone alert has nothing to
    // send to and the relay is not called.
    if (c.phone) { ASSERT_TRUE(a.app().AlertLink().has_value()); }
    AppTestPeer::QueueWatch q;
    a.t->fake.gameRunning = true;
    AppTestPeer::QueueTick(a.app(), q);  // the game is seen starting
    // Exactly the limit: the watcher reports a silent log at 60 s and not yet at 59 s.
    a.t->Advance(60s);
    AppTestPeer::QueueTick(a.app(), q);
    EXPECT_EQ(AppTestPeer::Run(a.app()).queueLogMissing, c.missing) << c.what;

    a.Append("[GCClient] Send msg 7070 (k_EMsgGCReadyUp), 44 bytes\r\n");
    AppTestPeer::QueueTick(a.app(), q);
    // This holds in the "feature off" case as well: the log is still followed there, and only the
    // warning and the alerts are held back.
    EXPECT_TRUE(AppTestPeer::Run(a.app()).logProven) << c.what;
    EXPECT_FALSE(AppTestPeer::Run(a.app()).queueLogMissing) << c.what;
    EXPECT_EQ(FlashCount(a.t->fake), 0) << c.what;

    // The lobby line, the marker after it and the marker in the next round all stand for one
    // match. The clock does not move between the rounds, so the counts below must stay at one and
    // not reach two or three.
    a.Append("[Client] Lobby 5 for Match 77 created\r\nCCitadel_PlayController::OnMatchFormed\r\n");
    AppTestPeer::QueueTick(a.app(), q);
    a.Append("CCitadel_PlayController::OnMatchFormed\r\n");
    AppTestPeer::QueueTick(a.app(), q);
    // Alerts go out on the application's tasks, so the counts are final only once those have
    // finished.
    ASSERT_TRUE(a.t->WaitTasks());
    EXPECT_EQ(FlashCount(a.t->fake), c.flashes) << c.what;
    EXPECT_EQ(static_cast<int>(a.t->AlertNotes().size()), c.notes) << c.what;
    if (c.notes) {
      EXPECT_EQ(a.t->AlertNotes()[0], std::make_pair(std::string("Match found"),
                                                     std::string("Your Deadlock match is loading.")));
    }
    EXPECT_EQ(a.Sent().size(), c.phoned ? 1u : 0u) << c.what;
    if (c.phoned) { EXPECT_EQ(a.Sent()[0].second, "match"); }
  }
}

TEST(MatchAlertTest, NoGameFolderDropsTheWatcher) {
  AlertApp a;
  a.Settings(true, true, true, true);
  // The watching loop's own memory, which holds the watcher from one round to the next. The test
  // keeps it so that it can look inside between rounds.
  AppTestPeer::QueueWatch q;
  a.t->fake.gameRunning = true;
  AppTestPeer::QueueTick(a.app(), q);
  // Without this check, the later expectation that the watcher is gone would also pass if none had
  // ever been made.
  ASSERT_TRUE(q.w);
  AppTestPeer::EditState(a.app(), [](mods::State& st) { st.GameDir.clear(); });
  AppTestPeer::QueueTick(a.app(), q);
  EXPECT_FALSE(q.w);
  EXPECT_FALSE(AppTestPeer::Run(a.app()).queueLogMissing);
}

TEST(PhoneLinkTest, KeyLinkAndRelayCalls) {
  AlertApp a;
  App& app = a.app();
  const Ctx ctx = Context::Background();
  // Nothing is asked of the relay before a phone was linked.
  EXPECT_EQ(app.AlertPhones(ctx).value_or(-1), 0);
  EXPECT_EQ(app.AlertTest(ctx).text(), "Link your phone first");
  // An Error that tests false means success, so unlinking with no key is a plain no-op and not a
  // failure.
  EXPECT_FALSE(app.AlertUnlink(ctx));
  AppTestPeer::SendPhone(app, ctx, "match");
  EXPECT_TRUE(a.relay.Bodies().empty());

  auto link = app.AlertLink();
  ASSERT_TRUE(link.has_value());
  // The key follows the '#'. Browsers keep that part of an address to themselves and don't send it
  // with the page request.
  const std::string prefix = a.site.Base() + "/alert#";
  ASSERT_TRUE(link->starts_with(prefix)) << *link;
  const std::string key = link->substr(prefix.size());
  EXPECT_EQ(key.size(), 22u);
  // This is the URL-safe base64 alphabet without padding, so the key can stand in the link
  // unescaped.
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Asking again returns the stored key. A fresh key at each call would cut off phones that were
  // linked with the earlier one.
  EXPECT_EQ(app.AlertLink().value_or(""), *link);

  a.relay.LinkPhone(key);
  a.relay.LinkPhone(key);
  EXPECT_EQ(app.AlertPhones(ctx).value_or(-1), 2);
  EXPECT_FALSE(app.AlertTest(ctx));
  // A 429 gets a message of its own for the user; other statuses, like the 500 below, are reported
  // with the address and the code.
  a.relay.FailNext({429});
  EXPECT_EQ(app.AlertTest(ctx).text(), "Wait a few seconds before sending another test");
  // If a failed unlink dropped the key, the relay would still hold the phones under it and the
  // application could no longer name it to try again.
  a.relay.FailNext({500});
  EXPECT_EQ(app.AlertUnlink(ctx).text(), a.site.Base() + "/api/alert: HTTP 500");
  EXPECT_EQ(app.AlertLink().value_or(""), *link) << "a failed unlink keeps the key";
  EXPECT_FALSE(app.AlertUnlink(ctx));
  EXPECT_EQ(a.relay.Phones(key), 0);
  EXPECT_NE(app.AlertLink().value_or(*link), *link) << "a new key after unlinking";

  // One body for each call that reached the relay: the phone count, the test that worked, the test
  // answered 429, the unlink answered 500 and the unlink that worked. The calls made before there
  // was a key and the AlertLink calls add nothing, and neither failed call was repeated.
  const std::vector<std::string> want = {
      R"({"key":")" + key + R"(","status":true})",
      R"({"key":")" + key + R"(","send":"test"})",
      R"({"key":")" + key + R"(","send":"test"})",
      R"({"key":")" + key + R"(","unlink":true})",
      R"({"key":")" + key + R"(","unlink":true})",
  };
  EXPECT_EQ(a.relay.Bodies(), want);
  const auto seen = a.site.Requests();
  ASSERT_FALSE(seen.empty());
  for (const auto& r : seen) EXPECT_EQ(r.userAgent, "TovLoaderAlertTest/7.3 (relay)") << r.path;
  // The key is never written down in the clear or logged.
  EXPECT_EQ(testing::ReadTestFile(a.t->dataDir + "/state.json").find(key), std::string::npos);
  for (const std::string& line : UILog().Tail()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

TEST(PhoneLinkTest, RetryRule) {
  struct Case {
    std::string what;
    // Statuses the relay answers with, in order, before it goes back to normal answers.
    std::vector<int> failures;
    size_t attempts;
  };
  const std::vector<Case> cases = {
      {"success", {}, 1},
      {"400 is not retried", {400}, 1},
      {"503 is retried once", {503}, 2},
      {"two 503s", {503, 503}, 2},
  };
  for (const Case& c : cases) {
    AlertApp a;
    ASSERT_TRUE(a.app().AlertLink().has_value());
    a.relay.FailNext(c.failures);
    // SendPhone sleeps on the test clock between its attempts. It needs a thread of its own, or
    // nobody would be left to advance that clock.
    std::thread sender([&] { AppTestPeer::SendPhone(a.app(), Context::Background(), "match"); });
    if (c.attempts == 2) {
      // The second attempt waits for the retry delay on the clock.
      ASSERT_TRUE(testing::WaitUntil(60, [&] { return a.relay.Bodies().size() == 1; }));
      // The sender must already be asleep when the clock moves. An advance that came earlier would
      // be lost on it, and the join below would wait forever.
      ASSERT_TRUE(a.t->clock.BlockUntilSleeping(1));
      EXPECT_EQ(a.relay.Bodies().size(), 1u) << c.what;
      a.t->Advance(2s);
    }
    sender.join();
    // With two 503s the count is still 2: the second failure ends it. In the one-attempt cases
    // nobody advances the clock, so an unwanted retry would show as a hang at the join.
    EXPECT_EQ(a.relay.Bodies().size(), c.attempts) << c.what;
  }
}

TEST(PhoneLinkTest, UnreachableRelayIsNamedByHost) {
  // The relay is the project site's unless its own address is set.
  const struct {
    std::string alertAPI;
    // The host alone, as the message gives it: no scheme, port or path. The two loopback addresses
    // differ so that the text shows which setting was used.
    std::string host;
  } cases[] = {{"", "127.0.0.1"}, {"http://127.0.0.2:1/relay/alert", "127.0.0.2"}};
  for (const auto& c : cases) {
    AppConfig cfg;
    // Nothing is expected to listen on port 1, so the connection fails without leaving the
    // machine.
    cfg.sites.catalogURL = "http://127.0.0.1:1/loader/catalog.json";
    cfg.sites.alertAPI = c.alertAPI;
    TestApp t(std::move(cfg));
    ASSERT_TRUE(t->AlertLink().has_value());
    Error err = t->AlertTest(Context::Background());
    // Only the beginning is compared, because the reason after it depends on the system.
    EXPECT_TRUE(err.text().starts_with("couldn't reach " + c.host + ": ")) << err.text();
  }
}

TEST(PhoneLinkTest, SealedKeyAndAnUnreadableOne) {
  tools::FakeServer site;
  AppConfig cfg;
  cfg.sites.catalogURL = site.Base() + "/loader/catalog.json";
  TestApp t(std::move(cfg));
  auto link = t->AlertLink();
  ASSERT_TRUE(link.has_value());
  const std::string key = link->substr(link->find('#') + 1);
  const std::string stored = t->StateCopy().AlertKey;
  EXPECT_FALSE(stored.empty()) << "sealed into the state file";
  // The state must hold something, yet not the key itself; the file on disk is checked for the
  // same.
  EXPECT_EQ(stored.find(key), std::string::npos);
  EXPECT_EQ(testing::ReadTestFile(t.dataDir + "/state.json").find(key), std::string::npos);
  EXPECT_EQ(t->AlertLink().value_or(""), *link);

  // Sealed for another user (another sealing key): a new key is made.
  secrets::Sealer other{secrets::KeySource{[] { return std::vector<std::string>{"file"}; },
                                           [](const std::string&, bool) -> Result<std::string> {
                                             // A usable key, but not the one this application
                                             // seals with. What it seals is well formed and still
                                             // can't be opened here.
                                             return std::string(32, 'x');
                                           }}};
  auto foreign = other.Seal(key);
  ASSERT_TRUE(foreign.has_value());
  AppTestPeer::EditState(*t, [&](mods::State& st) { st.AlertKey = *foreign; });
  auto again = t->AlertLink();
  ASSERT_TRUE(again.has_value());
  // A key that can't be opened is replaced for good. The next test covers the opposite case, where
  // the store is merely out of reach and the sealed key has to stay.
  EXPECT_NE(*again, *link);
  bool logged = false;
  for (const std::string& line : UILog().Tail()) logged = logged || line.find("phone link key unreadable (") != std::string::npos;
  EXPECT_TRUE(logged);
}

// The keyring not there yet at sign-in, or locked: the sealed key is kept,
// the failure is said once, and the key opens when the keyring is back.
TEST(PhoneLinkTest, AKeyringOutOfReachKeepsThePhonesLinked) {
  tools::FakeServer site;
  testing::TempDir data;
  AppConfig cfg;
  cfg.sites.catalogURL = site.Base() + "/loader/catalog.json";
  // Both applications use this folder, so the second one loads the state the first one saved.
  cfg.dataDir = data.path();
  std::string link, stored;
  std::map<std::string, std::string> keys;
  {
    // The block ends this application before the next one starts, as two sessions one after the
    // other would.
    TestApp first(cfg);
    first.fake.sealStores = {"keyring", "file"};
    link = first->AlertLink().value_or("");
    ASSERT_FALSE(link.empty());
    stored = first->StateCopy().AlertKey;
    // The fake's keys live in memory, so they are carried over by hand. Otherwise the last step
    // would fail for lack of the key, not because of the keyring.
    keys = first.fake.sealingKeys;
    // Makes sure the key really depends on the keyring, the store that is broken below.
    ASSERT_TRUE(keys.contains("keyring"));
  }
  TestApp later(cfg);
  later.fake.sealStores = {"keyring", "file"};
  later.fake.sealingKeys = keys;
  later.fake.brokenSealStores = {"keyring"};
  auto countLines = [] { return testing::LoggedLines("phone link key: "); };
  // The log belongs to the whole process and may hold such lines from other tests, so the
  // difference is what counts.
  const int before = countLines();
  for (int i = 0; i < 3; i++) {
    auto tried = later->AlertLink();
    ASSERT_FALSE(tried);
    EXPECT_TRUE(tried.error().Is(secrets::ErrStoreUnavailable)) << tried.error().text();
    // The phone count answers 0 here and not an error, though the link itself can't be given.
    EXPECT_EQ(later->AlertPhones(Context::Background()).value_or(-1), 0);
  }
  // Unlinking has to name the key to the relay. Reporting success without it would leave the
  // phones linked there.
  EXPECT_TRUE(later->AlertUnlink(Context::Background()).Is(secrets::ErrStoreUnavailable)) << "no unlinking unseen";
  EXPECT_EQ(later->StateCopy().AlertKey, stored) << "the sealed key stays";
  EXPECT_EQ(countLines(), before + 1) << "said once, not at every try";
  EXPECT_TRUE(later->Status().value("lastErr", "").starts_with("phone link key: ")) << later->Status().dump();

  later.fake.brokenSealStores.clear();
  EXPECT_EQ(later->AlertLink().value_or(""), link) << "the same key: the phones stay linked";
  // The first successful opening also clears the error from the status.
  EXPECT_EQ(later->Status().value("lastErr", ""), "");
}

}  // namespace
}  // namespace tov::app
