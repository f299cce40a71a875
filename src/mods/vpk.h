// What a VPK holds, read from its directory tree only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tov::mods {

struct VPKSummary {
  int64_t Files = 0;
  std::vector<std::string> Folders;  // at most three, those holding most files first
  Json ToJSON() const;
};

// Reads the directory tree through a small buffer, never the file data.
Result<VPKSummary> SummarizeVPK(const std::string& path);

}  // namespace tov::mods
