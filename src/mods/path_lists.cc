#include "mods/path_lists.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "fsutil/fsutil.h"
#include "mods/vpk.h"

namespace tov::mods {

namespace {

// The list file: a header naming the VPK it was read from (size,
// modification time, inode) and the number of paths, then one path a line,
// sorted, each written as the length it shares with the line before, a
// space and the rest. Sorted game paths share long folder names, so the
// file stays a small part of the VPK it describes.
constexpr std::string_view kMagic = "tovpaths 1";

std::string encodeList(const fsutil::FileInfo& vpk, const std::vector<std::string>& paths) {
  std::string out = fmt::format("{} {} {} {} {}\n", kMagic, vpk.size, vpk.mtimeNs, vpk.inode, paths.size());
  std::string_view prev;
  for (const std::string& p : paths) {
    const auto diff = std::mismatch(prev.begin(), prev.end(), p.begin(), p.end());
    const size_t shared = static_cast<size_t>(diff.first - prev.begin());
    out += std::to_string(shared);
    out += ' ';
    out.append(p, shared);
    out += '\n';
    prev = p;
  }
  return out;
}

bool takeNumber(std::string_view& s, auto& out, char end) {
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || ptr == s.data() + s.size() || *ptr != end) return false;
  s.remove_prefix(static_cast<size_t>(ptr - s.data()) + 1);
  return true;
}

// The paths of a list file written for exactly this VPK; nothing when the
// file is missing, cut short, or was written for other contents.
std::optional<std::vector<std::string>> decodeList(std::string_view s, const fsutil::FileInfo& vpk) {
  if (!s.starts_with(kMagic) || s.size() == kMagic.size() || s[kMagic.size()] != ' ') return std::nullopt;
  s.remove_prefix(kMagic.size() + 1);
  int64_t size = 0, mtime = 0;
  uint64_t inode = 0;
  size_t count = 0;
  if (!takeNumber(s, size, ' ') || !takeNumber(s, mtime, ' ') || !takeNumber(s, inode, ' ') ||
      !takeNumber(s, count, '\n')) {
    return std::nullopt;
  }
  if (size != vpk.size || mtime != vpk.mtimeNs || inode != vpk.inode || count > s.size()) return std::nullopt;
  std::vector<std::string> paths;
  paths.reserve(count);
  for (size_t i = 0; i < count; i++) {
    size_t shared = 0;
    if (!takeNumber(s, shared, ' ')) return std::nullopt;
    const size_t eol = s.find('\n');
    if (eol == std::string_view::npos || (i == 0 ? shared != 0 : shared > paths.back().size())) return std::nullopt;
    std::string p = i == 0 ? std::string() : paths.back().substr(0, shared);
    p.append(s.substr(0, eol));
    s.remove_prefix(eol + 1);
    paths.push_back(std::move(p));
  }
  if (!s.empty()) return std::nullopt;
  return paths;
}

// The paths of the VPK: from its list file when that was written for it,
// else from its directory. read says which.
Result<std::vector<std::string>> pathsOf(const std::string& vpkPath, bool* fromVPK = nullptr) {
  auto info = fsutil::Stat(vpkPath);
  if (!info) return Fail(info.error());
  if (auto text = fsutil::ReadFile(PathListFile(vpkPath))) {
    if (auto paths = decodeList(*text, *info)) {
      if (fromVPK != nullptr) *fromVPK = false;
      return std::move(*paths);
    }
  }
  if (fromVPK != nullptr) *fromVPK = true;
  return VPKPaths(vpkPath);
}

Error writeList(const std::string& vpkPath, const std::vector<std::string>& paths) {
  auto info = fsutil::Stat(vpkPath);
  if (!info) return info.error();
  // A cache, checked whole when read: a cut-short file is read again from
  // the VPK.
  return fsutil::WriteFileAtomic(PathListFile(vpkPath), encodeList(*info, paths), fsutil::Access::kKeep,
                                 fsutil::Durability::kHint);
}

uint64_t pathHash(std::string_view p) { return std::hash<std::string_view>{}(p); }

// A set of path hashes with the mod (by its place among the taking part)
// that the game takes each path from: the first to claim it.
class Claims {
 public:
  explicit Claims(size_t count) {
    const size_t cap = std::bit_ceil(std::max<size_t>(16, count * 2));
    keys_.assign(cap, 0);
    owners_.assign(cap, 0);
    mask_ = cap - 1;
  }
  // The owner of h, claiming it for who when nobody has.
  uint32_t claim(uint64_t h, uint32_t who) {
    const size_t i = slot(h);
    if (keys_[i] == 0) {
      keys_[i] = key(h);
      owners_[i] = who;
    }
    return owners_[i];
  }

 private:
  static uint64_t key(uint64_t h) { return h == 0 ? 1 : h; }
  size_t slot(uint64_t h) const {
    const uint64_t k = key(h);
    size_t i = static_cast<size_t>(k ^ (k >> 29)) & mask_;
    while (keys_[i] != 0 && keys_[i] != k) i = (i + 1) & mask_;
    return i;
  }
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> owners_;
  size_t mask_ = 0;
};

}  // namespace

std::string PathListFile(const std::string& vpkPath) { return vpkPath + ".paths"; }

Error WritePathList(const std::string& vpkPath) {
  auto paths = VPKPaths(vpkPath);
  if (!paths) return paths.error();
  return writeList(vpkPath, *paths);
}

PathLists& StoreLists(const Store& store) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::unique_ptr<PathLists>> byDir;
  std::lock_guard lock(mu);
  auto& lists = byDir[store.Dir];
  if (!lists) lists = std::make_unique<PathLists>(store);
  return *lists;
}

Json Overlap::ToJSON() const {
  Json j = Json::object();
  j["files"] = files;
  j["id"] = id;
  return j;
}

PathLists::ListPtr PathLists::makeLocked(const std::vector<std::string>& paths, bool keepPaths) {
  auto l = std::make_shared<List>();
  l->hashes.reserve(paths.size());
  for (const std::string& p : paths) l->hashes.push_back(pathHash(p));
  std::sort(l->hashes.begin(), l->hashes.end());
  l->hashes.erase(std::unique(l->hashes.begin(), l->hashes.end()), l->hashes.end());
  if (keepPaths) l->paths = paths;
  l->unsaved = keepPaths;
  listsGen_++;
  return l;
}

PathLists::ListPtr PathLists::loadLocked(const std::string& vpkPath) {
  bool fromVPK = false;
  auto paths = pathsOf(vpkPath, &fromVPK);
  // A VPK that cannot be read overlaps nothing until an install records it
  // again.
  ListPtr l = paths ? makeLocked(*paths, fromVPK) : makeLocked({}, false);
  lists_[vpkPath] = l;
  return l;
}

void PathLists::Record(const std::string& id, const std::vector<std::string>& files) {
  const std::string dir = store_.ModDir(id);
  struct Read {
    std::string vpk;
    std::vector<std::string> paths;
    bool unsaved = false;
  };
  std::vector<Read> read;
  for (const std::string& f : files) {
    Read r{fsutil::JoinPath(dir, f), {}, false};
    if (auto paths = VPKPaths(r.vpk)) {
      r.paths = std::move(*paths);
      // A list that could not be written is kept until it is.
      r.unsaved = static_cast<bool>(writeList(r.vpk, r.paths));
    } else {
      std::remove(PathListFile(r.vpk).c_str());
    }
    read.push_back(std::move(r));
  }
  std::lock_guard lock(mu_);
  for (const Read& r : read) lists_[r.vpk] = makeLocked(r.paths, r.unsaved);
}

bool PathLists::Unsaved() {
  std::lock_guard lock(mu_);
  return std::any_of(lists_.begin(), lists_.end(), [](const auto& e) { return e.second->unsaved; });
}

void PathLists::SaveUnsaved() {
  std::vector<std::pair<std::string, ListPtr>> due;
  {
    std::lock_guard lock(mu_);
    for (const auto& [path, l] : lists_) {
      if (l->unsaved) due.emplace_back(path, l);
    }
  }
  for (const auto& [path, l] : due) {
    if (writeList(path, l->paths)) continue;  // read again from the VPK next time
    // The same hashes: the answer still stands.
    auto saved = std::make_shared<List>();
    saved->hashes = l->hashes;
    std::lock_guard lock(mu_);
    if (auto it = lists_.find(path); it != lists_.end() && it->second == l) it->second = std::move(saved);
  }
}

std::shared_ptr<const OverlapMap> PathLists::Overlaps(const State& st) {
  // The answer stands while the mods taking part, their order and their
  // files stay the same and no list changed: a poll compares a short key
  // and touches no list.
  std::string key;
  for (const Mod& m : st.Mods) {
    if (!m.Enabled || m.Parked) continue;
    key += m.ID;
    for (const std::string& f : m.Files) {
      key += '\0';
      key += f;
    }
    key += '\1';
  }
  std::lock_guard lock(mu_);
  if (answer_ && keyGen_ == listsGen_ && key == key_) return answer_;
  answer_ = computeLocked(st);
  key_ = std::move(key);
  keyGen_ = listsGen_;
  return answer_;
}

std::vector<PathLists::Part> PathLists::partsLocked(const State& st) {
  std::vector<Part> parts;
  for (const Mod& m : st.Mods) {
    if (!m.Enabled || m.Parked) continue;
    Part p{&m, {}, {}};
    for (const std::string& f : m.Files) {
      p.vpks.push_back(fsutil::JoinPath(store_.ModDir(m.ID), f));
      auto it = lists_.find(p.vpks.back());
      const ListPtr& l = it != lists_.end() ? it->second : loadLocked(p.vpks.back());
      p.hashes.insert(p.hashes.end(), l->hashes.begin(), l->hashes.end());
    }
    if (m.Files.size() > 1) {
      std::sort(p.hashes.begin(), p.hashes.end());
      p.hashes.erase(std::unique(p.hashes.begin(), p.hashes.end()), p.hashes.end());
    }
    parts.push_back(std::move(p));
  }
  return parts;
}

std::shared_ptr<const OverlapMap> PathLists::computeLocked(const State& st) {
  // Lists of VPKs no mod names any more are dropped.
  std::unordered_set<std::string> named;
  for (const Mod& m : st.Mods) {
    for (const std::string& f : m.Files) named.insert(fsutil::JoinPath(store_.ModDir(m.ID), f));
  }
  if (std::erase_if(lists_, [&](const auto& e) { return !named.contains(e.first); }) > 0) listsGen_++;

  const std::vector<Part> parts = partsLocked(st);
  size_t total = 0;
  for (const Part& p : parts) total += p.hashes.size();

  // Each path goes to the first mod that has it; every later one loses it
  // to that mod.
  Claims claims(total);
  std::unordered_map<uint64_t, int64_t> lost;  // (winner << 32 | loser) -> paths
  for (uint32_t i = 0; i < parts.size(); i++) {
    for (uint64_t h : parts[i].hashes) {
      const uint32_t owner = claims.claim(h, i);
      if (owner != i) lost[uint64_t(owner) << 32 | i]++;
    }
  }
  std::vector<std::pair<uint64_t, int64_t>> pairs(lost.begin(), lost.end());
  std::sort(pairs.begin(), pairs.end());

  auto out = std::make_shared<OverlapMap>();
  for (const auto& [k, n] : pairs) {
    const std::string& winner = parts[k >> 32].mod->ID;
    const std::string& loser = parts[static_cast<uint32_t>(k)].mod->ID;
    (*out)[winner].overrides.push_back(Overlap{loser, n});
    (*out)[loser].hiddenBy.push_back(Overlap{winner, n});
  }
  return out;
}

Result<SharedFiles> PathLists::Shared(const State& st, const std::string& id, const std::string& other) {
  std::vector<Part> parts;
  std::vector<std::pair<std::string, ListPtr>> loserLists;
  size_t winner = 0, loser = 0;
  {
    std::lock_guard lock(mu_);
    parts = partsLocked(st);
    auto place = [&](const std::string& m) {
      return static_cast<size_t>(
          std::find_if(parts.begin(), parts.end(), [&](const Part& p) { return p.mod->ID == m; }) - parts.begin());
    };
    const size_t a = place(id), b = place(other);
    if (a == parts.size() || b == parts.size() || a == b) {
      return Fail(Error::New("both mods must be on and different to share files"));
    }
    winner = std::min(a, b);
    loser = std::max(a, b);
    for (const std::string& vpk : parts[loser].vpks) loserLists.emplace_back(vpk, lists_.at(vpk));
  }
  // The game takes a path of the loser from the winner when the winner has
  // it and no mod above the winner does.
  auto takenByWinner = [&](uint64_t h) {
    auto has = [h](const Part& p) { return std::binary_search(p.hashes.begin(), p.hashes.end(), h); };
    return has(parts[winner]) && std::none_of(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(winner), has);
  };
  SharedFiles out;
  for (uint64_t h : parts[loser].hashes) out.files += takenByWinner(h) ? 1 : 0;
  // Each VPK's list is sorted: the first taken paths of all of them are
  // among the first of each.
  for (const auto& [vpk, l] : loserLists) {
    std::vector<std::string> read;
    if (!l->unsaved) read = pathsOf(vpk).value_or(std::vector<std::string>{});
    size_t taken = 0;
    for (const std::string& p : l->unsaved ? l->paths : read) {
      if (taken == kOverlapPaths) break;
      if (!takenByWinner(pathHash(p))) continue;
      out.paths.push_back(p);
      taken++;
    }
  }
  std::sort(out.paths.begin(), out.paths.end());
  out.paths.erase(std::unique(out.paths.begin(), out.paths.end()), out.paths.end());
  if (out.paths.size() > kOverlapPaths) out.paths.resize(kOverlapPaths);
  return out;
}

}  // namespace tov::mods
