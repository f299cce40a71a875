// The loader's own update: started from the page, answered at once; the
// update runs in the background and the loader restarts when it is done.
#include "app/app.h"
#include "server/internal.h"

namespace tov::server {

void addSelfUpdateRoutes(Mux& m, app::App& a) {
  m.Handle("POST /api/self-update", jsonOp([&a](Call&, const body&) { return a.StartSelfUpdate(); }));
}

}  // namespace tov::server
