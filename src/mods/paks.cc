#include "mods/paks.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "mods/placeholder.h"

namespace tov::mods {

namespace fs = std::filesystem;

const Error ErrUnknownPaks = Error::New("the addons folder has VPKs this loader didn't install");
const Error ErrModFilesChanged = Error::New("a mod's files changed on disk");

std::string PakName(int n) { return fmt::format("pak{:02d}_dir.vpk", n); }

bool IsPakName(const std::string& name) {
  if (name.size() != 13) return false;
  const std::string l = AsciiLower(name);
  return l.compare(0, 3, "pak") == 0 && l[3] >= '0' && l[3] <= '9' && l[4] >= '0' && l[4] <= '9' &&
         l.compare(5, 8, "_dir.vpk") == 0;
}

Error UnknownPaksError(const std::vector<std::string>& files) {
  return Error::Wrap(fmt::format("{}: {} (import them first)", ErrUnknownPaks.text(),
                                 fmt::join(files, ", ")),
                     ErrUnknownPaks);
}

Error ModFilesChangedError(const std::string& name) {
  return Error::Wrap(fmt::format("mod {}'s files changed on disk: reinstall it", name), ErrModFilesChanged);
}

std::string Store::ModDir(const std::string& id) const { return fsutil::JoinPath(Dir, id); }

Result<std::vector<AppliedPak>> Desired(const State& st) {
  std::vector<AppliedPak> out;
  if (st.ModsOff || st.Repair) return out;
  int count = 0;
  for (const Mod& m : st.Mods) {
    if (!m.Enabled) continue;
    for (const std::string& f : m.Files) {
      count++;
      if (count <= kMaxPaks) out.push_back(AppliedPak{PakName(count), 0, "", m.ID + "/" + f});
    }
  }
  if (count > kMaxPaks) {
    return Fail(Errorf("too many enabled VPKs ({}): the game supports pak01..pak99", count));
  }
  return out;
}

std::vector<AppliedPak> mergeApplied(const std::vector<AppliedPak>& old,
                                     const std::vector<AppliedPak>& written) {
  std::vector<AppliedPak> out = old;
  for (const AppliedPak& w : written) {
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const AppliedPak& p) { return EqualFold(p.Name, w.Name); });
    if (it != out.end()) {
      *it = w;
    } else {
      out.push_back(w);
    }
  }
  return out;
}

Result<std::vector<std::string>> UnknownPaks(const std::string& addons,
                                             const std::vector<AppliedPak>& applied) {
  std::vector<std::string> unknown;
  bool missing = false;
  auto entries = fsutil::ReadDirInfo(addons, &missing);
  if (!entries) return Fail(entries.error());
  std::unordered_map<std::string, const AppliedPak*> byName;
  for (const AppliedPak& p : applied) byName[AsciiLower(p.Name)] = &p;
  for (const fsutil::DirEntry& e : *entries) {
    if (!IsPakName(e.name)) continue;
    const std::optional<fsutil::FileInfo>& info = e.info;
    if (info && info->isDir) continue;
    bool known = false;
    if (auto rec = byName.find(AsciiLower(e.name)); rec != byName.end() && info &&
                                                    info->size == rec->second->Size) {
      auto hash = fsutil::CachedSHA256(fsutil::JoinPath(addons, e.name), *info);
      known = hash && *hash == rec->second->SHA256;
    }
    if (!known) unknown.push_back(e.name);
  }
  std::sort(unknown.begin(), unknown.end());
  return unknown;
}

namespace {

// Removes the temporary copies of paks in addons. Only the loader makes
// them, one operation at a time, so one found before an operation outlived
// the run that made it: a copy cut off by a kill is never planned, and no
// later run would look for it.
void removeCutOffCopies(const std::string& addons) {
  auto entries = fsutil::ReadDirInfo(addons);
  if (!entries) return;
  for (const fsutil::DirEntry& e : *entries) {
    if (e.name.size() <= 14 || e.name[0] != '.') continue;
    const std::string base = e.name.substr(1, 13);
    if (!IsPakName(base) || !fsutil::IsTempNameOf(e.name, base)) continue;
    std::error_code ec;
    fsutil::RemoveFile(fsutil::JoinPath(addons, e.name), ec);
  }
}

}  // namespace

void SettlePlanned(State& st, const std::string& addons) {
  removeCutOffCopies(addons);
  if (st.Planned.empty()) return;
  std::vector<AppliedPak> placed;
  for (const AppliedPak& p : st.Planned) {
    if (!IsPakName(p.Name)) continue;
    const std::string path = fsutil::JoinPath(addons, p.Name);
    auto info = fsutil::Stat(path);
    if (!info || info->isDir || info->size != p.Size) continue;
    auto hash = fsutil::CachedSHA256(path, *info);
    if (hash && *hash == p.SHA256) placed.push_back(p);
  }
  st.Applied = mergeApplied(st.Applied, placed);
  if (!st.Applied.empty()) st.appliedNull = false;
  st.Planned.clear();
  st.PendingApply = true;
}

void TakePlacement(const State& from, State& to) {
  to.Applied = from.Applied;
  to.appliedNull = from.appliedNull;
  to.Planned = from.Planned;
  to.AppliedOnce = from.AppliedOnce;
  to.PendingApply = from.PendingApply;
  for (Mod& m : to.Mods) {
    const Mod* placed = from.FindMod(m.ID);
    if (placed != nullptr) m.Paks = placed->Paks;
  }
}

namespace {

// Says once per start how paks reach this game folder, and again should
// that change (links refused from some point on, say).
void noteWay(const std::string& addons, fsutil::PlaceWay way) {
  static std::mutex mu;
  static std::map<std::string, fsutil::PlaceWay> said;
  std::lock_guard lock(mu);
  auto [it, fresh] = said.try_emplace(addons, way);
  if (!fresh && it->second == way) return;
  it->second = way;
  Logf("placing paks into {} by {}", addons, fsutil::PlaceWayName(way));
}

std::string modName(const State& st, const std::string& id) {
  const Mod* m = st.FindMod(id);
  return m != nullptr && !m->Name.empty() ? m->Name : id;
}

// One wanted pak on its way into the addons folder.
struct placement {
  AppliedPak rec;
  std::string src;  // empty for a parked mod's placeholder
  bool hashed = false;
};

}  // namespace

Error Store::Apply(State& st, const std::string& addons, const std::function<Error()>& save,
                   const Ctx& stop) const {
  std::error_code ec;
  fs::create_directories(addons, ec);
  if (ec) return fsutil::PathError("mkdir", addons, ec.value());

  SettlePlanned(st, addons);
  auto unknown = UnknownPaks(addons, st.Applied);
  if (!unknown) return unknown.error();
  if (!unknown->empty()) return UnknownPaksError(*unknown);

  auto desired = Desired(st);
  if (!desired) return desired.error();

  const std::vector<AppliedPak> prev = st.Applied;
  std::unordered_map<std::string, const AppliedPak*> prevByName;
  for (const AppliedPak& p : prev) prevByName[AsciiLower(p.Name)] = &p;
  auto unchanged = [&](const AppliedPak& rec) {
    auto p = prevByName.find(AsciiLower(rec.Name));
    if (p == prevByName.end() || p->second->SHA256 != rec.SHA256 || p->second->Size != rec.Size) return false;
    auto info = fsutil::Stat(fsutil::JoinPath(addons, rec.Name));
    return info && !info->isDir && info->size == rec.Size;
  };

  std::vector<AppliedPak> done;
  std::optional<fsutil::PlaceWay> way;  // of the first file placed from the store
  // From here on, everything written stays recorded as the loader's own.
  auto fail = [&](Error err) {
    if (way) noteWay(addons, *way);
    st.Applied = mergeApplied(prev, done);
    if (!st.Applied.empty()) st.appliedNull = false;
    st.Planned.clear();
    return err;
  };

  // What each pak will hold, from the hashes known without reading: the
  // files unpacked into the store were hashed on their way in.
  std::vector<placement> steps;
  for (AppliedPak rec : *desired) {
    const size_t slash = rec.ModID.rfind('/');
    const std::string modID = rec.ModID.substr(0, slash);
    const std::string file = rec.ModID.substr(slash + 1);
    const Mod* mod = st.FindMod(modID);
    placement step;
    if (mod != nullptr && mod->Parked) {
      rec.Size = static_cast<int64_t>(PlaceholderVPK().size());
      rec.SHA256 = PlaceholderHash();
      step.hashed = true;
    } else {
      // A missing file fails the run when its turn comes, as the ones
      // before it are placed.
      step.src = fsutil::JoinPath(ModDir(modID), file);
      auto info = fsutil::Stat(step.src);
      if (info) rec.Size = info->size;
      if (auto hash = info ? fsutil::LookupHash(step.src, *info) : std::nullopt) {
        rec.SHA256 = *hash;
        step.hashed = true;
      }
    }
    rec.ModID = modID;
    step.rec = std::move(rec);
    steps.push_back(std::move(step));
  }

  // The files about to be renamed into place are saved as planned first,
  // so that a crash half-way leaves no file of the loader's that it would
  // take for a stranger's.
  auto plan = [&](std::vector<AppliedPak> recs) -> Error {
    if (recs.empty()) return {};
    st.Planned.insert(st.Planned.end(), recs.begin(), recs.end());
    if (!save) return {};
    if (Error err = save()) return Wrapf(err, "saving the planned paks: {}");
    return {};
  };
  std::vector<AppliedPak> known;
  for (const placement& s : steps) {
    if (s.hashed && !unchanged(s.rec)) known.push_back(s.rec);
  }
  if (Error err = plan(std::move(known))) return fail(err);

  auto remember = [&](const std::string& target, const std::string& hash) {
    if (auto info = fsutil::Stat(target)) fsutil::SetHashCache(target, *info, hash);
  };
  for (placement& s : steps) {
    // A quit stops here: the paks placed so far stay recorded by fail.
    if (stop && stop->Cancelled()) return fail(ErrCanceled);
    AppliedPak& rec = s.rec;
    const std::string target = fsutil::JoinPath(addons, rec.Name);
    if (!s.hashed) {
      auto srcInfo = fsutil::Stat(s.src);
      if (!srcInfo) return fail(Wrapf(srcInfo.error(), "mod {}: {}", rec.ModID));
      auto p = prevByName.find(AsciiLower(rec.Name));
      if (p != prevByName.end() && p->second->Size == rec.Size) {
        // Most likely the file in place already: hashing decides, and only
        // a changed file is placed after.
        auto hash = fsutil::CheckedSHA256(s.src, *srcInfo);
        if (!hash && hash.error().Is(fsutil::ErrWrittenInPlace)) {
          return fail(ModFilesChangedError(modName(st, rec.ModID)));
        }
        if (!hash) return fail(hash.error());
        rec.SHA256 = *hash;
      } else {
        // Placed and hashed in one pass, then planned before the rename.
        auto copy = fsutil::PlaceToTemp(s.src, target, true, stop);
        if (!copy) return fail(Wrapf(copy.error(), "writing {}: {}", rec.Name));
        // A store file written in place since it was hashed (through a
        // placed link, say) is no longer the mod's: it goes nowhere.
        if (fsutil::WrittenInPlace(s.src, *srcInfo, copy->sha256)) {
          fsutil::RemoveFile(copy->path, ec);
          return fail(ModFilesChangedError(modName(st, rec.ModID)));
        }
        if (!way) way = copy->way;
        rec.SHA256 = copy->sha256;
        if (auto after = fsutil::Stat(s.src); after && after->size == srcInfo->size &&
                                               after->mtimeNs == srcInfo->mtimeNs &&
                                               after->inode == srcInfo->inode) {
          fsutil::SetHashCache(s.src, *after, rec.SHA256);
        }
        if (auto placed = fsutil::Stat(copy->path)) rec.Size = placed->size;
        if (Error err = plan({rec})) {
          fsutil::RemoveFile(copy->path, ec);
          return fail(err);
        }
        fsutil::SetHashCache(target, std::nullopt, "");
        if (Error err = fsutil::RenameInto(copy->path, target)) {
          return fail(Wrapf(err, "writing {}: {}", rec.Name));
        }
        remember(target, rec.SHA256);
        done.push_back(rec);
        continue;
      }
      if (!unchanged(rec)) {
        if (Error err = plan({rec})) return fail(err);
      }
    }
    if (!unchanged(rec)) {
      fsutil::SetHashCache(target, std::nullopt, "");
      Error err;
      if (s.src.empty()) {
        err = fsutil::WriteFileAtomic(target, PlaceholderVPK());
        if (!err) (void)fsutil::MakeReadOnly(target);
      } else if (auto placed = fsutil::PlaceFileAtomic(s.src, target, stop)) {
        if (!way) way = *placed;
      } else {
        err = placed.error();
      }
      if (err) return fail(Wrapf(err, "writing {}: {}", rec.Name));
      remember(target, rec.SHA256);
    }
    done.push_back(rec);
  }

  std::unordered_set<std::string> wanted;
  for (const AppliedPak& p : done) wanted.insert(AsciiLower(p.Name));
  for (const AppliedPak& p : prev) {
    if (wanted.contains(AsciiLower(p.Name)) || !IsPakName(p.Name)) continue;
    const std::string target = fsutil::JoinPath(addons, p.Name);
    fsutil::RemoveFile(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail(Wrapf(fsutil::PathError("remove", target, ec.value()), "removing {}: {}", p.Name));
    }
    fsutil::SetHashCache(target, std::nullopt, "");
  }

  // Windows replaces a read-only file only once the attribute is off, and
  // the attribute belongs to the file, which another placed name may share:
  // every placed pak is made read-only again (on Linux this only looks).
  for (const AppliedPak& p : done) (void)fsutil::MakeReadOnly(fsutil::JoinPath(addons, p.Name));
  if (way) noteWay(addons, *way);

  st.Applied = done;
  st.Planned.clear();
  if (!done.empty()) st.appliedNull = false;
  for (Mod& m : st.Mods) {
    m.Paks.clear();
    for (const AppliedPak& p : done) {
      if (p.ModID == m.ID) m.Paks.push_back(p.Name);
    }
  }
  st.AppliedOnce = true;
  st.PendingApply = false;
  (void)fsutil::SaveHashCache();
  return {};
}

Result<int> Store::RemoveOurPaks(State& st, const std::string& addons) const {
  SettlePlanned(st, addons);
  auto unknown = UnknownPaks(addons, st.Applied);
  if (!unknown) return Fail(unknown.error());
  std::unordered_set<std::string> foreign;
  for (const std::string& n : *unknown) foreign.insert(AsciiLower(n));

  std::vector<AppliedPak> kept;
  std::string firstFailed;
  int removed = 0;
  for (const AppliedPak& p : st.Applied) {
    if (foreign.contains(AsciiLower(p.Name)) || !IsPakName(p.Name)) {
      kept.push_back(p);
      continue;
    }
    const std::string target = fsutil::JoinPath(addons, p.Name);
    std::error_code ec;
    const bool existed = fsutil::RemoveFile(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      kept.push_back(p);
      if (firstFailed.empty()) firstFailed = p.Name;
      continue;
    }
    fsutil::SetHashCache(target, std::nullopt, "");
    if (existed) removed++;
  }
  st.Applied = kept;
  for (Mod& m : st.Mods) m.Paks.clear();
  st.PendingApply = true;
  if (!firstFailed.empty()) return Fail(Errorf("couldn't remove {}", firstFailed));
  return removed;
}

bool State::StaleParkedPaks() const {
  for (const AppliedPak& p : Applied) {
    const Mod* m = FindMod(p.ModID);
    if (m != nullptr && m->Parked && p.SHA256 != PlaceholderHash()) return true;
  }
  return false;
}

std::string Slugify(const std::string& text) {
  std::string out;
  bool dash = false;
  for (char c : AsciiLower(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !out.empty()) out.push_back('-');
      dash = false;
      out.push_back(c);
    } else {
      dash = true;
    }
  }
  // Leading and trailing runs never made a dash above; only a cut can leave one.
  if (out.size() > 40) {
    out.resize(40);
    while (!out.empty() && out.back() == '-') out.pop_back();
  }
  if (out.empty()) return "mod";
  return out;
}

std::string NewLocalID(const std::string& name) {
  return "local-" + Slugify(name) + "-" + fsutil::RandomHex(3);
}

}  // namespace tov::mods
