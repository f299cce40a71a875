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

// The paths of the game files a VPK holds, as the game looks them up:
// folder, name and extension joined with '/' and '.', in lower case,
// sorted, each once.
Result<std::vector<std::string>> VPKPaths(const std::string& path);

}  // namespace tov::mods
