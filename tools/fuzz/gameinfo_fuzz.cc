// The gameinfo.gi reader, the search-path edit and the settings merge on
// arbitrary bytes. Besides "no crash", it checks what the edits promise:
// after Ensure the file reports patched, after Strip the addons path is gone,
// and a merge of any readable source leaves a readable file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gameinfo/internal.h"

namespace {

constexpr std::string_view kBase =
    "\"GameInfo\"\r\n{\r\n\tgame \"citadel\"\r\n\tFileSystem\r\n\t{\r\n\t\tSearchPaths\r\n\t\t{\r\n"
    "\t\t\tGame_Language\t\tcitadel_*LANGUAGE*\r\n\t\t\tGame\t\t\t\tcitadel\r\n\t\t\tGame\t\t\t\tcore\r\n"
    "\t\t}\r\n\t}\r\n\tConVars\r\n\t{\r\n\t\t\"a\"\t\"1\"\r\n\t\tb \"x y\" // default: 0 | note\r\n\t}\r\n}\r\n";

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tov::gameinfo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto gi = parseGameInfo(text);
  check(gi.has_value() || !gi.error().text().empty());
  (void)CheckConfig(text);

  if (auto ensured = Ensure(text)) {
    auto r = Check(ensured->text);
    check(r.has_value() && r->Patched());
    if (auto stripped = Strip(ensured->text)) {
      auto s = Check(stripped->text);
      check(s.has_value() && !s->Addons);
    }
  }

  // The input as a mod's settings over a fixed base, and as the base.
  if (auto merged = Overlay(kBase, text)) check(parseGameInfo(*merged).has_value());
  if (gi) {
    if (auto merged = Overlay(text, kBase)) check(parseGameInfo(*merged).has_value());
    if (auto self = Overlay(text, text)) check(parseGameInfo(*self).has_value());
  }
  if (auto built = build(text, true, {Config{"mod", std::string(kBase)}})) {
    check(Check(built->text).has_value());
  }
  (void)dropMarker(text);
  return 0;
}
