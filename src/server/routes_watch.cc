// Routes of the help for a game that does not start: the Steam repair, a
// run without mods and the start failure's dismissal.
#include "app/app.h"
#include "server/internal.h"

namespace tov::server {

void addWatchRoutes(Mux& m, app::App& a) {
  m.Handle("POST /api/repair", jsonOp([&a](Call&, const body&) { return a.Repair(); }));
  m.Handle("POST /api/repair/finish", jsonOp([&a](Call&, const body&) { return a.FinishRepair(); }));
  m.Handle("POST /api/play-without-mods", jsonOp([&a](Call&, const body&) { return a.PlayWithoutMods(); }));
  m.Handle("POST /api/start-fail/dismiss", jsonOp([&a](Call&, const body&) { return a.DismissStartFail(); }));
}

}  // namespace tov::server
