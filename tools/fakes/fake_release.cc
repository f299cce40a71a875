/*
 * Puts a release's bytes on the fake site first and then the catalog that names them, so a client
 * reading the new catalog finds the file in place.
 */
#include "fakes/fake_release.h"

#include <nlohmann/json.hpp>

#include "fsutil/fsutil.h"

namespace tov::tools {

std::string ServeLoaderRelease(FakeSite& site, const LoaderRelease& r) {
  const std::string path = "/dl/tovloader-" + r.version;
  site.SetFile(path, r.bytes);
  std::string sha = r.sha256;
  // A given digest isn't compared with the bytes, so a test can announce a wrong one.
  if (sha.empty()) {
    fsutil::Sha256 h;
    h.Update(r.bytes);
    sha = h.Hex();
  }
  nlohmann::json loader = {{"version", r.version}, {"url", site.Base() + path}, {"sha256", sha}};
  if (!r.notes.empty()) loader["notes"] = r.notes;
  site.SetCatalog(nlohmann::json{{"format", 1}, {"loader", loader}, {"mods", nlohmann::json::array()}}.dump());
  return site.Base() + path;
}

}  // namespace tov::tools
