/*
 * Turns the page's text into checked actions and builds the script that reports the window state
 * back. Parsing strips the prefix, splits at the first colon and lets through only hit codes that
 * the edge lookup can use as an index without a check of its own.
 */
#include "ui/page_message.h"

#include <array>

namespace tov::ui {

namespace {

constexpr std::string_view kPrefix = "tov:";
constexpr std::array<std::string_view, 6> kPlainActions = {"max", "min", "drag", "close", "state", "sysmenu"};
constexpr int kFirstHit = 10;
constexpr int kLastHit = 17;

// A whole decimal number made of digits only, or -1.
int wholeNumber(std::string_view s) {
  // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
  if (s.empty() || s.size() > 9) return -1;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<PageMessage> ParsePageMessage(std::string_view text) {
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kPrefix.size());
  const size_t colon = rest.find(':');
  // Without a colon, npos makes this the whole rest.
  const std::string_view action = rest.substr(0, colon);
  const bool hasArg = colon != std::string_view::npos;
  const std::string_view arg = hasArg ? rest.substr(colon + 1) : std::string_view();

  if (action == "resize") {
    if (!hasArg) return std::nullopt;
    const int hit = wholeNumber(arg);
    if (hit < kFirstHit || hit > kLastHit) return std::nullopt;
    return PageMessage{std::string(action), hit};
  }
  for (std::string_view known : kPlainActions) {
    // A plain action may end in one colon, with nothing behind it.
    if (action == known && arg.empty()) return PageMessage{std::string(action), 0};
  }
  return std::nullopt;
}

Edge EdgeOfHit(int hit) {
  // Must stay in hit code order: 17 - 10 = 7 picks kBottomRight.
  static constexpr std::array<Edge, 8> kEdges = {Edge::kLeft,    Edge::kRight,      Edge::kTop,
                                                 Edge::kTopLeft, Edge::kTopRight,   Edge::kBottom,
                                                 Edge::kBottomLeft, Edge::kBottomRight};
  return kEdges[static_cast<size_t>(hit - kFirstHit)];
}

std::string StateScript(bool maximized) {
  // The && keeps the script from failing on a page that has not defined tovWin.
  return std::string("window.tovWin && window.tovWin(\"") + (maximized ? "max" : "normal") + "\")";
}

}  // namespace tov::ui
