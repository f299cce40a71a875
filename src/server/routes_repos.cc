// The routes of the user's repositories. No answer carries a key: the
// preview answers what the document says, the others only whether they
// worked.
#include "app/app.h"
#include "server/internal.h"

namespace tov::server {

void addRepoRoutes(Mux& m, app::App& a) {
  m.Handle("POST /api/repos/preview", [&a](Call& c) {
    auto b = readBody(c, false);
    if (!b) {
      httpErr(c.res, b.error());
      return;
    }
    auto p = a.PreviewRepo(c.ctx(), b->URL, b->Key);
    if (!p) {
      httpErr(c.res, p.error());
      return;
    }
    Json out = Json::object();
    out["added"] = a.RepoAdded(p->repo.ID);
    out["description"] = p->cat.Description;
    out["homepage"] = p->cat.Homepage;
    out["id"] = p->repo.ID;
    out["modCount"] = p->cat.Mods.size();
    out["name"] = p->repo.Name;
    out["ok"] = true;
    out["url"] = p->repo.URL;
    writeJSON(c.res, out);
  });
  m.Handle("POST /api/repos/add", jsonOp([&a](Call& c, const body& b) {
             auto r = a.AddRepo(c.ctx(), b.URL, b.Key);
             return r ? Error() : r.error();
           }));
  m.Handle("POST /api/repos/remove", jsonOp([&a](Call&, const body& b) { return a.RemoveRepo(b.ID); }));
  m.Handle("POST /api/repos/enable",
           jsonOp([&a](Call& c, const body& b) { return a.SetRepoEnabled(c.ctx(), b.ID, b.Enabled); }));
  m.Handle("POST /api/repos/key", jsonOp([&a](Call& c, const body& b) { return a.SetRepoKey(c.ctx(), b.ID, b.Key); }));
  // Errors of the refreshes show in the status view, not here.
  m.Handle("POST /api/repos/refresh", jsonOp([&a](Call& c, const body&) {
             a.RefreshCatalog(c.ctx());
             a.RefreshRepos(c.ctx());
             return Error();
           }));
}

}  // namespace tov::server
