// Pak files in the addons folder that the loader did not place: their
// description for the page, and the state file another mod manager (DMM)
// leaves behind.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "mods/state.h"
#include "mods/vpk.h"

namespace tov::mods {

// The loader's mod whose placed file an unknown pak displaced.
struct Replaced {
  std::string ID;
  std::string Name;
  std::string Version;
  Json ToJSON() const;
};

struct UnknownPak {
  std::string Name;
  int64_t Size = 0;
  Time Modified;
  std::optional<Replaced> Replaces;
  std::optional<VPKSummary> Contents;
  Json ToJSON() const;
};

// The unknown paks with size, time, the mod they displaced and a summary
// of their contents.
Result<std::vector<UnknownPak>> DescribeUnknown(const std::string& addons, const State& st);

struct DMMInfo {
  bool active = false;    // DMM manages mods in this folder
  bool leftover = false;  // an empty .dmm.json is all that is left of it
};
DMMInfo DMMState(const std::string& addons);
// Deletes .dmm.json only when it is an empty leftover.
Error RemoveDMMLeftover(const std::string& addons);

}  // namespace tov::mods
