/*
 * Drives the application against local fake servers through the life of a keyed repository:
 * previewing, adding, installing from it, refreshing, switching it off, changing its key and
 * removing it. The fixture publishes one document whose mod entry points back at the same server,
 * so document and mod file both demand the bearer key. Tests change what the server answers,
 * trigger a fetch, then compare the status view, the stored state and the headers the server
 * recorded. The last tests carry saved state into a second application to see what becomes of a
 * key that can't be opened there.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "base/log.h"
#include "fakes/fake_repo.h"
#include "fakes/fake_server.h"
#include "secrets/secrets.h"
#include "support/app_test_peer.h"
#include "support/digests.h"
#include "support/files.h"
#include "support/test_app.h"

namespace tov::app {
namespace {


// Its last four characters are repeated as a literal in AddInstallSwitchAndRemove, so a changed
// key needs those expectations changed too.
constexpr const char* kKey = "sk-paid-7f3a9c21e4";

// The status view's row of a repository; null when it has none.
Json viewIn(App& a, const std::string& id) {
  // Held in a named local so that the references the loop walks stay valid until the matching row
  // is copied out by the return.
  const Json status = a.Status();
  for (const auto& r : status["repos"]) {
    if (r["id"] == id) return r;
  }
  return Json();
}

// A paid repository: its document and its file need the bearer key.
class Repos : public ::testing::Test {
 protected:
  // Members are constructed before this runs, so repo.Base() already has an address for serve() to
  // write into the document.
  void SetUp() override {
    serve("Paid Mods", "1.0");
    // Compares the whole header, so a missing key and a wrong one both end in 403. This lets an
    // install prove that the download carries the key, and not only the document fetch before it.
    repo.Handle("GET", "/files/hud.vpk", [](const tools::Request& req) {
      tools::Reply r;
      auto it = req.headers.find("Authorization");
      if (it == req.headers.end() || it->second != std::string("Bearer ") + kKey) {
        r.status = 403;
        return r;
      }
      r.body = testing::RealVPK();
      r.contentType = "application/octet-stream";
      return r;
    });
  }
  void TearDown() override { ASSERT_TRUE(t.WaitTasks()); }

  // Builds a format 1 document with the single mod hud. The digest is computed from the same bytes
  // the file handler sends, so the two can't drift apart. Name and version are pasted in unescaped
  // and must hold no quotes or backslashes.
  std::string doc(const std::string& name, const std::string& version) {
    return R"({"format": 1, "name": ")" + name + R"(", "description": "Paid HUDs", "mods": [{"id": "hud", "name": "Paid HUD", "version": ")" +
           version + R"(", "url": ")" + repo.Base() + R"(/files/hud.vpk", "sha256": ")" + testing::Sha256Hex(testing::RealVPK()) +
           R"(", "image": ")" + repo.Base() + R"(/hud.png"}]})";
  }
  // Reaches the application only at its next fetch, which is why the tests call RefreshRepos after
  // it.
  void serve(const std::string& name, const std::string& version) { paid.Set(doc(name, version)); }
  std::string url() { return repo.Base() + "/repo.json"; }
  Json repoView(const std::string& id) { return viewIn(*t, id); }

  // The order matters: paid is built on repo, and destruction runs backwards, so t goes first
  // while the server its tasks may talk to is still up.
  tools::FakeServer repo;
  tools::RepoDocument paid{repo, "/repo.json", kKey};
  testing::TestApp t;
};

// An empty err selects the success branch, where name is compared; otherwise err is the start of
// the expected message.
TEST_F(Repos, PreviewAnswersEveryWayTheServerCanFail) {
  tools::FakeServer other;
  tools::RepoDocument open{other, "/open.json", ""};
  open.Set(doc("Open", "1"));
  other.SetFile("/bad.json", R"({"format": 1, "mods": []})", "application/json");
  other.SetFile("/notjson.json", "<html>", "text/html");
  // Moved to another origin: the key must not follow.
  repo.Redirect("/moved.json", other.Base() + "/open.json");
  // A server started and destroyed at once leaves an address nobody listens on any more, which
  // gives the connection failure its case.
  std::string closed;
  {
    tools::FakeServer gone;
    closed = gone.Base() + "/repo.json";
  }
  struct Case {
    std::string url, key, name, err;
  };
  // An empty key, a wrong key and a malformed key each have their own message. The line break
  // matters because, sent as it is, it would split the Authorization header in two. The moved case
  // succeeds as "Open" because the document at the other origin asks for no key.
  const Case cases[] = {
      {url(), kKey, "Paid Mods", ""},
      {url(), "  " + std::string(kKey) + "\t", "Paid Mods", ""},  // trimmed
      {url(), "", "", "this repository needs a key"},
      {url(), "wrong-key", "", "key not accepted"},
      {url(), "k\r\nX-Injected: 1", "", "a key can't contain line breaks or control characters"},
      {closed, kKey, "", "can't reach it"},
      {other.Base() + "/missing.json", "", "", "the server answered HTTP 404"},
      {other.Base() + "/bad.json", "", "", "missing \"name\""},
      {other.Base() + "/notjson.json", "", "", "not valid JSON"},
      {"http://example.com/repo.json", "", "", "must use https (http only works for localhost)"},
      {repo.Base() + "/moved.json", kKey, "Open", ""},
  };
  for (const auto& c : cases) {
    auto p = t->PreviewRepo(Context::Background(), c.url, c.key);
    if (c.err.empty()) {
      ASSERT_TRUE(p) << c.url << ": " << p.error().text();
      EXPECT_EQ(p->repo.Name, c.name);
      EXPECT_EQ(p->cat.Mods.size(), 1u);
      // Holds for the cases that passed a key as well: the result handed back must not carry it.
      EXPECT_TRUE(p->repo.Key.empty());
    } else {
      ASSERT_FALSE(p) << c.url;
      EXPECT_TRUE(p.error().text().starts_with(c.err)) << c.url << ": " << p.error().text();
    }
  }
  // Both halves are needed: the first server did get the key, and the second saw none in any
  // request. The second check alone would also pass if the key had never been sent at all.
  EXPECT_EQ(repo.RequestsFor("/moved.json").back().authorization, "Bearer " + std::string(kKey));
  for (const auto& seen : other.Requests()) EXPECT_EQ(seen.authorization, "") << seen.path;
  // A preview stores nothing.
  EXPECT_TRUE(t->StateCopy().Repos.empty());
}

// One repository goes through its whole life in order. Each block starts from what the one before
// it left, so the blocks can't be reordered or run alone.
TEST_F(Repos, AddInstallSwitchAndRemove) {
  auto r = t->AddRepo(Context::Background(), url() + "#frag", " " + std::string(kKey) + " ");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Name, "Paid Mods");
  EXPECT_EQ(r->KeyLast4, "21e4");
  const std::string id = r->ID;
  EXPECT_TRUE(t->RepoAdded(id));

  // Stored sealed; shown with its last four characters only.
  const mods::State st = t->StateCopy();
  ASSERT_EQ(st.Repos.size(), 1u);
  EXPECT_NE(st.Repos[0].Key, "");
  // Searches the whole stored string, so a clear key with something merely wrapped around it would
  // fail too.
  EXPECT_EQ(st.Repos[0].Key.find(kKey), std::string::npos);
  Json v = repoView(id);
  EXPECT_EQ(v["status"], "ok");
  EXPECT_EQ(v["hasKey"], true);
  EXPECT_EQ(v["keyLast4"], "21e4");
  EXPECT_EQ(v["modCount"], 1);
  EXPECT_EQ(v["description"], "Paid HUDs");
  // A full id is the repository's id, a slash and the mod's own id; the same string finds the
  // installed mod in the state further down.
  EXPECT_EQ(v["mods"][0]["fullId"], id + "/hud");

  struct Refused {
    std::string url;
    std::string err;
  };
  // The repository was added as url() with #frag, yet both forms are refused, so a fragment plays
  // no part in deciding whether two addresses are the same.
  const Refused refused[] = {
      {url(), "Paid Mods is already added"},
      {url() + "#other", "Paid Mods is already added"},
  };
  for (const auto& c : refused) {
    auto again = t->AddRepo(Context::Background(), c.url, kKey);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), c.err);
  }

  // Installed through the install path with the key; the update shows.
  ASSERT_FALSE(t->InstallRepoMod(Context::Background(), id, "hud"));
  EXPECT_EQ(repo.RequestsFor("/files/hud.vpk").back().authorization, "Bearer " + std::string(kKey));
  ASSERT_NE(t->StateCopy().FindMod(id + "/hud"), nullptr);
  EXPECT_EQ(t->StateCopy().FindMod(id + "/hud")->Image, repo.Base() + "/hud.png");
  // File and digest stay the same, so going from 1.0 to 1.1 alone has to raise the update flag.
  // The new name must reach both the view and the stored state, under the unchanged id.
  serve("Paid Mods Renamed", "1.1");
  EXPECT_TRUE(t->RefreshRepos(Context::Background()).empty());
  v = repoView(id);
  EXPECT_EQ(v["name"], "Paid Mods Renamed");
  EXPECT_EQ(v["mods"][0]["update"], true);
  EXPECT_EQ(t->StateCopy().Repos[0].Name, "Paid Mods Renamed");

  // Off: not fetched by a refresh; the built-in one only switches its flag.
  ASSERT_FALSE(t->SetRepoEnabled(Context::Background(), id, false));
  // The count stays put across a refresh while the repository is off, then grows by one on
  // switching it back on, which shows that enabling fetches at once.
  const size_t before = repo.RequestsFor("/repo.json").size();
  EXPECT_TRUE(t->RefreshRepos(Context::Background()).empty());
  EXPECT_EQ(repo.RequestsFor("/repo.json").size(), before);
  ASSERT_FALSE(t->SetRepoEnabled(Context::Background(), id, true));
  EXPECT_EQ(repo.RequestsFor("/repo.json").size(), before + 1);
  ASSERT_FALSE(t->SetRepoEnabled(Context::Background(), "tovrik", false));
  EXPECT_TRUE(t->StateCopy().TovrikDisabled);
  // The built-in repository has no entry in this list; the one counted is the paid one.
  EXPECT_EQ(t->StateCopy().Repos.size(), 1u);

  // Removing the key: the next fetch goes without it and the row says so.
  ASSERT_FALSE(t->SetRepoKey(Context::Background(), id, ""));
  v = repoView(id);
  EXPECT_EQ(v["hasKey"], false);
  EXPECT_FALSE(v.contains("keyLast4"));
  // SetRepoKey itself succeeded. The server's refusal appears in the row and not as an error from
  // the call, here and with the wrong key below.
  EXPECT_EQ(v["status"], "key");
  EXPECT_EQ(repo.RequestsFor("/repo.json").back().authorization, "");
  ASSERT_FALSE(t->SetRepoKey(Context::Background(), id, "abc"));
  // With only three characters, keyLast4 is the whole key.
  EXPECT_EQ(repoView(id)["keyLast4"], "abc");
  EXPECT_EQ(repoView(id)["error"], "key not accepted");

  struct Removal {
    std::string id, err;
  };
  // Order matters: the same id is removed twice. The first time gives an empty text, meaning
  // success, and the second finds nothing left.
  const Removal removals[] = {
      {"tovrik", "Tovrik's repository can't be removed; you can turn it off"},
      {id, ""},
      {id, "no such repository"},
  };
  for (const auto& c : removals) EXPECT_EQ(t->RemoveRepo(c.id).text(), c.err) << c.id;
  // The mod stays, and no longer finds its repository.
  EXPECT_NE(t->StateCopy().FindMod(id + "/hud"), nullptr);
  EXPECT_TRUE(repoView(id).is_null());
  EXPECT_EQ(t->InstallRepoMod(Context::Background(), id, "hud").text(), "repository " + id + " isn't added");
}

// Offers the application its own catalog address with a fragment added. Nothing in the test serves
// that address, so the expected text has to come from comparing addresses and not from a fetch.
TEST_F(Repos, TheBuiltInCatalogIsNoRepositoryToAdd) {
  app::AppConfig cfg;
  cfg.sites.catalogURL = "http://127.0.0.1:1/loader/catalog.json";
  testing::TestApp b(cfg);
  auto r = b->AddRepo(Context::Background(), "http://127.0.0.1:1/loader/catalog.json#x", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Tovrik's repository is built in");
}

// A 503 says nothing about the catalog, so the mod fetched earlier stays, while a document in an
// unsupported format leaves none. The steps build on one another: the first needs the mod AddRepo
// loaded, and the last shows recovery without adding the repository again.
TEST_F(Repos, FetchStatesKeepOrDropTheMods) {
  auto r = t->AddRepo(Context::Background(), url(), kKey);
  ASSERT_TRUE(r);
  const std::string id = r->ID;
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string status;
    std::string errStart;
    int mods;
  };
  const Step steps[] = {
      {"unreachable keeps its mods",
       [&] { paid.Set("", 503); },
       "unreachable", "the server answered HTTP 503", 1},
      {"an invalid document drops them",
       [&] { paid.Set(R"({"format": 2, "name": "x", "mods": []})"); },
       "invalid", "format 2 isn't supported", 0},
      {"back to working", [&] { serve("Paid Mods", "1.0"); }, "ok", "", 1},
  };
  for (const auto& s : steps) {
    s.change();
    const auto failures = t->RefreshRepos(Context::Background());
    Json v = repoView(id);
    EXPECT_EQ(v["status"], s.status) << s.name;
    // Every text starts with an empty errStart, so on the last step the status and the failure
    // count carry the check.
    EXPECT_TRUE(v.value("error", "").starts_with(s.errStart)) << s.name << ": " << v.value("error", "");
    EXPECT_EQ(v["modCount"], s.mods) << s.name;
    EXPECT_EQ(failures.size(), s.errStart.empty() ? 0u : 1u) << s.name;
    if (!failures.empty()) {
      // The prefix is the name already known, even for the document that calls itself "x".
      EXPECT_TRUE(failures[0].starts_with("Paid Mods: ")) << failures[0];
    }
  }
}

TEST_F(Repos, AKeySealedElsewhereAsksForTheKeyAgain) {
  auto r = t->AddRepo(Context::Background(), url(), kKey);
  ASSERT_TRUE(r);
  const std::string id = r->ID;
  // The state file now comes from another machine: its sealing key is not
  // this one's.
  mods::State copied = t->StateCopy();
  testing::TempDir elsewhere;
  ASSERT_FALSE(copied.Save(elsewhere / "state.json"));
  testing::TestApp moved(elsewhere.path());
  EXPECT_NE(moved->RefreshRepos(Context::Background()).size(), 0u);
  Json v = viewIn(*moved, id);
  ASSERT_FALSE(v.is_null()) << "the repository was dropped";
  EXPECT_EQ(v["status"], "key");
  EXPECT_TRUE(v["error"].get<std::string>().starts_with(secrets::ErrCannotOpen.text())) << v["error"];
  // hasKey says that a key is stored, not that it can be opened. A removed key gives the same
  // status with hasKey false.
  EXPECT_EQ(v["hasKey"], true);
  // The refresh did ask, only without a key. Had it not asked, the newest request would still be
  // the keyed one from AddRepo.
  EXPECT_EQ(repo.RequestsFor("/repo.json").back().authorization, "");
  // Entering the key again mends it.
  ASSERT_FALSE(moved->SetRepoKey(Context::Background(), id, kKey));
  EXPECT_EQ(viewIn(*moved, id)["status"], "ok");
  // TearDown waits only for the fixture's own application, so a second one has to be waited for
  // here.
  ASSERT_TRUE(moved.WaitTasks());
}

// A keyring that is not there yet (or is locked) is no answer about the
// key: nothing goes out without it, the key stays, the row says why, the
// log says it once, and the next refresh opens it. Status polls never open
// a key at all.
TEST_F(Repos, AKeyringOutOfReachKeepsTheKeyAndIsSaidOnce) {
  testing::TempDir data;
  // Declared outside the block because they outlive the first application, which must be gone
  // before the second opens the same folder.
  std::string id, sealed;
  std::map<std::string, std::string> keys;
  {
    testing::TestApp first(data.path());
    first.fake.sealStores = {"keyring", "file"};
    auto r = first->AddRepo(Context::Background(), url(), kKey);
    ASSERT_TRUE(r) << r.error().text();
    id = r->ID;
    // The installed mod is needed later: it gives each Status() call an offer to look up, which is
    // where a poll could be tempted to open the key.
    ASSERT_FALSE(first->InstallRepoMod(Context::Background(), id, "hud"));
    keys = first.fake.sealingKeys;
    sealed = first->StateCopy().Repos.at(0).Key;
    ASSERT_TRUE(first.WaitTasks());
  }
  testing::TestApp later(data.path());
  // Same stores and sealing keys as before, so only the broken keyring stands in the way. In the
  // test above the sealing key itself was a different one.
  later.fake.sealStores = {"keyring", "file"};
  later.fake.sealingKeys = keys;
  later.fake.brokenSealStores = {"keyring"};
  auto keyLines = [] { return testing::LoggedLines("can't read its key"); };
  // A starting count, since other tests in the same process may have logged the same words; only
  // the growth from here matters.
  const int before = keyLines();
  const size_t asked = repo.RequestsFor("/repo.json").size();
  for (int i = 0; i < 2; i++) {
    const auto failures = later->RefreshRepos(Context::Background());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("Paid Mods: " + secrets::ErrStoreUnavailable.text())) << failures[0];
  }
  EXPECT_EQ(keyLines(), before + 1) << "said once, not at every refresh";
  // The status view looks the installed mod's offer up at every poll.
  for (int i = 0; i < 5; i++) later->Status();
  EXPECT_EQ(keyLines(), before + 1) << "a poll opens no key";
  EXPECT_EQ(repo.RequestsFor("/repo.json").size(), asked) << "nothing is fetched without the key";
  Json v = viewIn(*later, id);
  // "unreachable" and not "key": the row must not ask for a key that is still stored and can be
  // opened later.
  EXPECT_EQ(v["status"], "unreachable");
  EXPECT_TRUE(v["error"].get<std::string>().starts_with(secrets::ErrStoreUnavailable.text())) << v["error"];
  EXPECT_EQ(v["hasKey"], true);
  EXPECT_EQ(later->StateCopy().Repos.at(0).Key, sealed) << "the key stays stored";

  // No key is entered again; a working store is enough for the next refresh to send the original
  // one.
  later.fake.brokenSealStores.clear();
  EXPECT_TRUE(later->RefreshRepos(Context::Background()).empty());
  EXPECT_EQ(viewIn(*later, id)["status"], "ok");
  EXPECT_EQ(repo.RequestsFor("/repo.json").back().authorization, std::string("Bearer ") + kKey);
  ASSERT_TRUE(later.WaitTasks());
}

}  // namespace
}  // namespace tov::app
