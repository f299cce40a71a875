/*
 * Checks how catalog and repository documents are read, first through the pure helpers for
 * versions, addresses and ids, then by parsing text, and last by fetching from a fake local
 * server. Error texts are compared as well as outcomes, so changing a message means changing these
 * tables. The two document kinds differ in strictness: a repository is refused for one bad mod,
 * while the built-in catalog drops an entry whose download details fail and keeps the rest.
 */
#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include "fakes/fake_server.h"
#include "base/log.h"
#include "fetch/fetch.h"

namespace tov::catalog {
namespace {

using tools::FakeServer;

TEST(CompareVersions, Order) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Numeric parts compare by value, so 1.10 beats 1.9, and missing parts count as zero. A "-beta"
  // suffix ranks below the plain version. Outer spaces and a leading small v are ignored, but a
  // capital V is not: it counts as text, which ranks above a number and, in byte order, below "a".
  const std::vector<Case> cases = {
      {"1.10", "1.9", 1},         {"v1.2", "1.2", 0},          {"1.2", "1.2.0", 0},
      {"1.2.0", "1.2.0-beta", 1}, {"1.2.0-beta", "1.2.0-rc", -1}, {"1.0a", "1.0b", -1},
      {" 2.0 ", "2.0", 0},        {"V1.0", "1.0", 1},          {"V1.0", "a1.0", -1},
      {"1.0", "1.0.1", -1},       {"", "0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result; an order without this property would make
    // sorting and "is newer" checks disagree.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(CheckURL, Rules) {
  struct Case {
    const char* in;
    const char* want;  // the address, or the error text
    bool ok;
  };
  // Plain http passes only for the local machine, and the host is matched as written, so LOCALHOST
  // is refused. An accepted address comes back without its outer spaces and its fragment.
  const std::vector<Case> cases = {
      {" https://example.com/repo.json#top ", "https://example.com/repo.json", true},
      {"http://localhost/repo.json", "http://localhost/repo.json", true},
      {"http://localhost:8080/r.json", "http://localhost:8080/r.json", true},
      {"http://127.0.0.1:9/r.json", "http://127.0.0.1:9/r.json", true},
      {"http://LOCALHOST/r.json", "must use https (http only works for localhost)", false},
      {"http://example.com/r.json", "must use https (http only works for localhost)", false},
      {"ftp://example.com/r.json", "must use https", false},
      {"https://user:pw@example.com/r.json", "put the key in the key field, not in the address", false},
      {"https://user@example.com/r.json", "put the key in the key field, not in the address", false},
      {"example.com/repo.json", "not a valid web address", false},
      {"mailto:someone@example.com", "not a valid web address", false},
      {"https:///repo.json", "not a valid web address", false},
  };
  for (const auto& c : cases) {
    auto u = CheckURL(c.in);
    ASSERT_EQ(u.has_value(), c.ok) << c.in;
    EXPECT_EQ(u ? u->String() : u.error().text(), c.want) << c.in;
  }
}

TEST(Ids, RepoIDAndValidity) {
  // The id is the host in lower case, the port after an underscore, then a dash and eight hex
  // characters. It has to remain usable as the part before the slash in a mod id.
  EXPECT_EQ(RepoID(*fetch::ParseURL("https://Mods.Example.com:8443/repo.json")),
            "mods.example.com_8443-eabc6420");
  EXPECT_TRUE(ValidID("Wisket_2.0"));
  EXPECT_FALSE(ValidID(".."));
  EXPECT_FALSE(ValidID(std::string(65, 'a')));
  EXPECT_FALSE(ValidID("a/b"));
  EXPECT_TRUE(ValidModID("mods.example.com-eabc6420/my-mod"));
  EXPECT_FALSE(ValidModID("mods..example-eabc6420/my-mod"));
  EXPECT_FALSE(ValidModID("repo/My-Mod"));
  // Capitals are allowed in a bare mod id but not after a repository prefix, as the refused
  // "repo/My-Mod" shows.
  EXPECT_TRUE(ValidModID("My-Mod"));
  EXPECT_FALSE(ValidRepoID("a..b"));
}

// Both arguments are spliced in as raw JSON. An empty mods leaves the member out altogether, which
// is a different input from "null" or "[]".
std::string repoDoc(const std::string& mods, const std::string& extra = R"("format": 1, "name": "R")") {
  return "{" + extra + (mods.empty() ? "" : ", \"mods\": " + mods) + "}";
}

TEST(ParseRepo, Validation) {
  const std::string sha(64, 'a');
  // The text in more follows the last member directly, so it must begin with a comma.
  auto mod = [&](const std::string& id, const std::string& url = "https://x.org/a.vpk",
                 const std::string& more = "") {
    return R"({"id": ")" + id + R"(", "name": "N", "version": "1", "url": ")" + url +
           R"(", "sha256": ")" + sha + "\"" + more + "}";
  };
  struct Case {
    std::string doc;
    std::string err;  // "" = accepted
  };
  // Several rows also fix which problem is named. A mod without a usable id is named by its
  // position, "mod 1". The last row has a blank version, a bad url and a bad hash, and only the
  // version is reported. The size one past the unsigned range's middle is no special case:
  // 18446744073709551615 simply doesn't fit int64 and must fail, not wrap to -1.
  const std::vector<Case> cases = {
      {repoDoc("[]"), ""},
      {repoDoc("[" + mod("a") + "]", R"("format": 1, "name": "R", "loader": {"version": "9"})"), ""},
      {repoDoc("null"), "missing \"mods\""},
      {repoDoc(""), "missing \"mods\""},
      {repoDoc("[]", R"("format": 2, "name": "R")"), "format 2 isn't supported by this loader (it reads format 1)"},
      {repoDoc("[]", R"("name": "R")"), "missing \"format\": 1"},
      {repoDoc("[]", R"("format": 1, "name": "  ")"), "missing \"name\""},
      {"[1]", "not valid JSON: "},
      {"{", "not valid JSON: "},
      {R"({"format": "1"})", "wrong field types: "},
      {repoDoc("[" + mod("Caps") + "]"), "mod \"Caps\": id must match ^[a-z0-9_-]{1,64}$"},
      {repoDoc("[" + mod("") + "]"), "mod 1: id must match ^[a-z0-9_-]{1,64}$"},
      {repoDoc("[" + mod("a") + "," + mod("a") + "]"), "mod \"a\": id is used twice"},
      {repoDoc("[" + mod("a", "http://example.com/a.vpk") + "]"),
       "mod \"a\": url must use https (http only works for localhost)"},
      {repoDoc("[" + mod("a", "https://x.org/a", R"(, "size": -1)") + "]"), "mod \"a\": size can't be negative"},
      {repoDoc("[" + mod("a", "https://x.org/a", R"(, "size": 18446744073709551615)") + "]"),
       "wrong field types: json: number 18446744073709551615 is out of range for field size of type int64"},
      {repoDoc("[" + mod(std::string(1 << 20, '!')) + "]"), "mod \"!!!!"},
      {repoDoc(R"([{"id": "a", "name": "N", "version": "1", "url": "https://x.org/a", "sha256": "abc"}])"),
       "mod \"a\": sha256 must be 64 hex characters"},
      {repoDoc(R"([{"id": "a", "name": "N", "version": " ", "url": "u", "sha256": "abc"}])"),
       "mod \"a\": missing version"},
  };
  for (const auto& c : cases) {
    auto r = ParseRepo(c.doc);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.doc << ": " << r.error().text();
      // The second accepted document does carry a "loader" member; it is ignored, so a repository
      // can't offer a loader of its own.
      EXPECT_FALSE(r->Loader.has_value());
    } else {
      ASSERT_FALSE(r) << c.doc.substr(0, 200);
      // Only the start is compared, because the JSON reader's own wording follows some messages.
      // The size limit below matters for the id of 1 MiB, which must be cut before it reaches the
      // error text.
      EXPECT_TRUE(r.error().text().starts_with(c.err)) << r.error().text();
      EXPECT_LT(r.error().text().size(), 300u);
    }
  }
}

TEST(FetchDocuments, CatalogRepositoryAndBuilds) {
  FakeServer site;
  const std::string sha(64, 'b');
  site.SetFile("/loader/catalog.json",
               R"({"loader": {"version": "0.12.0", "url": "u", "sha256": "s"},
                   "mods": [{"id": "Wisket", "name": "Wisket", "version": "1.0", "url": "https://x.org/w.zip", "sha256": ")" +
                   sha + R"("}]})");
  // An invalid id fails the whole catalog, unlike a bad download address or size, which costs only
  // the entry.
  site.SetFile("/bad.json", R"({"mods": [{"id": "../x"}]})");
  auto cat = Fetch(Context::Background(), fetch::FetchConfig{}, site.Base() + "/loader/catalog.json");
  ASSERT_TRUE(cat) << cat.error().text();
  EXPECT_EQ(cat->Loader->Version, "0.12.0");
  ASSERT_NE(cat->FindMod("Wisket"), nullptr);
  EXPECT_EQ(cat->FindMod("Wisket")->TagsOf(), std::vector<std::string>{});
  EXPECT_EQ(Fetch(Context::Background(), fetch::FetchConfig{}, site.Base() + "/bad.json").error().text(),
            "catalog: invalid mod id \"../x\"");

  // Repositories: key refused, missing, too large.
  site.SetFile("/repo.json", R"({"format": 1, "name": "R", "mods": []})");
  // The fault answers one request: the last fetch of this address succeeds with the same key,
  // though nothing clears the fault.
  tools::Fault forbidden;
  forbidden.status = 403;
  site.SetFault("/repo.json", forbidden);
  auto u = *fetch::ParseURL(site.Base() + "/repo.json");
  RepoFetch r = FetchRepo(Context::Background(), fetch::FetchConfig{}, u, "k");
  EXPECT_EQ(r.status, "key");
  EXPECT_EQ(r.err.text(), "key not accepted");
  r = FetchRepo(Context::Background(), fetch::FetchConfig{}, *fetch::ParseURL(site.Base() + "/none.json"), "");
  EXPECT_EQ(r.status, "unreachable");
  EXPECT_EQ(r.err.text(), "the server answered HTTP 404");
  // 5 MiB is over the limit of 4. The result is "invalid", not "unreachable", because the server
  // did answer.
  site.SetFile("/huge.json", std::string(5 << 20, ' '));
  r = FetchRepo(Context::Background(), fetch::FetchConfig{}, *fetch::ParseURL(site.Base() + "/huge.json"), "");
  EXPECT_EQ(r.status, "invalid");
  EXPECT_EQ(r.err.text(), "the file is larger than 4 MB");
  r = FetchRepo(Context::Background(), fetch::FetchConfig{}, u, "k");
  EXPECT_EQ(r.status, "ok");
  EXPECT_EQ(site.RequestsFor("/repo.json").back().authorization, "Bearer k");

  // Only build 100 survives: 101 climbs out of the folder, 102 names a subfolder, 103 isn't
  // published and 104 has no hash. The bad builds are skipped without failing the document.
  site.SetFile("/b/mod/builds.json", R"({"format": 1, "builds": {
      "100": {"version": "1.0", "file": "mod 100.vpk", "sha256": ")" + sha + R"(", "size": 5, "published": true},
      "101": {"version": "1.1", "file": "../x.vpk", "sha256": ")" + sha + R"(", "published": true},
      "102": {"version": "1.2", "file": "a/b.vpk", "sha256": ")" + sha + R"(", "published": true},
      "103": {"version": "1.3", "file": "c.vpk", "sha256": ")" + sha + R"(", "published": false},
      "104": {"version": "1.4", "file": "d.vpk", "sha256": "", "published": true}}})");
  auto builds = FetchBuilds(Context::Background(), fetch::FetchConfig{}, site.Base() + "/b/mod/builds.json?v=3");
  ASSERT_TRUE(builds) << builds.error().text();
  ASSERT_EQ(builds->size(), 1u);
  // The address is made from that of builds.json: the query is dropped, the last segment is
  // replaced by the file name, and its space becomes %20.
  EXPECT_EQ(builds->at("100").URL, site.Base() + "/b/mod/mod%20100.vpk");
  site.SetFile("/b2.json", R"({"format": 2, "builds": {}})");
  EXPECT_EQ(FetchBuilds(Context::Background(), fetch::FetchConfig{}, site.Base() + "/b2.json").error().text(),
            "builds: unsupported format 2");
}

// The built-in catalog holds its offers to the download checks of repository
// mods, leaving out only a failing entry, and no document passes anything
// but web addresses on as pages and pictures.
TEST(FetchDocuments, OutsideAddressesAndBrokenOffers) {
  FakeServer site;
  const std::string sha(64, 'c');
  // Here more goes in front of the closing brace after a comma already written, so it must hold at
  // least one member and no leading comma.
  auto offer = [&](const std::string& id, const std::string& more) {
    return R"js({"id": ")js" + id + R"js(", "name": "N", "version": "1", "sha256": ")js" + sha + "\", " + more + "}";
  };
  site.SetFile("/loader/catalog.json",
               R"js({"homepage": "javascript:alert(1)", "mods": [)js" +
                   offer("Good", R"js("url": "https://x.org/g.zip", "size": 5, "page": "https://x.org/good",
                                    "image": "http://img.example.com/g.png")js") +
                   "," + offer("Negative", R"js("url": "https://x.org/n.zip", "size": -5)js") + "," +
                   offer("Local", R"js("url": "file:///etc/passwd")js") + "," + offer("NoURL", R"js("size": 1)js") + "," +
                   offer("Scripted", R"js("url": "https://x.org/s.zip", "page": "javascript:alert(1)",
                                        "image": "javascript:alert(2)")js") +
                   "]}");
  LogRing log;
  SetLogSinks({&log});
  auto cat = Fetch(Context::Background(), fetch::FetchConfig{}, site.Base() + "/loader/catalog.json");
  // Put back before the first ASSERT: a failed one returns from the test, and the sinks would keep
  // pointing at a ring that lives on this stack frame.
  SetLogSinks({&UILog()});
  ASSERT_TRUE(cat) << cat.error().text();
  std::vector<std::string> ids;
  for (const auto& m : cat->Mods) ids.push_back(m.ID);
  // Scripted stays because its download is fine; only its page and image are blanked. The order of
  // the document is kept.
  EXPECT_EQ(ids, (std::vector<std::string>{"Good", "Scripted"}));
  EXPECT_EQ(cat->FindMod("Good")->Page, "https://x.org/good");
  // Pictures may use plain http from any host, which a download address may not.
  EXPECT_EQ(cat->FindMod("Good")->Image, "http://img.example.com/g.png");
  EXPECT_EQ(cat->FindMod("Scripted")->Page, "");
  EXPECT_EQ(cat->FindMod("Scripted")->Image, "");
  EXPECT_EQ(cat->Homepage, "");
  const auto lines = log.Tail();
  // One line for each entry left out and none for the blanked links, in document order. A missing
  // url reads like an invalid one, as NoURL shows.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(R"js(catalog: leaving out mod "Negative": size can't be negative)js")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(R"js(catalog: leaving out mod "Local": url not a valid web address)js")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(R"js(catalog: leaving out mod "NoURL": url not a valid web address)js")) << lines[2];

  // A repository's own addresses pass the same filter.
  auto repo = ParseRepo(R"js({"format": 1, "name": "R", "homepage": "https://r.org", "icon": "data:image/png;base64,AA",
                            "mods": [)js" + offer("r", R"js("url": "https://r.org/r.zip", "page": "file:///home")js") + "]}");
  ASSERT_TRUE(repo) << repo.error().text();
  EXPECT_EQ(repo->Homepage, "https://r.org");
  EXPECT_EQ(repo->Icon, "");
  EXPECT_EQ(repo->Mods[0].Page, "");
}

}  // namespace
}  // namespace tov::catalog
