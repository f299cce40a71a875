// The project site's side of the loader's own update: a built-in catalog
// that names a loader release, and the release file under "/dl/".
#pragma once

#include <string>
#include <vector>

#include "fakes/fake_gamebanana.h"

namespace tov::tools {

struct LoaderRelease {
  std::string version;
  std::string bytes;  // what "/dl/tovloader-<version>" serves
  std::vector<std::string> notes;
  std::string sha256;  // what the catalog claims; empty: the bytes' own digest
};

// Serves the release and a catalog (without mods) naming it; returns the
// release's address. Calling it again replaces both.
std::string ServeLoaderRelease(FakeSite& site, const LoaderRelease& r);

}  // namespace tov::tools
