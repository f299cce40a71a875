#include "alert/detect.h"

#include <re2/re2.h>

namespace tov::alert {

namespace {

// The lobby line names the match as soon as matchmaking forms it; the
// datagram ticket and the play controller's marker follow it while the game
// connects, so whichever of them the log shows first is enough.
const RE2& lobbyCreated() {
  static const RE2 re(R"(Lobby \d+ for Match (\d+) created)");
  return re;
}
const RE2& datagramTicket() {
  static const RE2 re(R"(Received Steam datagram ticket .*match_id=(\d+))");
  return re;
}
constexpr std::string_view kMatchFormed = "CCitadel_PlayController::OnMatchFormed";

}  // namespace

std::optional<std::string> Detect(std::string_view line) {
  std::string id;
  if (RE2::PartialMatch(line, lobbyCreated(), &id)) return id;
  if (RE2::PartialMatch(line, datagramTicket(), &id)) return id;
  if (line.find(kMatchFormed) != std::string_view::npos) return std::string();
  return std::nullopt;
}

}  // namespace tov::alert
