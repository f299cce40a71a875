// The data folder's "tmp": downloads (resumable under a name derived from
// their key), uploads and other short-lived files, and its clean-up.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "mods/swap.h"

namespace tov::app {

namespace fs = std::filesystem;

namespace {

// A partial download younger than this is kept for the next attempt.
constexpr auto partialMaxAge = std::chrono::hours(24 * 7);

std::string sha256Hex(const std::string& s) {
  return HexLower(crypto::DigestOf(crypto::Digest::kSha256, s));
}

}  // namespace

Result<std::string> App::downloadPath(const std::string& key) {
  const std::string tmp = (fs::path(config_.dataDir) / "tmp").string();
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (ec) return Fail(fsutil::PathError("mkdir", tmp, ec.value()));
  return (fs::path(tmp) / ("dl-" + sha256Hex(key).substr(0, 16) + ".download")).string();
}

void App::cleanTemp() {
  const fs::path tmp = fs::path(config_.dataDir) / "tmp";
  std::error_code ec;
  const Time now = this->now();
  std::vector<fs::path> doomed;
  for (auto it = fs::directory_iterator(tmp, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto info = fsutil::Stat(it->path().string());
    if (!info || info->isDir) continue;
    const std::string name = it->path().filename().string();
    // A young partial download is resumed by the next attempt; an empty
    // one (a download that failed before its first byte) has nothing to resume.
    if (name.ends_with(".part") && info->size > 0 &&
        now.Sub(Time::FromUnixNano(info->mtimeNs)) < partialMaxAge) {
      continue;
    }
    doomed.push_back(it->path());
  }
  for (const auto& p : doomed) fs::remove(p, ec);
}

void App::cleanStoreLocked(Library::Locked& st) {
  // Installs cut short before their record was saved go back first, so
  // the old files are not taken for a leftover below. Putting back is safe
  // to repeat, so the start's save ends the journal.
  for (const std::string& id : mods::SettleSwaps(*st, library_.Store())) {
    Logf("put back the files of {} after an unfinished install", id);
  }
  // A folder is still needed when it is a recorded mod's (ids may end in
  // ".new" too) or holds one (a repository's folder).
  auto needed = [&st](const std::string& rel) {
    return std::any_of(st->Mods.begin(), st->Mods.end(), [&](const mods::Mod& m) {
      return m.ID == rel || m.ID.starts_with(rel + "/");
    });
  };
  auto isLeftover = [](const std::string& name) { return name.ends_with(".new") || name.ends_with(".old"); };
  // Named relative to the store, as mod ids are: "<id>.new" at the top, and
  // "<repo>/<mod>.new" inside the folder of a repository.
  std::vector<std::string> leftovers;
  std::error_code ec;
  for (auto it = fs::directory_iterator(library_.Store().Dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeErr;
    if (!it->is_directory(typeErr)) continue;
    const std::string name = it->path().filename().string();
    if (isLeftover(name) && !needed(name)) {
      leftovers.push_back(name);
      continue;
    }
    if (st->FindMod(name) != nullptr) continue;  // a mod's own files
    std::error_code inner;
    for (auto sub = fs::directory_iterator(it->path(), inner); !inner && sub != fs::directory_iterator();
         sub.increment(inner)) {
      const std::string rel = name + "/" + sub->path().filename().string();
      if (isLeftover(rel) && sub->is_directory(typeErr) && !needed(rel)) leftovers.push_back(rel);
    }
  }
  for (const std::string& rel : leftovers) {
    const mods::Store& store = library_.Store();
    const std::string path = store.ModDir(rel);
    const std::string id = rel.substr(0, rel.size() - 4);
    // An install stopped between moving the old folder aside and putting
    // the new one in place: the recorded mod still lives in ".old".
    if (rel.ends_with(".old") && st->FindMod(id) != nullptr && !fs::exists(store.ModDir(id), ec)) {
      ec = fsutil::Rename(path, store.ModDir(id));
      if (!ec) {
        Logf("restored the files of {} from an unfinished install", id);
        continue;
      }
    }
    fsutil::RemoveTree(path, ec);
    Logf("removed {}, left by an unfinished install", rel);
  }
}

Result<std::string> App::TempFile(const std::string& pattern) {
  const fs::path tmp = fs::path(config_.dataDir) / "tmp";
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
    // Exclusive creation, so two callers never share a file; private,
    // since uploads and downloads are the user's own files.
    auto created = fsutil::CreatePrivateFile(path);
    if (!created) return Fail(created.error());
    if (*created) return path;
  }
  return Fail(Errorf("no unused temporary name for {}", pattern));
}

}  // namespace tov::app
