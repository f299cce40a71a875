// The routes of the remote sources: the GameBanana browser, catalog
// installs and refreshes, and GameBanana installs by link.
#include <charconv>

#include "app/app.h"
#include "gamebanana/gamebanana.h"
#include "server/internal.h"

namespace tov::server {

namespace {

// A query integer; missing or not a number reads as 0.
int64_t intParam(const httplib::Request& req, const char* key) {
  const std::string v = req.get_param_value(key);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole value must be a number: "12abc" stops the parser after "12", so p falls short of the
  // end and the result is 0. A number too large for int64_t sets ec and gives 0 as well. A minus
  // sign is accepted, so "-5" comes back as -5.
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return 0;
  return n;
}

}  // namespace

// Handlers whose answer carries data write it themselves; operations that only succeed or fail go
// through jsonOp. Each lambda holds a by reference, so the application object must outlive the
// Mux.
void addRemoteRoutes(Mux& m, app::App& a) {
  m.Handle("GET /api/browse", [&a](Call& c) {
    gamebanana::BrowseQuery q;
    q.Model = c.req.get_param_value("model");
    q.Sort = c.req.get_param_value("sort");
    q.Search = c.req.get_param_value("q");
    // A missing or malformed cat or page arrives as 0, so Browse cannot tell it from a 0 that was
    // really sent.
    q.Category = intParam(c.req, "cat");
    q.Page = intParam(c.req, "page");
    auto r = a.Browse(c.ctx(), q);
    if (!r) {
      httpErr(c.res, r.error());
      return;
    }
    writeJSON(c.res, r->ToJSON());
  });
  m.Handle("GET /api/browse/categories", [&a](Call& c) {
    auto cats = a.BrowseCategories(c.ctx(), c.req.get_param_value("model"));
    if (!cats) {
      httpErr(c.res, cats.error());
      return;
    }
    // Starting from an array keeps an empty result as [] instead of null.
    Json list = Json::array();
    for (const auto& cat : *cats) list.push_back(cat.ToJSON());
    writeJSON(c.res, list);
  });
  m.Handle("GET /api/browse/item", [&a](Call& c) {
    const std::string model = c.req.get_param_value("model");
    const int64_t id = intParam(c.req, "id");
    auto d = a.BrowseItem(c.ctx(), model, id);
    if (!d) {
      httpErr(c.res, d.error());
      return;
    }
    writeJSON(c.res, d->ToJSON());
  });
  m.Handle("POST /api/catalog/install",
           jsonOp([&a](Call& c, const body& b) { return a.InstallCatalogMod(c.ctx(), b.ID); }));
  m.Handle("POST /api/repo/install", jsonOp([&a](Call& c, const body& b) {
             return a.InstallRepoMod(c.ctx(), b.Repo, b.ID);
           }));
  // The result of the refresh goes back to the page here; POST /api/repos/refresh makes the same
  // call but ignores its result.
  m.Handle("POST /api/catalog/refresh",
           jsonOp([&a](Call& c, const body&) { return a.RefreshCatalog(c.ctx()); }));
  m.Handle("POST /api/gamebanana/info", [&a](Call& c) {
    auto b = readBody(c, false);
    if (!b) {
      httpErr(c.res, b.error());
      return;
    }
    auto item = a.GameBananaInfo(c.ctx(), b->URL);
    if (!item) {
      httpErr(c.res, item.error());
      return;
    }
    Json files = Json::array();
    for (const auto& f : item->ActiveFiles()) files.push_back(f.ToJSON());
    Json out = Json::object();
    // Keys are set in alphabetical order, as in the loader's other ad-hoc answers.
    out["author"] = item->Submitter;
    out["files"] = files;
    out["id"] = item->ID;
    out["name"] = item->Name;
    out["page"] = item->ProfileURL;
    out["version"] = item->Version;
    writeJSON(c.res, out);
  });
  m.Handle("POST /api/gamebanana/add", jsonOp([&a](Call& c, const body& b) {
             return a.AddGameBanana(c.ctx(), b.URL, b.Model, b.GBID, b.FileID);
           }));
}

}  // namespace tov::server
