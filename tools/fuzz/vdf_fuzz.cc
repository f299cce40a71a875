// Steam's VDF reader on arbitrary bytes: it must answer with a tree or an
// error, and lookups on whatever it returns must be safe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "steam/vdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = tov::steam::ParseVDF(text);
  if (!doc) {
    if (doc.error().text().empty()) __builtin_trap();
    return 0;
  }
  (void)doc->Get({"libraryfolders", "0", "path"});
  (void)doc->Get({"AppState", "StateFlags"});
  (void)doc->Get({"UserLocalConfigStore", "Software", "Valve", "Steam", "apps", "1422450", "LaunchOptions"});
  if (const auto* users = doc->Sub("users")) {
    for (const auto& [k, v] : users->entries()) {
      if (v.isBlock) (void)v.block->Get({"timestamp"});
    }
  }
  return 0;
}
