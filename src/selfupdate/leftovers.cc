#include <filesystem>

#include "selfupdate/selfupdate.h"

namespace tov::selfupdate {

bool RemoveLeftovers(const std::string& exe) {
  const std::string package = PackagePath(exe);
  bool allGone = true;
  // The download's partial file too: a kill during the download leaves it.
  for (const std::string& path : {OldPath(exe), NewPath(exe), package, package + ".part"}) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) allGone = false;
  }
  return allGone;
}

}  // namespace tov::selfupdate
