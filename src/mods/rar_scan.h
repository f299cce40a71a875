// A look at a RAR archive's block headers for encryption, which libarchive
// 3.6 either misreports (RAR5 entries decode as garbage) or cannot read.
#pragma once

#include <set>
#include <string>

namespace tov::mods {

struct RarCrypt {
  bool headers = false;         // the whole archive (names included) is encrypted
  std::set<std::string> files;  // names of entries whose data is encrypted
};

// Best effort: a file that is not a RAR, or is damaged, gives what was found
// before the damage; libarchive reports the damage itself.
RarCrypt ScanRarEncryption(const std::string& path);

}  // namespace tov::mods
