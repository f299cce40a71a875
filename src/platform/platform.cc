/*
 * Keeps one process-wide Platform pointer, neither owned nor locked here; SetCurrent must come
 * before Current, which aborts on null.
 */
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace tov::platform {

namespace {
Platform* current = nullptr;
}

Platform& Current() {
  if (current == nullptr) {
    std::fputs("platform: no platform set\n", stderr);
    std::abort();
  }
  return *current;
}

void SetCurrent(Platform* p) { current = p; }
bool HasCurrent() { return current != nullptr; }

}  // namespace tov::platform
