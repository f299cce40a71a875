/*
 * Checks the GameBanana client against a fake server, and the rules for links, files, text and
 * caching as plain calls. Client tests put records into the fake, call Browse, FetchMod, Details
 * or Categories, and compare both the parsed result and the request that the fake saw. Answers go
 * through gbCache(), which all clients in the process share, so it is cleared around each client
 * test. The fake's request count then tells an answer from the cache from a new fetch. The cache's
 * limits are tested on separate respCache objects with a clock set by hand.
 */
#include "gamebanana/gamebanana.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <pthread.h>
#endif

#include <algorithm>
#include <mutex>

#include "fakes/fake_gamebanana.h"
#include "fetch/fetch.h"
#include "support/files.h"
#include "support/threads.h"

namespace tov::gamebanana {
namespace {

using tools::FakeGameBanana;

// The recorded fixtures plus three made-up records, set up anew for each test. A test may add more
// records, but must do so before the first call that should see them, because successful answers
// are cached.
class GameBananaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gbCache().Clear();
    gb.LoadFixtures(testing::FixturePath("gamebanana"));
    // Made-up records: one of another game, one with GameBanana's empty
    // arrays in place of objects, one with pictures and ratings.
    gb.AddItem("Mod", {{"_idRow", 900001}, {"_sModelName", "Mod"}, {"_sName", "Other game"},
                       {"_aGame", {{"_idRow", 2}, {"_sName", "Half-Life 2"}}}});
    gb.AddItem("Mod", {{"_idRow", 900002}, {"_sModelName", "Mod"}, {"_sName", "Quirky"},
                       {"_aSubmitter", Json::array()}, {"_aPreviewMedia", Json::array()},
                       {"_aGame", {{"_idRow", GameID}, {"_sName", "Deadlock"}}}});
    // The three dates differ so that a test can tell which one was used. The list test expects
    // 100, the added date, although the updated one says 50; the details test expects 300, the
    // modified date.
    gb.AddItem("Mod",
               {{"_idRow", 900003}, {"_sModelName", "Mod"}, {"_sName", "Pictured"},
                {"_aSubmitter", {{"_idRow", 5}, {"_sName", "Ann"}}},
                {"_aRootCategory", {{"_idRow", 1}, {"_sName", "Skins"}}},
                {"_aSubCategory", {{"_idRow", 11}, {"_sName", "Heroes"}}},
                {"_aCategory", {{"_idRow", 11}, {"_sName", "Heroes"}}},
                {"_sInitialVisibility", "warn"}, {"_tsDateAdded", 100}, {"_tsDateUpdated", 50},
                {"_tsDateModified", 300}, {"_sDescription", "  short  "},
                {"_sText", "<p>Hello&nbsp;&amp; welcome</p><ul><li>one</li><li>two</li></ul>"},
                {"_aContentRatings", {{"st", "Suggestive Themes"}}},
                {"_aPreviewMedia",
                 {{"_aImages",
                   Json::array({{{"_sBaseUrl", "https://images.gamebanana.com/img/ss/mods"},
                                 {"_sFile", "a.jpg"},
                                 {"_sFile220", "220-90_a.jpg"},
                                 {"_sFile530", "530-90_a.jpg"}}})},
                  {"_aMetadata", {{"_sAudioUrl", "https://x/a.mp3"}}}}}});
  }
  void TearDown() override {
    gbCache().Clear();
  }
  // Declared before client, whose initialiser calls gb.API(); members are built in this order.
  FakeGameBanana gb;
  const Client client{gb.API(), "https://gamebanana.com", {}};
};

TEST_F(GameBananaTest, ListsNormaliseAndSkipOtherGames) {
  // 6 recorded items + 50 recorded page records (one shared) + 3 made up.
  auto first = client.Browse(Context::Background(), BrowseQuery{"mods", "newest", 0, "", 0});
  ASSERT_TRUE(first) << first.error().text();
  // The query asked for page 0 of "mods". Both the answer and the request carry page 1, and the
  // request path has the normalised model Mod.
  EXPECT_EQ(first->Page, 1);
  EXPECT_EQ(first->PerPage, 24);
  EXPECT_TRUE(first->More);
  ASSERT_EQ(first->Items.size(), 24u);
  const BrowseItem& rec = first->Items[0];
  EXPECT_EQ(rec.ID, 100002);
  EXPECT_EQ(rec.Model, "Mod");
  EXPECT_EQ(rec.Page, "https://gamebanana.com/mods/100002");
  EXPECT_FALSE(rec.Name.empty());
  auto seen = gb.server().Requests().back();
  EXPECT_EQ(seen.path, "/apiv11/Mod/Index");
  EXPECT_EQ(seen.query,
            "_aFilters%5BGeneric_Game%5D=20948&_nPage=1&_nPerpage=24&_sSort=Generic_Newest");

  auto last = client.Browse(Context::Background(), BrowseQuery{"Mod", "", 0, "", 3});
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->More);
  // Total is the server's count, taken before the client drops records, so it can exceed what the
  // pages show. Pages 1 and 2 account for 48 records, this page for the kept ones and the dropped
  // one.
  const int64_t total = last->Total;
  size_t kept = last->Items.size();
  EXPECT_EQ(static_cast<int64_t>(48 + kept + 1), total);  // the other game's record is left out
  const BrowseItem& pictured = last->Items.back();
  EXPECT_EQ(pictured.Name, "Pictured");
  EXPECT_EQ(pictured.Author, "Ann");
  EXPECT_EQ(pictured.Category, "Skins / Heroes");
  // The list builds its thumbnail address from the base address and the 220 file. Details uses the
  // 530 file for Images and the plain file for ImagesFull.
  EXPECT_EQ(pictured.Thumb, "https://images.gamebanana.com/img/ss/mods/220-90_a.jpg");
  EXPECT_EQ(pictured.Updated, 100);
  EXPECT_TRUE(pictured.NSFW);
  // The second made-up record comes just before the last. Its submitter is an empty array where an
  // object is expected, which must read as no author and not fail the whole page.
  EXPECT_EQ(last->Items[kept - 2].Name, "Quirky");
  EXPECT_EQ(last->Items[kept - 2].Author, "");

  // Served from the cache the second time.
  const size_t before = gb.Count("/apiv11/");
  ASSERT_TRUE(client.Browse(Context::Background(), BrowseQuery{"Mod", "", 0, "", 3}));
  EXPECT_EQ(gb.Count("/apiv11/"), before);

  // A search text changes the request: the text is trimmed, and the game, model and order go under
  // other parameter names. The one match belongs to another game, so the page is empty while Total
  // stays 1.
  auto found = client.Browse(Context::Background(), BrowseQuery{"Mod", "updated", 0, " other ", 1});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->Items.empty());
  EXPECT_EQ(found->Total, 1);
  EXPECT_EQ(gb.server().Requests().back().query,
            "_idGameRow=20948&_nPage=1&_sModelName=Mod&_sOrder=udate&_sSearchString=other");
}

TEST_F(GameBananaTest, RecordedItemsAsCompactRecordsAndProfiles) {
  auto m = client.FetchMod(Context::Background(), "Mod", 448252);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Name, "Red Alert zombie Revival map");
  EXPECT_EQ(m->ProfileURL, "https://gamebanana.com/mods/448252");
  ASSERT_EQ(m->Files.size(), 2u);
  EXPECT_EQ(m->Newest()->ID, 1183637);  // same date: GameBanana's order stays
  EXPECT_EQ(m->Files[1].MD5, "3198d9f66909bd972ce4473e5aed21a3");
  EXPECT_EQ(m->Files[1].Size, 6687990);
  EXPECT_EQ(gb.server().Requests().back().query,
            "_csvProperties=_sName%2C_aFiles%2C_tsDateModified%2C_tsDateUpdated%2C_aGame%2C_"
            "aSubmitter%2C_sProfileUrl%2C_aPreviewMedia%2C_aCategory%2C_sVersion%2C_aRootCategory");

  auto d = client.Details(Context::Background(), "Mod", 116352);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->Text, "test test test");
  ASSERT_EQ(d->Files.size(), 3u);
  EXPECT_EQ(d->Files[0].Name, "nested_archive_test.zip");  // newest first
  EXPECT_TRUE(d->Images.empty());
  // An item without pictures still writes its images key, as an empty list.
  EXPECT_EQ(DumpJSON(d->ToJSON()).find("\"images\":[]") != std::string::npos, true);

  auto p = client.Details(Context::Background(), "mods", 900003);
  ASSERT_TRUE(p);
  // Paragraphs and list items become lines, entities become characters, and each list item gets a
  // bullet.
  EXPECT_EQ(p->Text, "Hello & welcome\n\u2022 one\n\u2022 two");
  EXPECT_EQ(p->Summary, "short");
  EXPECT_EQ(p->Updated, 300);
  // Details names just the item's own category, where the list joins root and sub category as
  // "Skins / Heroes".
  EXPECT_EQ(p->Category, "Heroes");
  EXPECT_EQ(p->Images, std::vector<std::string>{"https://images.gamebanana.com/img/ss/mods/530-90_a.jpg"});
  EXPECT_EQ(p->ImagesFull, std::vector<std::string>{"https://images.gamebanana.com/img/ss/mods/a.jpg"});
  EXPECT_EQ(p->Audio, "https://x/a.mp3");
  EXPECT_EQ(p->Ratings, std::vector<std::string>{"Suggestive Themes"});

  // The record exists, but its game id is 2 and not GameID, so both calls refuse it, each with its
  // own wording. error() is read directly here, which relies on the call having failed.
  EXPECT_EQ(client.Details(Context::Background(), "Mod", 900001).error().text(),
            "this GameBanana item is for Half-Life 2, not Deadlock");
  EXPECT_EQ(client.FetchMod(Context::Background(), "Mod", 900001).error().text(),
            "GameBanana item 900001 is for Half-Life 2, not Deadlock");
  // No record has the id 1; the server's own message is passed on behind a prefix.
  EXPECT_EQ(client.FetchMod(Context::Background(), "Mod", 1).error().text(), "GameBanana: Record not found");
  // Errors are not cached.
  const size_t before = gb.Count("/apiv11/Mod/1/");
  // Both calls must reach the server. Had the first failure been cached, the count would grow by
  // one at most.
  EXPECT_FALSE(client.Details(Context::Background(), "Mod", 1));
  EXPECT_FALSE(client.Details(Context::Background(), "Mod", 1));
  EXPECT_EQ(gb.Count("/apiv11/Mod/1/"), before + 2);
}

// Only web addresses reach the page: a profile or picture address of any
// other scheme is dropped (the profile falls back to the item's own page),
// and a number beyond 64 bits is refused rather than wrapped.
TEST_F(GameBananaTest, HostileAddressesAndNumbers) {
  gb.AddItem("Mod", {{"_idRow", 900004}, {"_sModelName", "Mod"}, {"_sName", "Hostile"},
                     {"_sProfileUrl", "javascript:alert(1)"},
                     {"_aPreviewMedia",
                      {{"_aImages", Json::array({{{"_sBaseUrl", "javascript:alert(2)//"}, {"_sFile", "a.jpg"}},
                                                 {{"_sBaseUrl", "data:text/html,"}, {"_sFile530", "b"}},
                                                 {{"_sBaseUrl", "https://images.gamebanana.com/img/ss/mods"},
                                                  {"_sFile", "c.jpg"}}})},
                       {"_aMetadata", {{"_sAudioUrl", "file:///etc/passwd"}}}}}});

  auto d = client.Details(Context::Background(), "Mod", 900004);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->Page, "https://gamebanana.com/mods/900004");
  EXPECT_EQ(d->Images, std::vector<std::string>{"https://images.gamebanana.com/img/ss/mods/c.jpg"});
  // The first two pictures are dropped for their schemes. The third has no 530 file, so its plain
  // file serves for both lists.
  EXPECT_EQ(d->ImagesFull, d->Images);
  EXPECT_EQ(d->Audio, "");
  auto m = client.FetchMod(Context::Background(), "Mod", 900004);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->ProfileURL, "https://gamebanana.com/mods/900004");
  // Thumb() passes over the dropped pictures and takes the first one left, unlike the list further
  // down.
  EXPECT_EQ(m->Thumb(), "https://images.gamebanana.com/img/ss/mods/c.jpg");
  // No list was fetched earlier in this test, so page 3 comes from the server and ends with the
  // record just added.
  auto last = client.Browse(Context::Background(), BrowseQuery{"Mod", "", 0, "", 3});
  ASSERT_TRUE(last) << last.error().text();
  const BrowseItem& hostile = last->Items.back();
  ASSERT_EQ(hostile.Name, "Hostile");
  EXPECT_EQ(hostile.Page, "https://gamebanana.com/mods/900004");
  EXPECT_EQ(hostile.Thumb, "");  // the first picture is the list's thumbnail

  // UINT64_MAX is one bit too wide for int64 and would wrap to -1 likes. The error names the field
  // and the number instead.
  gb.AddItem("Mod", {{"_idRow", 900005}, {"_sModelName", "Mod"}, {"_sName", "Wrapped"},
                     {"_nLikeCount", UINT64_MAX}});
  EXPECT_EQ(client.Details(Context::Background(), "Mod", 900005).error().text(),
            "GameBanana: json: number 18446744073709551615 is out of range for field _nLikeCount of type int64");
}

TEST_F(GameBananaTest, CategoriesWithChildren) {
  auto cats = client.Categories(Context::Background(), "Mod");
  ASSERT_TRUE(cats) << cats.error().text();
  ASSERT_EQ(cats->size(), 2u);
  EXPECT_EQ((*cats)[0].Name, "Skins");
  ASSERT_EQ((*cats)[0].Children.size(), 2u);
  EXPECT_EQ((*cats)[0].Children[1].Name, "Weapons");
  EXPECT_TRUE((*cats)[1].Children.empty());
  // A category without children leaves the children key out of its JSON.
  EXPECT_EQ(DumpJSON((*cats)[1].ToJSON()), R"({"id":2,"name":"HUD","count":4})");
}

// Hundreds of root categories, each with one child; every request notes how
// many threads the process has while it is answered.
TEST(GameBananaCategories, ManyRootsUseAFewThreadsAndSurviveNoThreads) {
  // One answer for the root list and one for each root make 201, below the 300 entries at which
  // the cache starts to make room. With more roots the second call below could not be served from
  // the cache alone.
  constexpr int64_t kRoots = 200;  // with their children, fewer answers than the cache holds
  tools::FakeServer api;
  // Guards most, which requests on several connections may raise at the same time.
  std::mutex mu;
  size_t most = 0;
  api.HandlePrefix("GET", "/apiv11/", [&](const tools::Request& r) {
    {
      // Held for the count only, so that answers can overlap and the peak shows how many threads
      // really run together.
      std::lock_guard lock(mu);
      most = std::max(most, tov::testing::LiveThreads());
    }
    const std::string parent = r.Param("_idCategoryRow");
    Json list = Json::array();
    if (parent.empty()) {
      for (int64_t i = 1; i <= kRoots; i++) {
        list.push_back(
            {{"_idRow", i}, {"_sName", "Root"}, {"_nItemCount", 1}, {"_nCategoryCount", 1}});
      }
    } else {
      // The child's id is derived from its parent's, as in 1007 for root 7, so check() can tell
      // when children end up under the wrong root.
      list.push_back(
          {{"_idRow", 1000 + std::stoll(parent)}, {"_sName", "Child"}, {"_nItemCount", 1}});
    }
    return tools::Reply{200, DumpJSON(list), "application/json", {}};
  });
  const Client client{api.Base() + "/apiv11", "https://gamebanana.com", {}};
  // There is no fixture here to empty the shared cache, so the test does it itself, before and
  // after.
  gbCache().Clear();
  // A failed ASSERT in here leaves only the lambda; the test goes on, and the thread default below
  // is still restored.
  auto check = [&](const Result<std::vector<Category>>& cats) {
    ASSERT_TRUE(cats) << cats.error().text();
    ASSERT_EQ(cats->size(), static_cast<size_t>(kRoots));
    for (const auto& root : *cats) {
      ASSERT_EQ(root.Children.size(), 1u) << root.ID;
      EXPECT_EQ(root.Children[0].ID, 1000 + root.ID);
    }
  };

  // Taken once the server is set up, so that threads already running are not counted against the
  // client.
  const size_t before = tov::testing::LiveThreads();
  check(client.Categories(Context::Background(), "Mod"));
  // Three helpers beside the caller, and the fake server's thread for each
  // open connection (about one per running fetch).
  EXPECT_LE(most, before + 16) << "threads before: " << before;

#ifndef _WIN32
  // Served from the cache now, with no thread to be had: the caller does all
  // the work itself instead of the loader ending. (Only glibc lets a test
  // make every new thread fail.)
  pthread_attr_t old, huge;
  ASSERT_EQ(pthread_getattr_default_np(&old), 0);
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, size_t{1} << 47);  // more than the address space
  // The default applies to the whole process, so only the cached call runs before the old one is
  // put back. The result is checked after that.
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  auto cached = client.Categories(Context::Background(), "Mod");
  pthread_setattr_default_np(&old);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&old);
  check(cached);
#endif

  gbCache().Clear();
}

TEST(GameBananaRules, ModelsIdsAndLinks) {
  // Case and the plural do not matter for sounds. Everything else tried here, even an empty or
  // unknown name, counts as Mod and is no error.
  for (const char* s : {"sound", "Sound", "SOUNDS", "sounds"}) EXPECT_EQ(NormModel(s), "Sound") << s;
  for (const char* s : {"mods", "Mod", "", "Wip"}) EXPECT_EQ(NormModel(s), "Mod") << s;
  // A mod and a sound may have the same number, so the sound's id carries its kind. Key()
  // normalises the model first, which makes "sounds" and "Sound" the same key.
  EXPECT_EQ(ModID("sounds", 7), "gb-sound-7");
  EXPECT_EQ(ModID("Mod", 7), "gb-7");
  EXPECT_EQ(Key("sounds", 7), "Sound:7");
  // A null err means that the text must parse to model and id; otherwise the message must match
  // exactly.
  struct Case {
    const char* in;
    const char* model;
    int64_t id;
    const char* err;
  };
  // A bare number is taken as a mod. A link may lack its scheme, stand inside other text, or have
  // a download step, query or fragment. Zero and other hosts are refused, and so is a number above
  // the int64 maximum, which gets its own message.
  const std::vector<Case> cases = {
      {" 123 ", "Mod", 123, nullptr},
      {"https://gamebanana.com/mods/555", "Mod", 555, nullptr},
      {"https://GameBanana.com/sounds/download/77#x", "Sound", 77, nullptr},
      {"see gamebanana.com/mods/download/9?x", "Mod", 9, nullptr},
      {"0", "", 0, "expected a GameBanana link like https://gamebanana.com/mods/123456"},
      {"https://example.com/mods/5", "", 0, "expected a GameBanana link like https://gamebanana.com/mods/123456"},
      {"https://gamebanana.com/mods/99999999999999999999", "", 0,
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto r = ParseURL(c.in, "https://gamebanana.com");
    if (c.err) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text(), c.err);
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(r->model, c.model);
      EXPECT_EQ(r->id, c.id);
    }
  }
}

TEST(GameBananaRules, FilesAndUpdates) {
  Mod m;
  // The last value is the date that decides which file is newest: 10, 30 and 20.
  m.Files = {{1, "old.zip", 1, 10}, {2, "new.zip", 1, 30}, {3, "mid.zip", 1, 20}};
  m.Files[1].IsArchived = true;
  auto active = m.ActiveFiles();
  ASSERT_EQ(active.size(), 2u);
  // File 2 has the latest date but is archived, so file 3 with date 20 leads. FileByID still finds
  // the archived one.
  EXPECT_EQ(active[0].ID, 3);
  EXPECT_TRUE(m.FileByID(2));
  // Having file 1 means that file 3 is an update, and having file 3 means there is none. With true
  // as second argument nothing is offered, even for file 1.
  EXPECT_EQ(UpdateAvailable(1, false, m)->ID, 3);
  EXPECT_FALSE(UpdateAvailable(3, false, m));
  EXPECT_FALSE(UpdateAvailable(1, true, m));
  for (auto& f : m.Files) f.IsArchived = true;
  // When every file is archived the flag no longer filters: all three count again, and file 2 with
  // date 30 is the newest.
  EXPECT_EQ(m.ActiveFiles().size(), 3u);
  EXPECT_EQ(m.Newest()->ID, 2);
}

TEST(GameBananaRules, HtmlToText) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Runs of blank lines shrink to one and runs of spaces to one space. Entities follow HTML's
  // rules: some names work without a semicolon, so "&notit;" gives the not sign and "it;", number
  // 128 means the euro sign, and 0 becomes the replacement character. Unknown names stay as
  // written.
  const std::vector<Case> cases = {
      {"a<br>b<BR/>c", "a\nb\nc"},
      {"<p>x</p><p></p><p></p><p>y</p>", "x\n\ny"},
      {"<b>bold</b> &amp; <i>it</i>", "bold & it"},
      {"<ul>\n<li>one</li>\n\n<li>two</li></ul>", "\u2022 one\n\u2022 two"},
      {"caf&eacute; &notin; &NotEqualTilde; &#x1F600; &#128; &#0; &#65", "caf\u00e9 \u2209 \u2242\u0338 \U0001F600 \u20ac \ufffd A"},
      {"&ampx &notit; &unknown; & a", "&x \u00acit; &unknown; & a"},
      {"  spaced\t\u00a0 out  \n\n\n\n  end ", "spaced out\n\nend"},
      {"<a href=\"x\">link</a><hr>rest", "link\nrest"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlToText(c.in), c.want) << c.in;
}

TEST(GameBananaRules, CacheBoundAndExpiry) {
  respCache c;
  Time now = Time::FromUnix(1000);
  // Captures now by reference, so assigning to it moves the cache's clock.
  c.now = [&] { return now; };
  // Stored at 1000 for 10 seconds, so it is still valid at 1010 and gone at 1011.
  c.Put("a", "1", std::chrono::seconds(10));
  EXPECT_EQ(c.Get("a"), "1");
  now = Time::FromUnix(1010);
  EXPECT_EQ(c.Get("a"), "1");  // not after its expiry yet
  now = Time::FromUnix(1011);
  EXPECT_FALSE(c.Get("a"));
  // Full of live entries: the next store empties the cache first.
  c.Clear();
  now = Time::FromUnix(2000);
  for (int i = 0; i < 300; i++) c.Put("u" + std::to_string(i), "x", std::chrono::minutes(5));
  EXPECT_EQ(c.Size(), 300u);
  c.Put("next", "y", std::chrono::minutes(5));
  EXPECT_EQ(c.Size(), 1u);
  // With some expired entries only those go.
  c.Clear();
  for (int i = 0; i < 300; i++) {
    c.Put("u" + std::to_string(i), "x", std::chrono::seconds(i < 10 ? 1 : 600));
  }
  // The first ten entries expired at 2001 and the other 290 live until 2600. Dropping the ten
  // makes room, and the new entry brings the size to 291.
  now = Time::FromUnix(2100);
  c.Put("next", "y", std::chrono::minutes(5));
  EXPECT_EQ(c.Size(), 291u);
}

// Answers may be 16 MiB each: the cache also holds at most 64 MiB of them.
TEST(GameBananaRules, CacheBoundByBytes) {
  respCache c;
  // The clock stands still, so nothing expires and only the byte limit can push answers out.
  c.now = [] { return Time::FromUnix(1000); };
  const std::string answer(16 << 20, 'x');
  // Four answers of 16 MiB reach the limit exactly, which is still allowed.
  for (int i = 0; i < 4; i++) c.Put("u" + std::to_string(i), answer, std::chrono::minutes(5));
  EXPECT_EQ(c.Size(), 4u);
  EXPECT_EQ(c.Bytes(), respCache::kByteLimit);
  c.Put("u4", answer, std::chrono::minutes(5));  // would pass 64 MiB: the live answers go first
  EXPECT_EQ(c.Size(), 1u);
  EXPECT_EQ(c.Bytes(), answer.size());
  // The old 16 MiB must be subtracted when the key is stored again; otherwise Bytes() would keep
  // growing with each refresh.
  c.Put("u4", "small", std::chrono::minutes(5));  // a replaced answer no longer counts
  EXPECT_EQ(c.Bytes(), 5u);
  EXPECT_EQ(c.Get("u4"), "small");
}

}  // namespace
}  // namespace tov::gamebanana
