// Connects the application to a platform: the hooks main gives NewApp. It
// sits outside the core so that App never reaches for the process's
// platform itself; whatever App may do to the system, it is handed here.
#pragma once

#include "app/app.h"
#include "platform/platform.h"
#include "steam/steam.h"

namespace tov::wiring {

// Where Steam's files are looked up from: the user's home folder on p.
steam::SteamEnv UserSteamEnv(platform::Platform& p);

// Hooks wired to p (which must outlive the application), with the game
// search and the launch options read from the user's Steam.
app::Hooks PlatformHooks(platform::Platform& p);

}  // namespace tov::wiring
