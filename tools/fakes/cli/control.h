// Routes under "/control/" that let a test in another process steer a fake
// server: serve a file, set the catalog, make a download misbehave, let a
// stalled one go, and read back the requests seen for a path.
#pragma once

#include "fakes/fake_gamebanana.h"
#include "fakes/fake_server.h"

namespace tov::tools {

void AddControlRoutes(FakeSite& site);

}  // namespace tov::tools
