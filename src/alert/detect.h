// Recognising a formed match in the game's console log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tov::alert {

// The match id when the line reports a formed match ("" when the line says
// so without naming the match); nothing for any other line.
std::optional<std::string> Detect(std::string_view line);

}  // namespace tov::alert
