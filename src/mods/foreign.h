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

// The pak-named files in addons that neither the records nor the plan of an
// apply under way account for: while an apply places files, a pak it has
// planned is the loader's own before it is recorded as applied, and an old
// one it is about to replace is still the recorded one.
Result<std::vector<std::string>> UnknownPaksNow(const std::string& addons, const State& st);

// The unknown paks (UnknownPaksNow) with size, time, the mod they displaced
// and a summary of their contents.
Result<std::vector<UnknownPak>> DescribeUnknown(const std::string& addons, const State& st);

struct DMMInfo {
  bool active = false;    // DMM manages mods in this folder
  bool leftover = false;  // an empty .dmm.json is all that is left of it
};
DMMInfo DMMState(const std::string& addons);
// Deletes .dmm.json only when it is an empty leftover.
Error RemoveDMMLeftover(const std::string& addons);

}  // namespace tov::mods
