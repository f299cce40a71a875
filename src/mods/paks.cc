#include "mods/paks.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "mods/placeholder.h"

namespace tov::mods {

namespace fs = std::filesystem;

const Error ErrUnknownPaks = Error::New("the addons folder has VPKs this loader didn't install");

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

Error Store::Apply(State& st, const std::string& addons) const {
  std::error_code ec;
  fs::create_directories(addons, ec);
  if (ec) return fsutil::PathError("mkdir", addons, ec.value());

  auto unknown = UnknownPaks(addons, st.Applied);
  if (!unknown) return unknown.error();
  if (!unknown->empty()) return UnknownPaksError(*unknown);

  auto desired = Desired(st);
  if (!desired) return desired.error();

  const std::vector<AppliedPak> prev = st.Applied;
  std::unordered_map<std::string, const AppliedPak*> prevByName;
  for (const AppliedPak& p : prev) prevByName[AsciiLower(p.Name)] = &p;

  std::vector<AppliedPak> done;
  // From here on, everything written stays recorded as the loader's own.
  auto fail = [&](Error err) {
    st.Applied = mergeApplied(prev, done);
    if (!st.Applied.empty()) st.appliedNull = false;
    return err;
  };

  for (AppliedPak rec : *desired) {
    const size_t slash = rec.ModID.rfind('/');
    const std::string modID = rec.ModID.substr(0, slash);
    const std::string file = rec.ModID.substr(slash + 1);
    const Mod* mod = st.FindMod(modID);
    const bool parked = mod != nullptr && mod->Parked;
    const std::string src = fsutil::JoinPath(ModDir(modID), file);
    if (parked) {
      rec.Size = static_cast<int64_t>(PlaceholderVPK().size());
      rec.SHA256 = PlaceholderHash();
    } else {
      auto info = fsutil::Stat(src);
      if (!info) return fail(Wrapf(info.error(), "mod {}: {}", modID));
      auto hash = fsutil::CachedSHA256(src, *info);
      if (!hash) return fail(hash.error());
      rec.Size = info->size;
      rec.SHA256 = *hash;
    }
    rec.ModID = modID;

    const std::string target = fsutil::JoinPath(addons, rec.Name);
    bool keep = false;
    if (auto p = prevByName.find(AsciiLower(rec.Name)); p != prevByName.end()) {
      if (p->second->SHA256 == rec.SHA256 && p->second->Size == rec.Size) {
        auto info = fsutil::Stat(target);
        keep = info && !info->isDir && info->size == rec.Size;
      }
    }
    if (!keep) {
      fsutil::SetHashCache(target, std::nullopt, "");
      Error err = parked ? fsutil::WriteFileAtomic(target, PlaceholderVPK())
                         : fsutil::CopyFileAtomic(src, target);
      if (err) return fail(Wrapf(err, "writing {}: {}", rec.Name));
      if (auto info = fsutil::Stat(target)) fsutil::SetHashCache(target, *info, rec.SHA256);
    }
    done.push_back(rec);
  }

  std::unordered_set<std::string> wanted;
  for (const AppliedPak& p : done) wanted.insert(AsciiLower(p.Name));
  for (const AppliedPak& p : prev) {
    if (wanted.contains(AsciiLower(p.Name)) || !IsPakName(p.Name)) continue;
    const std::string target = fsutil::JoinPath(addons, p.Name);
    fs::remove(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail(Wrapf(fsutil::PathError("remove", target, ec.value()), "removing {}: {}", p.Name));
    }
    fsutil::SetHashCache(target, std::nullopt, "");
  }

  st.Applied = done;
  if (!done.empty()) st.appliedNull = false;
  for (Mod& m : st.Mods) {
    m.Paks.clear();
    for (const AppliedPak& p : done) {
      if (p.ModID == m.ID) m.Paks.push_back(p.Name);
    }
  }
  st.AppliedOnce = true;
  st.PendingApply = false;
  return {};
}

Result<int> Store::RemoveOurPaks(State& st, const std::string& addons) const {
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
    const bool existed = fs::remove(target, ec);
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
