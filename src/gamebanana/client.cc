// The API calls: lists and searches, categories, profile pages and the
// compact record, with the answer cache in front of the cached ones.
#include <algorithm>

#include "base/log.h"
#include "base/memory.h"
#include "base/strings.h"
#include "base/threads.h"
#include "fetch/fetch.h"
#include "fetch/url.h"
#include "gamebanana/gamebanana.h"
#include "gamebanana/records.h"

namespace tov::gamebanana {

namespace {

constexpr int64_t kMaxAnswer = 16777216;
// Bounds one gbGet, not a whole operation: Categories starts a fresh 30 seconds for the root list
// and again for each root whose sub-categories it fetches.
constexpr auto kDeadline = std::chrono::seconds(30);
// Threads that fetch sub-categories beside the caller's own.
constexpr size_t kChildFetchHelpers = 3;

// GameBanana's error answer, when the body is one.
Error gbError(std::string_view body) {
  ReleaseAfter release(body.size());
  auto j = ParseJSON(body);
  // An empty Error here means "not an error answer". A body that is no JSON or no object also ends
  // up here, and is left for the caller's own parser to report.
  if (!j || !j->is_object()) return Error();
  // The code alone decides: an object with a message but no non-empty string code passes as an
  // ordinary answer. The message only improves the text, and the code stands in when it is
  // missing.
  auto code = j->find("_sErrorCode");
  if (code == j->end() || !code->is_string() || code->get<std::string>().empty()) return Error();
  std::string msg;
  if (auto m = j->find("_sErrorMessage"); m != j->end() && m->is_string()) msg = m->get<std::string>();
  return Error::New("GameBanana: " + (msg.empty() ? code->get<std::string>() : msg));
}

// The full URL, query included, is the cache key, so each page, sort and search has its own entry.
// A ttl of zero skips the cache both ways: nothing is looked up and nothing is stored.
Result<std::string> gbGet(const Client& c, const Ctx& ctx, const std::string& path, Duration ttl) {
  const std::string url = c.api + path;
  if (ttl.count() > 0) {
    if (auto hit = gbCache().Get(url)) return *hit;
  }
  fetch::CancelTimer deadline(ctx, kDeadline);
  auto resp = fetch::Get(deadline.ctx(), c.cfg, url, kMaxAnswer);
  if (!resp) return Fail(fetch::DeadlineError(deadline, resp.error()));
  // Must come before the Put below: an error answer that arrives as a successful response would
  // otherwise be served from the cache until its ttl ran out.
  if (auto err = gbError(resp->Body)) return Fail(err);
  // Put receives a copy, because the body itself is moved out to the caller on the next line; the
  // two cannot change places.
  if (ttl.count() > 0) gbCache().Put(url, resp->Body, ttl);
  return std::move(resp->Body);
}

// One sort choice in the two vocabularies of the API: list goes into _sSort of a model's index,
// search into _sOrder of the search call.
struct Orders {
  const char* list;
  const char* search;
};

// Search has fewer orders than the index, so liked, downloaded and viewed all become "popularity"
// there. An unknown or empty sort is no error: it gives most liked for lists and best match for
// searches.
Orders ordersFor(const std::string& sort) {
  if (sort == "liked") return {"Generic_MostLiked", "popularity"};
  if (sort == "downloaded") return {"Generic_MostDownloaded", "popularity"};
  if (sort == "viewed") return {"Generic_MostViewed", "popularity"};
  if (sort == "newest") return {"Generic_Newest", "date"};
  if (sort == "updated") return {"Generic_LatestUpdated", "udate"};
  if (sort == "commented") return {"Generic_MostCommented", "best_match"};
  return {"Generic_MostLiked", "best_match"};
}

bool isNSFW(const std::string& visibility) { return visibility == "hide" || visibility == "warn"; }

// Checks only that the body parses. An array or a number passes too, so callers test is_object()
// themselves before they look up fields.
Result<JsonDoc> decodeObject(std::string_view body, const char* prefix) {
  auto j = ParseJSON(body);
  if (!j) return Fail(Wrapf(j.error(), "{}{}", prefix));
  return std::move(*j);
}

}  // namespace

// Turns one page of a list or search answer into BrowseItems. The page number comes from the
// caller, not from the body. Field errors gather in the Decoder and are checked once, after the
// records are read and before any item is built.
Result<BrowseResult> normalizeList(std::string_view body, std::string_view model, int64_t page,
                                   std::string_view site) {
  ReleaseAfter release(body.size());
  auto j = decodeObject(body, "GameBanana: ");
  if (!j) return Fail(j.error());
  if (!j->is_object()) {
    return Fail(Errorf("GameBanana: json: cannot unmarshal {} into a list of items",
                       j->type_name()));
  }
  Decoder d;
  BrowseResult out;
  out.Page = page;
  bool complete = false;
  if (const JsonDoc* meta = d.object(*j, "_aMetadata")) {
    out.Total = d.num(*meta, "_nRecordCount");
    complete = d.flag(*meta, "_bIsComplete");
    out.PerPage = d.num(*meta, "_nPerpage");
  }
  std::vector<gbRecord> records;
  if (const JsonDoc* recs = d.array(*j, "_aRecords")) {
    for (const auto& rj : *recs) {
      // A record that is not an object fails the whole page, whereas decodeCategories skips such
      // entries.
      if (!rj.is_object()) {
        return Fail(Errorf("GameBanana: json: cannot unmarshal {} into field _aRecords of type object",
                           rj.type_name()));
      }
      records.push_back(d.record(rj));
    }
  }
  if (d.err()) return Fail(Wrapf(d.err(), "GameBanana: {}"));
  for (const auto& r : records) {
    // Drops records of another model or another game. A record that names no model, or has game ID
    // 0, is kept, since there is nothing to contradict the request. The result may therefore hold
    // fewer items than the page had records.
    if (!r.ModelName.empty() && r.ModelName != model) continue;
    if (r.Game.ID != 0 && r.Game.ID != GameID) continue;
    BrowseItem it;
    it.ID = r.ID;
    it.Model = std::string(model);
    it.Name = r.Name;
    it.Author = r.Submitter.Name;
    it.Likes = r.Likes;
    it.Views = r.Views;
    it.Added = r.DateAdded;
    // Falls back to the date added when the update date is absent or older.
    it.Updated = std::max(r.DateUpdated, r.DateAdded);
    it.Version = r.Version;
    it.NSFW = isNSFW(r.InitialVisibility);
    it.Page = r.ProfileURL.empty() ? gbPage(site, model, r.ID) : r.ProfileURL;
    it.Category = r.RootCategory.Name;
    if (!r.SubCategory.Name.empty()) it.Category += " / " + r.SubCategory.Name;
    if (!r.Preview.Images.empty()) {
      it.Thumb = r.Preview.Images.front().Address({"_sFile220", "_sFile530", "_sFile"});
    }
    out.Items.push_back(std::move(it));
  }
  // Counts from the unfiltered records, so a page whose items were all dropped above does not end
  // the paging. With 15 per page and a total of 40, page 2 gives 30 < 40 and has more, page 3
  // gives 45 and has not. The max keeps a per-page count of 0 from making the product 0 on every
  // page; an empty page still ends the listing.
  out.More = !complete && !records.empty() && page * std::max<int64_t>(1, out.PerPage) < out.Total;
  return out;
}

Result<BrowseResult> Client::Browse(const Ctx& ctx, const BrowseQuery& q) const {
  const int64_t page = std::max<int64_t>(1, q.Page);
  const std::string model = NormModel(q.Model);
  // Trimmed before the choice below, so a search of nothing but spaces gives the plain list.
  const std::string search(TrimSpace(q.Search));
  const Orders orders = ordersFor(q.Sort);
  std::string path;
  if (!search.empty()) {
    // The search request carries neither a category nor a page size: q.Category takes effect only
    // in the list branch, and PerPage is whatever the answer's metadata says.
    path = "/Util/Search/Results?" + fetch::EncodeQuery({{"_sModelName", {model}},
                                                         {"_idGameRow", {std::to_string(GameID)}},
                                                         {"_sSearchString", {search}},
                                                         {"_sOrder", {orders.search}},
                                                         {"_nPage", {std::to_string(page)}}});
  } else {
    // The map keeps its keys sorted, so equal queries give the same URL and thus find the same
    // cache entry.
    std::map<std::string, std::vector<std::string>> query = {
        {"_aFilters[Generic_Game]", {std::to_string(GameID)}},
        {"_sSort", {orders.list}},
        {"_nPage", {std::to_string(page)}},
        {"_nPerpage", {std::to_string(browsePerPage)}}};
    if (q.Category > 0) query["_aFilters[Generic_Category]"] = {std::to_string(q.Category)};
    path = "/" + model + "/Index?" + fetch::EncodeQuery(query);
  }
  auto body = gbGet(*this, ctx, path, listTTL);
  if (!body) return Fail(body.error());
  return normalizeList(*body, model, page, site);
}

namespace {

// Accepts both a bare array and an object that wraps it in _aRecords. An object without that array
// counts as an empty list, not as an error.
Result<std::vector<Category>> decodeCategories(std::string_view body) {
  ReleaseAfter release(body.size());
  auto j = ParseJSON(body);
  if (!j) return Fail(j.error());
  const JsonDoc* list = &*j;
  if (j->is_object()) {
    auto it = j->find("_aRecords");
    if (it == j->end() || !it->is_array()) return std::vector<Category>{};
    list = &*it;
  }
  if (!list->is_array()) {
    return Fail(Errorf("json: cannot unmarshal {} into a list of categories",
                       list->type_name()));
  }
  Decoder d;
  std::vector<Category> out;
  for (const auto& cj : *list) {
    if (!cj.is_object()) continue;
    Category c;
    c.ID = d.num(cj, "_idRow");
    c.Name = d.str(cj, "_sName");
    c.Count = d.num(cj, "_nItemCount");
    // The number of sub-categories rides in Count's sibling; keep it aside.
    int64_t sub = d.num(cj, "_nCategoryCount");
    // Only the presence of sub-categories is kept: a count of 7 still makes one empty placeholder.
    // Code that calls decodeCategories has to clear it, or a nameless category would show up in
    // the tree.
    c.Children.resize(sub > 0 ? 1 : 0);  // marker, replaced below
    out.push_back(std::move(c));
  }
  if (d.err()) return Fail(d.err());
  return out;
}

}  // namespace

// Builds a tree of two levels: one request for the roots, then one for each root that has
// sub-categories. A failure on the roots fails the call; a failure on a child list only leaves
// that root without children.
Result<std::vector<Category>> Client::Categories(const Ctx& ctx, std::string_view modelIn) const {
  const std::string model = NormModel(modelIn);
  auto body = gbGet(*this, ctx,
                    "/" + model + "/Categories?" +
                        fetch::EncodeQuery({{"_idGameRow", {std::to_string(GameID)}},
                                            {"_sSort", {"a_to_z"}},
                                            {"_bShowEmpty", {"true"}}}),
                    catTTL);
  if (!body) return Fail(body.error());
  auto roots = decodeCategories(*body);
  if (!roots) return Fail(Wrapf(roots.error(), "GameBanana categories: {}"));
  // Points into *roots, which must not grow or shrink until the fetches below are done.
  std::vector<Category*> parents;
  for (auto& root : *roots) {
    // The marker has to be read before it is cleared. Clearing it here, not after the fetch, means
    // a root whose fetch fails ends up with no children instead of a placeholder.
    if (!root.Children.empty()) parents.push_back(&root);
    root.Children.clear();
  }
  // A few fetches at once: a game with hundreds of roots must not cost
  // hundreds of threads, nor GameBanana hundreds of parallel requests.
  Error started = ForEachLimited(parents.size(), kChildFetchHelpers, [&](size_t i) {
    // Each index belongs to a different root, so the callbacks write to separate objects and need
    // no lock of their own; the cache they share has one.
    Category& root = *parents[i];
    auto cb = gbGet(*this, ctx,
                    "/" + model + "/Categories?" +
                        fetch::EncodeQuery({{"_idCategoryRow", {std::to_string(root.ID)}},
                                            {"_sSort", {"a_to_z"}},
                                            {"_bShowEmpty", {"true"}}}),
                    catTTL);
    if (!cb) return;
    auto children = decodeCategories(*cb);
    if (!children) return;
    for (auto& c : *children) {
      // Removes the child's own marker, since no third level is fetched.
      c.Children.clear();
      root.Children.push_back(std::move(c));
    }
  });
  if (started) Logf("GameBanana categories: {}; fetching with fewer threads", started);
  return std::move(*roots);
}

Result<ModDetails> normalizeDetails(std::string_view body, std::string_view model, int64_t id,
                                    std::string_view site) {
  ReleaseAfter release(body.size());
  auto j = decodeObject(body, "GameBanana: ");
  if (!j) return Fail(j.error());
  if (!j->is_object()) {
    return Fail(Errorf("GameBanana: json: cannot unmarshal {} into a profile",
                       j->type_name()));
  }
  Decoder d;
  gbRecord r = d.record(*j);
  std::string description = d.str(*j, "_sDescription");
  std::string text = d.str(*j, "_sText");
  int64_t downloads = d.num(*j, "_nDownloadCount");
  std::vector<File> files = d.files(*j, "_aFiles");
  gbNamed category = d.named(*j, "_aCategory");
  if (d.err()) return Fail(Wrapf(d.err(), "GameBanana: {}"));
  // A profile without a name is taken to mean that the item does not exist.
  if (r.Name.empty()) return Fail(Errorf("GameBanana: {} {} not found", model, id));
  if (r.Game.ID != 0 && r.Game.ID != GameID) {
    return Fail(Errorf("this GameBanana item is for {}, not Deadlock", r.Game.Name));
  }
  ModDetails m;
  m.ID = id;
  m.Model = std::string(model);
  m.Name = r.Name;
  m.Author = r.Submitter.Name;
  m.Version = r.Version;
  m.Category = category.Name;
  m.Summary = TrimSpace(description);
  m.Text = htmlToText(text);
  m.Files = activeFiles(files);
  m.Downloads = downloads;
  m.Likes = r.Likes;
  m.Views = r.Views;
  m.Added = r.DateAdded;
  // Also weighs the modification date, which normalizeList does not, so the same item can show a
  // later date here than in a list.
  m.Updated = std::max({r.DateUpdated, r.DateModified, r.DateAdded});
  m.Audio = r.Preview.AudioURL;
  m.Page = r.ProfileURL.empty() ? gbPage(site, model, id) : r.ProfileURL;
  m.NSFW = isNSFW(r.InitialVisibility);
  if (auto it = j->find("_aContentRatings"); it != j->end() && it->is_object()) {
    // All or nothing: one value that is not a string leaves m.Ratings unset, even if others were
    // read before it. The keys are dropped and only the labels are kept.
    bool allText = true;
    std::vector<std::string> ratings;
    for (const auto& [k, v] : it->items()) {
      if (!v.is_string()) {
        allText = false;
        break;
      }
      ratings.push_back(v.get<std::string>());
    }
    if (allText) m.Ratings = ratings;
  }
  for (const auto& im : r.Preview.Images) {
    std::string a = im.Address({"_sFile800", "_sFile530", "_sFile"});
    if (a.empty()) continue;
    // Images and ImagesFull run in parallel, with the same index for the same picture. A picture
    // without the first address is skipped in both, and the full address is pushed even when
    // empty, so that the indexes stay aligned.
    m.Images.push_back(a);
    m.ImagesFull.push_back(im.Address({"_sFile"}));
  }
  return m;
}

Result<ModDetails> Client::Details(const Ctx& ctx, std::string_view modelIn, int64_t id) const {
  const std::string model = NormModel(modelIn);
  auto body = gbGet(*this, ctx, "/" + model + "/" + std::to_string(id) + "/ProfilePage", listTTL);
  if (!body) return Fail(body.error());
  return normalizeDetails(*body, model, id, site);
}

Result<Mod> parseMod(std::string_view body, std::string_view model, int64_t id,
                     std::string_view site) {
  ReleaseAfter release(body.size());
  // gbGet has already made this check for FetchMod; repeating it lets parseMod report the API's
  // own message for a body that came another way.
  if (auto err = gbError(body)) return Fail(err);
  auto j = decodeObject(body, "GameBanana: ");
  if (!j) return Fail(j.error());
  if (!j->is_object()) {
    return Fail(Errorf("GameBanana: json: cannot unmarshal {} into an item record",
                       j->type_name()));
  }
  Decoder d;
  Mod m;
  m.ID = id;
  m.Model = std::string(model);
  m.Name = d.str(*j, "_sName");
  m.Version = d.str(*j, "_sVersion");
  m.DateModified = d.num(*j, "_tsDateModified");
  m.DateUpdated = d.num(*j, "_tsDateUpdated");
  m.ProfileURL = d.address(*j, "_sProfileUrl");
  m.Files = d.files(*j, "_aFiles");
  m.PreviewMedia = d.preview(*j, "_aPreviewMedia");
  m.Category = d.named(*j, "_aCategory");
  m.RootCategory = d.named(*j, "_aRootCategory");
  m.Game = d.named(*j, "_aGame");
  m.Submitter = d.named(*j, "_aSubmitter").Name;
  if (d.err()) return Fail(Wrapf(d.err(), "GameBanana: {}"));
  if (m.Name.empty()) return Fail(Error::New("GameBanana: not found"));
  if (m.Game.ID != 0 && m.Game.ID != GameID) {
    return Fail(Errorf("GameBanana item {} is for {}, not Deadlock", id, m.Game.Name));
  }
  if (m.ProfileURL.empty()) m.ProfileURL = gbPage(site, model, id);
  return m;
}

Result<Mod> Client::FetchMod(const Ctx& ctx, std::string_view modelIn, int64_t id) const {
  const std::string model = NormModel(modelIn);
  std::string props =
      "_sName,_aFiles,_tsDateModified,_tsDateUpdated,_aGame,_aSubmitter,_sProfileUrl,_aPreviewMedia,_aCategory";
  // Other models are not asked for these two properties, so parseMod does not find them in their
  // answers.
  if (model == "Mod") props += ",_sVersion,_aRootCategory";
  // The zero duration keeps this record out of the cache, so each call asks GameBanana anew,
  // unlike Browse and Details.
  auto body = gbGet(*this, ctx, "/" + model + "/" + std::to_string(id) + "?_csvProperties=" +
                             fetch::QueryEscape(props),
                    Duration(0));
  if (!body) return Fail(body.error());
  return parseMod(*body, model, id, site);
}

// --- Cache ---------------------------------------------------------------------------

std::optional<std::string> respCache::Get(const std::string& url) {
  std::lock_guard lock(mu_);
  auto it = m_.find(url);
  // An expired entry is only passed over here. It stays in the map and in bytes_ until a Put
  // replaces or evicts it, or Clear empties the cache.
  if (it == m_.end() || now().After(it->second.expires)) return std::nullopt;
  return it->second.body;
}

// Takes no lock itself: the caller must hold mu_. The size is subtracted before the erase, which
// destroys the body it is read from.
void respCache::eraseIf(auto pred) {
  for (auto it = m_.begin(); it != m_.end();) {
    if (pred(*it)) {
      bytes_ -= it->second.body.size();
      it = m_.erase(it);
    } else {
      ++it;
    }
  }
}

void respCache::Put(const std::string& url, std::string body, Duration ttl) {
  std::lock_guard lock(mu_);
  const Time t = now();
  // Removes an older answer for the same URL first, so its bytes are not counted twice: replacing
  // 100 bytes by 150 adds 50 to bytes_.
  eraseIf([&](const auto& kv) { return kv.first == url; });
  // Makes room in two steps: expired entries go first, and if that is not enough the whole cache
  // is emptied. There is no order of last use to maintain.
  if (fullFor(body.size())) {
    eraseIf([&](const auto& kv) { return t.After(kv.second.expires); });
    if (fullFor(body.size())) eraseIf([](const auto&) { return true; });
  }
  // The size must be taken before the body is moved into its entry on the next line.
  bytes_ += body.size();
  m_[url] = Entry{std::move(body), t.Add(ttl)};
}

size_t respCache::Size() {
  std::lock_guard lock(mu_);
  return m_.size();
}

size_t respCache::Bytes() {
  std::lock_guard lock(mu_);
  return bytes_;
}

void respCache::Clear() {
  std::lock_guard lock(mu_);
  m_.clear();
  bytes_ = 0;
}

// One cache for the process, shared by all Clients; since keys begin with the client's api base,
// clients with different bases do not mix. C++ makes the first initialisation of a local static
// thread-safe, which matters because the category fetches call this from several threads.
respCache& gbCache() {
  static respCache c;
  return c;
}

}  // namespace tov::gamebanana
