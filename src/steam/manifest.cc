/*
 * Reads what Steam's app manifest and the game's steam.inf say about an installed game.
 * ReadAppState is strict: an unreadable file or a bad StateFlags value comes back as an error.
 * ReadGameInfo takes the two files independently, so failing to read one does not cost the values
 * of the other.
 */
#include <charconv>
#include <filesystem>

#include "fsutil/fsutil.h"
#include "base/strings.h"
#include "steam/steam.h"

namespace tov::steam {
namespace {

// Reads key=value lines; a later line with the same key wins. Like a line
// scanner with a 64 KiB line limit, reading stops at a longer line.
std::string steamInfValue(std::string_view text, std::string_view want) {
  constexpr size_t kMaxLine = 64 * 1024;
  std::string found;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (line.size() > kMaxLine) break;
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    line = TrimSpace(line);
    // Only the first '=' splits the line: "a = b=c" has the key "a" and the value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (TrimSpace(line.substr(0, eq)) == want) found = std::string(TrimSpace(line.substr(eq + 1)));
  }
  return found;
}

}  // namespace

Result<AppState> ParseAppState(std::string_view text) {
  auto doc = ParseVDF(text);
  if (!doc) return Fail(doc.error());
  const std::string raw = doc->Get({"AppState", "StateFlags"});
  // flags points into raw, so raw has to live as long as flags is used.
  const std::string_view flags = TrimSpace(raw);
  int64_t value = 0;
  // from_chars alone would accept "-4", which this test refuses; a number too large for int64_t
  // passes here and is caught through ec.
  const bool digits = !flags.empty() && flags.find_first_not_of("0123456789") == std::string_view::npos;
  auto [ptr, ec] = std::from_chars(flags.data(), flags.data() + flags.size(), value);
  if (!digits || ec != std::errc() || ptr != flags.data() + flags.size()) {
    return Fail(Errorf("appmanifest: bad StateFlags {:?}", raw));
  }
  return AppState{.Flags = value, .LastUpdated = doc->Get({"AppState", "LastUpdated"})};
}

Result<AppState> ReadAppState(const std::string& gameDir) {
  auto text = fsutil::ReadFile(ManifestPath(gameDir));
  if (!text) return Fail(text.error());
  return ParseAppState(*text);
}

GameInfo ReadGameInfo(const std::string& gameDir) {
  GameInfo info;
  info.Dir = gameDir;
  if (auto text = fsutil::ReadFile(ManifestPath(gameDir))) {
    if (auto doc = ParseVDF(*text)) {
      info.BuildID = doc->Get({"AppState", "buildid"});
      // The second key is tried when buildid is missing and also when it is present but empty,
      // since Get returns "" for both.
      if (info.BuildID.empty()) info.BuildID = doc->Get({"AppState", "installed_build_id"});
    }
  }
  const std::string inf = (std::filesystem::path(gameDir) / "game" / "citadel" / "steam.inf").string();
  if (auto text = fsutil::ReadFile(inf)) info.ClientVersion = steamInfValue(*text, "ClientVersion");
  return info;
}

Json GameInfo::ToJSON() const {
  Json j = Json::object();
  j["dir"] = Dir;
  j["buildId"] = BuildID;
  j["clientVersion"] = ClientVersion;
  return j;
}

}  // namespace tov::steam
