/*
 * Finds the launch options that the most recently used Steam account has set for the app kAppID,
 * and checks such a text for -condebug. For each Steam root, loginusers.vdf yields the account,
 * whose number names the userdata folder holding localconfig.vdf. A file that cannot be read or
 * parsed, or an unusable account id, moves the search on to the next root.
 */
#include <charconv>
#include <filesystem>

#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "steam/steam.h"

namespace tov::steam {
namespace {

// 2^62 outranks any real timestamp, so the MostRecent mark decides before the times do.
constexpr int64_t kMostRecentRank = int64_t{1} << 62;

// A signed decimal with an optional sign and nothing else; 0 otherwise.
int64_t parseRank(std::string_view s) {
  // from_chars accepts a leading minus but not a plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return v;
}

std::optional<std::string> launchOptionsAt(const std::string& root) {
  namespace fs = std::filesystem;
  auto text = fsutil::ReadFile((fs::path(root) / "config" / "loginusers.vdf").string());
  if (!text) return std::nullopt;
  auto doc = ParseVDF(*text);
  if (!doc) return std::nullopt;
  const VDF* users = doc->Sub("users");
  if (!users) return std::nullopt;

  std::string chosen;
  // Below 0, so that an account without a usable timestamp (rank 0) can still be chosen. On equal
  // ranks the earlier entry stays.
  int64_t best = -1;
  for (const auto& [id, v] : users->entries()) {
    if (!v.isBlock) continue;
    int64_t rank = parseRank(v.block->Get({"timestamp"}));
    if (v.block->Get({"MostRecent"}) == "1") rank = kMostRecentRank;
    if (rank > best) {
      best = rank;
      chosen = id;
    }
  }
  uint64_t id64 = 0;
  auto [ptr, ec] = std::from_chars(chosen.data(), chosen.data() + chosen.size(), id64);
  if (chosen.empty() || ec != std::errc() || ptr != chosen.data() + chosen.size()) return std::nullopt;
  // The subtraction below is unsigned and would wrap for a smaller id. An id of steamID64Base + 5
  // gives the folder "5".
  if (id64 < steamID64Base) return std::nullopt;
  const std::string account = std::to_string(id64 - steamID64Base);

  auto cfg = fsutil::ReadFile((fs::path(root) / "userdata" / account / "config" / "localconfig.vdf").string());
  if (!cfg) return std::nullopt;
  auto local = ParseVDF(*cfg);
  if (!local) return std::nullopt;
  return local->Get(
      {"UserLocalConfigStore", "Software", "Valve", "Steam", "apps", kAppID, "LaunchOptions"});
}

}  // namespace

std::optional<std::string> LaunchOptions(const SteamEnv& env) {
  return LaunchOptionsInRoots(SteamRoots(env));
}

std::optional<std::string> LaunchOptionsInRoots(const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    // Any value ends the search, even an empty one; only nullopt goes on to the next root.
    if (auto found = launchOptionsAt(root)) return found;
  }
  return std::nullopt;
}

// Compares whole words, ignoring case: "-novid -CONDEBUG" matches, "-condebug2" does not. Trailing
// spaces leave an empty last word, which matches nothing.
bool HasCondebug(std::string_view text) {
  size_t i = 0;
  auto space = [](char c) { return kAsciiSpace.find(c) != std::string_view::npos; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (EqualFold(text.substr(start, i - start), "-condebug")) return true;
  }
  return false;
}

}  // namespace tov::steam
