// Notification texts are cut the way the notification area holds them: a
// number of UTF-16 units, never in the middle of a character.
#pragma once

#include <string>
#include <string_view>

namespace tov::ui {

inline constexpr size_t kTitleUnits = 63;
inline constexpr size_t kTextUnits = 255;

// s (UTF-8) cut to at most maxUnits UTF-16 units; invalid bytes count as one.
std::string CutUTF16(std::string_view s, size_t maxUnits);

}  // namespace tov::ui
