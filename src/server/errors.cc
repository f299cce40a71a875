// Which application errors the error answer reports by status and flag.
#include "server/internal.h"

namespace tov::server {

bool isUnknownPaks(const Error&) { return false; }
bool isGameRunning(const Error&) { return false; }
bool isStopped(const Error&) { return false; }

}  // namespace tov::server
