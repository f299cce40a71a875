// The short text messages the page sends its window ("tov:max",
// "tov:resize:17", ...), read strictly: anything not exactly one of the
// known forms is ignored, so a page script can never make the window do
// something by accident.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tov::ui {

// The window edge a resize starts from.
enum class Edge { kLeft, kRight, kTop, kTopLeft, kTopRight, kBottom, kBottomLeft, kBottomRight };

struct PageMessage {
  // "max", "min", "drag", "close", "state", "sysmenu" or "resize".
  std::string action;
  // For "resize": the hit code, 10 to 17.
  int hit = 0;
};

// The message, or nothing when the text is not a well-formed window message.
std::optional<PageMessage> ParsePageMessage(std::string_view text);

// The edge of a resize hit code (10 left, 11 right, 12 top, 13 top-left,
// 14 top-right, 15 bottom, 16 bottom-left, 17 bottom-right); hit must be
// one ParsePageMessage accepted.
Edge EdgeOfHit(int hit);

// The script that tells the page whether the window is maximised.
std::string StateScript(bool maximized);

}  // namespace tov::ui
