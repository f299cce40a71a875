// Pictures for the page through the image cache: which addresses are
// fetched, the size and type limits, the cache and its pruning.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "fakes/fake_gamebanana.h"
#include "icon/icon.h"
#include "imagecache/imagecache.h"
#include "support/app_test_peer.h"
#include "support/digests.h"
#include "support/files.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

namespace fs = std::filesystem;

// A picture's cache file: the first 16 bytes of the SHA-256 of its address
// exactly as asked for, in lower-case hex, then ".img".
std::string pictureFile(const std::string& address) {
  // Worked out here and not with imagecache::cacheName, so that the tests notice when the cache's
  // naming changes.
  return testing::Sha256Hex(address).substr(0, 32) + ".img";
}

// The names are written out in full, which pins the scheme: with another one, pictures already on
// disk would no longer be found. The query and the raw UTF-8 bytes are hashed as they stand.
TEST(ImageCacheNames, FromTheAddressAsAskedFor) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://images.gamebanana.com/img/ss/mods/a.jpg", "b8c08487ce7adb11595994ce4e6f6db8.img"},
      {"https://tovrik.gg/pics/hud.png?v=2&size=large", "f2da515db0eecda9734dbc4fd903842f.img"},
      {"https://example.net/bilder/\xc3\xbc" "ber.png", "342eaee2c3f3200f0828f3ffad641349.img"},
  };
  for (const auto& [address, name] : cases) {
    EXPECT_EQ(imagecache::cacheName(address), name) << address;
    EXPECT_TRUE(imagecache::isCacheName(name));
  }
  // Near misses that pruning must leave alone: another file, a temporary file, upper-case hex, 31
  // digits instead of 32, another ending and a name far too short.
  for (const std::string other : {"hashes.json", ".b8c08487ce7adb11595994ce4e6f6db8.img.tmp123",
                                  "B8C08487CE7ADB11595994CE4E6F6DB8.img", "b8c08487ce7adb11595994ce4e6f6db.img",
                                  "b8c08487ce7adb11595994ce4e6f6db8.png", "0.img"}) {
    EXPECT_FALSE(imagecache::isCacheName(other)) << other;
  }
}

TEST(ImageHosts, Table) {
  struct Case {
    std::string catalogURL, address;
    bool allowed;
  };
  // The default Sites gives the built-in catalog address, whose host is what lets the tovrik.gg
  // rows through.
  const std::string builtIn = fetch::Sites{}.catalogURL;
  const std::vector<Case> cases = {
      {builtIn, "https://images.gamebanana.com/img/ss/mods/a.jpg", true},
      {builtIn, "https://IMAGES.GameBanana.com/img/a.jpg", true},
      {builtIn, "http://images.gamebanana.com/img/a.jpg", false},
      {builtIn, "https://tovrik.gg/pics/hud.png", true},
      {builtIn, "https://tovrik.gg:8443/pics/hud.png", true},
      {builtIn, "http://tovrik.gg/pics/hud.png", false},
      {builtIn, "https://tovrik.gg.evil.example/hud.png", false},
      {builtIn, "https://evil.example/tovrik.gg/hud.png", false},
      {builtIn, "https://gamebanana.com/img/a.jpg", false},
      {builtIn, "http://127.0.0.1:8080/a.png", false},
      {builtIn, "file:///etc/passwd", false},
      {"https://cdn.example.net/loader/catalog.json", "https://cdn.example.net/a.png", true},
      {"https://cdn.example.net/loader/catalog.json", "https://tovrik.gg/a.png", false},
      // A local demo's catalog: its own origin counts, nothing else local.
      {"http://127.0.0.1:5000/loader/catalog.json", "http://127.0.0.1:5000/pics/a.png", true},
      {"http://127.0.0.1:5000/loader/catalog.json", "http://127.0.0.1:5001/pics/a.png", false},
      {"http://127.0.0.1:5000/loader/catalog.json", "http://localhost:5000/pics/a.png", false},
      {"http://127.0.0.1:5000/loader/catalog.json", "https://images.gamebanana.com/a.png", true},
      // A plain-http catalog elsewhere never lets plain http through.
      {"http://mirror.example/loader/catalog.json", "http://mirror.example/a.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.catalogURL + " " + c.address);
    auto u = fetch::ParseURL(c.address);
    // An address that does not parse counts as refused.
    EXPECT_EQ(u && imagecache::imageHostAllowed(*u, {c.catalogURL}), c.allowed);
  }
}

TEST(ImageSniffing, Table) {
  const std::string png = *icon::EncodePNG(icon::Render(16));
  // The type is told from the leading bytes, and an empty result means no picture. The WebP row
  // gives its length, 16 (four bytes each for RIFF, the size, WEBP and VP8), because the size
  // holds zero bytes that would otherwise end the string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {png, "image/png"},
      {std::string("GIF89a") + std::string(10, '\0'), "image/gif"},
      {std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF", "image/jpeg"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {std::string("\x00\x00\x01\x00\x01\x00", 6), "image/x-icon"},
      {"BM" + std::string(20, '\0'), "image/bmp"},
      {"<!DOCTYPE html><html><body>hi</body></html>", ""},
      {"  <svg xmlns='http://www.w3.org/2000/svg'></svg>", ""},
      {"%PDF-1.7", ""},
      {"RIFF\x10\x00\x00\x00WAVEfmt ", ""},
      {"", ""},
  };
  for (const auto& [bytes, want] : cases) {
    EXPECT_EQ(imagecache::sniffImageType(bytes), want) << bytes.substr(0, 12);
  }
}

// The servers are declared before the app because its configuration takes the catalog address from
// the site; they also outlive it, as members are destroyed in reverse order. That catalog address
// makes the site's own origin an allowed picture host.
class ImageCache : public ::testing::Test {
 protected:
  void SetUp() override {
    site.server().SetFile("/pics/hud.png", png, "image/png");
    // Starts with a whole PNG, so its type is fine and the 9 MiB (9,437,184 bytes) of filler are
    // the sole reason to refuse it.
    site.server().SetFile("/pics/big.png", png + std::string(9 << 20, 'x'), "image/png");
    site.server().SetFile("/pics/page.png", "<!DOCTYPE html><html><title>Not found</title></html>", "text/html");
  }
  std::string url(const std::string& path) { return site.Base() + path; }
  std::vector<std::string> cached() {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code given, a cache folder that does not exist yet lists as empty instead of
    // throwing.
    for (const auto& e : fs::directory_iterator(t.dataDir + "/cache", ec)) out.push_back(e.path().filename().string());
    return out;
  }

  const std::string png = *icon::EncodePNG(icon::Render(32));
  tools::FakeSite site;
  tools::FakeServer repo;
  testing::TestApp t{AppConfig{.fetchConfig = {.retryDelays = {}}, .sites = {site.CatalogURL()}}};
};

TEST_F(ImageCache, LimitsAndTheCache) {
  // Too large or not a picture: refused and never cached.
  auto big = t->CachedImage(Context::Background(), url("/pics/big.png"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text(), "image too large");
  auto page = t->CachedImage(Context::Background(), url("/pics/page.png"));
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().text(), "not an image");
  // Checked before the first good picture, while the expected content is still nothing at all.
  EXPECT_TRUE(cached().empty());

  auto first = t->CachedImage(Context::Background(), url("/pics/hud.png"));
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(*first, png);
  // Exactly one entry: the finished picture, with no temporary file left beside it.
  EXPECT_EQ(cached(), std::vector<std::string>{pictureFile(url("/pics/hud.png"))});
  // The second request is served from the cache, even though the picture
  // has changed on the server since.
  site.server().SetFile("/pics/hud.png", *icon::EncodePNG(icon::Render(48)), "image/png");
  auto second = t->CachedImage(Context::Background(), url("/pics/hud.png"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, png);
  // Still the one request from the first call, so the old bytes came from disk and not from a
  // server that ignored the change.
  EXPECT_EQ(site.server().RequestsFor("/pics/hud.png").size(), 1u);

  // The server's status must reach the error text.
  auto missing = t->CachedImage(Context::Background(), url("/pics/none.png"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text().find("404"), std::string::npos) << missing.error().text();
}

TEST_F(ImageCache, RepositoryPicturesOnlyWhenTheirDocumentNamesThem) {
  repo.SetFile("/icon.png", png, "image/png");
  repo.SetFile("/other.png", png, "image/png");
  const std::string named = repo.Base() + "/icon.png";
  // The address is captured by value because the app keeps the function and calls it later. It
  // compares whole addresses, so "/icon.png?x" is not the named picture.
  t->SetRepoImages([named](const std::string& a) { return a == named; });
  // Once the built-in catalog names the other picture, it is known too.
  catalog::Catalog cat;
  // The repository is a separate server from the catalog's, so the host rule alone would refuse
  // this picture; being named in the catalog is what admits it.
  cat.Mods.push_back(catalog::Mod{.ID = "hud", .Name = "HUD", .Image = repo.Base() + "/other.png"});
  struct Case {
    std::string address;
    bool allowed;
  };
  const std::vector<Case> before = {
      {named, true},
      {repo.Base() + "/other.png", false},
      {repo.Base() + "/icon.png?x", false},
  };
  for (const auto& c : before) {
    auto got = t->CachedImage(Context::Background(), c.address);
    EXPECT_EQ(got.has_value(), c.allowed) << c.address;
    if (!c.allowed) {
      EXPECT_EQ(got.error().text(), "image host not allowed");
    }
  }
  AppTestPeer::SetCatalog(*t, cat);
  EXPECT_TRUE(t->CachedImage(Context::Background(), repo.Base() + "/other.png").has_value());
  // One request after two calls: the refused call before the catalog was set made none.
  EXPECT_EQ(repo.RequestsFor("/other.png").size(), 1u) << "refused before any download";
}

// The cache folder is shared with the hash cache's file and with atomic
// writes' temporary files: only pictures are counted and pruned.
TEST_F(ImageCache, WritingThe401stPictureDropsTheOldest) {
  const std::string dir = t.dataDir + "/cache";
  const std::string hashes = dir + "/hashes.json", writing = dir + "/.hashes.json.tmp12345";
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
  // Both rounds end with 402 files. 399 pictures plus the new one are 400, and nothing goes; 400
  // plus the new one are 401, and one goes. The two other files make up the rest. The count alone
  // can't tell the rounds apart, which is why the oldest picture is looked at too.
  for (size_t before : {399u, 400u}) {
    SCOPED_TRACE(before);
    // Clears what the first round cached: with hud.png still there, the second would be a cache
    // hit and write nothing.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> old;
    for (size_t i = 0; i < before; i++) {
      old.push_back(dir + "/" + pictureFile("https://tovrik.gg/old/" + std::to_string(i) + ".png"));
      testing::WriteTestFile(old.back(), "old");
      // Set after the write, which would reset it. Picture i is i + 10 minutes past the base, so
      // old[0] is the oldest, and even the last lies far before the picture about to be written.
      fs::last_write_time(old.back(), base + std::chrono::minutes(i + 10));
    }
    // Older than every picture, so a prune that counted them would take them first.
    for (const std::string& other : {hashes, writing}) {
      testing::WriteTestFile(other, "{}");
      fs::last_write_time(other, base);
    }
    ASSERT_TRUE(t->CachedImage(Context::Background(), url("/pics/hud.png")).has_value());
    EXPECT_EQ(cached().size(), 402u);
    EXPECT_TRUE(fs::exists(hashes));
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_TRUE(fs::exists(dir + "/" + pictureFile(url("/pics/hud.png"))));
    EXPECT_EQ(fs::exists(old[0]), before < 400) << "the oldest picture goes when a 401st comes";
    // The next oldest stays, so one picture over the limit costs one picture.
    EXPECT_TRUE(fs::exists(old[1]));
  }
}

}  // namespace
}  // namespace tov::app
