// What a VPK holds, read from its directory tree only.
#pragma once

#include <cstdint>
#include <set>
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

// The numbers of the archive files (name_000.vpk, name_001.vpk, ...) that
// hold data of the VPK's files; empty when the VPK holds all its data
// itself.
Result<std::set<int>> VPKArchiveParts(const std::string& path);

}  // namespace tov::mods
