// Reading a mod's ConVars block on arbitrary bytes. The settings file written
// from whatever it finds must always be readable again.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gameinfo/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tov::gameinfo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<Entry> entries = Entries(text);
  std::map<std::string, std::string> values;
  std::vector<std::string> keys;
  for (const Entry& e : entries) {
    if (e.Key.empty() || e.Note.size() > 600 + 3) __builtin_trap();
    (void)tov::DumpJSON(e.ToJSON());
    values[e.Key] = e.Value;
    keys.push_back(e.Key);
  }
  const std::string cfg = ConVarsConfig(values, keys);
  if (!parseGameInfo(cfg).has_value()) __builtin_trap();
  (void)ValidKey(text);
  (void)ValidValue(text);
  return 0;
}
