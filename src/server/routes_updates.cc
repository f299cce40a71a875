// Routes of the update checks: a check of every source, one mod's check,
// one mod's update and all updates at once.
#include "app/app.h"
#include "server/internal.h"

namespace tov::server {

void addUpdateRoutes(Mux& m, app::App& a) {
  // The page's check reports what it found and installs nothing; the
  // page offers "Update all" for what it lists.
  m.Handle("POST /api/check", [&a](Call& c) {
    app::App::CheckResult r;
    if (Error err = a.CheckUpdates(c.ctx(), false, r)) {
      httpErr(c.res, err);
      return;
    }
    Json j = Json::object();
    j["ok"] = true;
    j["result"] = r.ToJSON();
    writeJSON(c.res, j);
  });
  m.Handle("POST /api/mods/check", direct(kJSONLimit, [&a](Call& c, const Json& j) {
             body b;
             if (Error err = decodeBody(j, b)) {
               httpErr(c.res, err);
               return;
             }
             auto r = a.CheckMod(c.ctx(), b.ID);
             if (!r) {
               httpErr(c.res, r.error());
               return;
             }
             Json out = Json::object();
             out["note"] = r->note;
             out["ok"] = true;
             out["update"] = r->update;
             writeJSON(c.res, out);
           }));
  m.Handle("POST /api/mods/update", jsonOp([&a](Call& c, const body& b) { return a.UpdateMod(c.ctx(), b.ID); }));
  m.Handle("POST /api/mods/update-all", [&a](Call& c) {
    auto installed = a.UpdateAll(c.ctx());
    if (!installed) {
      httpErr(c.res, installed.error());
      return;
    }
    Json j = Json::object();
    j["installed"] = *installed;
    j["ok"] = true;
    writeJSON(c.res, j);
  });
}

}  // namespace tov::server
