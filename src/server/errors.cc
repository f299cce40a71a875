// Which application errors the error answer reports by status and flag.
#include "app/app.h"
#include "mods/paks.h"
#include "server/internal.h"

namespace tov::server {

bool isUnknownPaks(const Error& err) { return err.Is(mods::ErrUnknownPaks); }
bool isGameRunning(const Error& err) { return err.Is(app::ErrGameRunning); }
bool isStopped(const Error& err) { return err.Is(app::ErrStopped); }

}  // namespace tov::server
