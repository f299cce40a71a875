// HTML named character references.
#pragma once

#include <string_view>
#include <unordered_map>

namespace tov::gamebanana {

const std::unordered_map<std::string_view, std::string_view>& namedEntities();

}  // namespace tov::gamebanana
