// The data folder's "tmp": downloads (resumable under a name derived from
// their key), uploads and other short-lived files, and its clean-up.
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"

namespace tov::app {

namespace fs = std::filesystem;

namespace {

// A partial download younger than this is kept for the next attempt.
constexpr auto partialMaxAge = std::chrono::hours(24 * 7);

std::string sha256Hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
  return HexLower(md, len);
}

}  // namespace

Result<std::string> App::downloadPath(const std::string& key) {
  const std::string tmp = (fs::path(dataDir) / "tmp").string();
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (ec) return Fail(fsutil::PathError("mkdir", tmp, ec.value()));
  return (fs::path(tmp) / ("dl-" + sha256Hex(key).substr(0, 16) + ".download")).string();
}

void App::cleanTemp() {
  const fs::path tmp = fs::path(dataDir) / "tmp";
  std::error_code ec;
  const Time now = hooks.now ? hooks.now() : Time::Now();
  std::vector<fs::path> doomed;
  for (auto it = fs::directory_iterator(tmp, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto info = fsutil::Stat(it->path().string());
    if (!info || info->isDir) continue;
    const std::string name = it->path().filename().string();
    if (name.ends_with(".part") && now.Sub(Time::FromUnixNano(info->mtimeNs)) < partialMaxAge) continue;
    doomed.push_back(it->path());
  }
  for (const auto& p : doomed) fs::remove(p, ec);
}

Result<std::string> App::TempFile(const std::string& pattern) {
  const fs::path tmp = fs::path(dataDir) / "tmp";
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (ec) return Fail(fsutil::PathError("mkdir", tmp.string(), ec.value()));
  const size_t star = pattern.rfind('*');
  for (int attempt = 0; attempt < 100; attempt++) {
    const std::string random = fsutil::RandomHex(5);
    const std::string name = star == std::string::npos
                                 ? pattern + random
                                 : pattern.substr(0, star) + random + pattern.substr(star + 1);
    const std::string path = (tmp / name).string();
    // "x": fails when the name is taken, so two callers never share a file.
    if (std::FILE* f = std::fopen(path.c_str(), "wbx")) {
      std::fclose(f);
      return path;
    }
    if (errno != EEXIST) return Fail(fsutil::PathError("open", path, errno));
  }
  return Fail(Errorf("no unused temporary name for {}", pattern));
}

}  // namespace tov::app
