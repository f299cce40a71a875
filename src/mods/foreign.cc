/*
 * Finds the paks in the addons folder that the state's records don't account for, describes them,
 * and settles each in one of two ways. Keeping one moves the file into a store folder of its own
 * and adds it to the state as a local mod; restoring one writes the applied mod's file, or the
 * placeholder, back over it. Both work from the applied records in the State passed in, and hash
 * cache entries are updated along with the files so that later steps needn't read them again. The
 * last two functions judge and clear a .dmm.json in the same folder.
 */
#include "mods/foreign.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "mods/paks.h"
#include "mods/placeholder.h"

namespace tov::mods {

namespace fs = std::filesystem;

namespace {

const AppliedPak* findApplied(const State& st, const std::string& name) {
  for (const AppliedPak& p : st.Applied) {
    // The recorded name becomes part of a path that gets written, so a record whose name is not a
    // pak name is never returned.
    if (EqualFold(p.Name, name) && IsPakName(p.Name)) return &p;
  }
  return nullptr;
}

}  // namespace

Json Replaced::ToJSON() const {
  Json j;
  j["id"] = ID;
  j["name"] = Name;
  PutOmitEmpty(j, "version", Version);
  return j;
}

Json UnknownPak::ToJSON() const {
  Json j;
  j["name"] = Name;
  j["size"] = Size;
  j["modified"] = TimeJSON(Modified);
  if (Replaces) j["replaces"] = Replaces->ToJSON();
  if (Contents) j["contents"] = Contents->ToJSON();
  return j;
}

// While a plan is pending, a pak counts as unknown only if neither the applied nor the planned
// list accounts for it: {a, b} against {b, c} leaves {b}. The intersection relies on both lists
// being sorted the same way.
Result<std::vector<std::string>> UnknownPaksNow(const std::string& addons, const State& st) {
  auto unknown = UnknownPaks(addons, st.Applied);
  if (!unknown || st.Planned.empty() || unknown->empty()) return unknown;
  auto notPlanned = UnknownPaks(addons, st.Planned);
  if (!notPlanned) return notPlanned;
  std::vector<std::string> out;
  std::set_intersection(unknown->begin(), unknown->end(), notPlanned->begin(), notPlanned->end(),
                        std::back_inserter(out));
  return out;
}

Result<std::vector<UnknownPak>> DescribeUnknown(const std::string& addons, const State& st) {
  auto names = UnknownPaksNow(addons, st);
  if (!names) return Fail(names.error());
  std::vector<UnknownPak> out;
  for (const std::string& name : *names) {
    const std::string path = fsutil::JoinPath(addons, name);
    auto info = fsutil::Stat(path);
    // A file that vanished since the listing is skipped, not reported as an error.
    if (!info) continue;
    UnknownPak u;
    u.Name = name;
    u.Size = info->size;
    u.Modified = Time::FromUnixNano(info->mtimeNs);
    // An unknown file can sit under a name the loader has applied; Replaces then tells whose file
    // it displaced, and stays unset if that mod is gone from the state.
    for (const AppliedPak& p : st.Applied) {
      if (AsciiLower(p.Name) != AsciiLower(name)) continue;
      if (const Mod* m = st.FindMod(p.ModID)) u.Replaces = Replaced{m->ID, m->Name, m->Version};
      break;
    }
    if (auto s = SummarizeVPK(path)) u.Contents = *s;
    out.push_back(std::move(u));
  }
  return out;
}

// On an error, the mods imported before it are returned with it: their files have already moved
// and st already lists them.
ImportResult Store::ImportPaks(State& st, const std::string& addons, std::vector<std::string> names) const {
  std::sort(names.begin(), names.end());
  std::vector<Mod> added;
  for (const std::string& name : names) {
    if (!IsPakName(name)) continue;
    std::string stem = AsciiLower(name);
    // Cutting the suffix relies on the IsPakName check above; "pak01_dir.vpk" gives the ID base
    // "imported-pak01".
    stem.resize(stem.size() - std::string_view("_dir.vpk").size());
    Mod m;
    m.ID = NewLocalID("imported-" + stem);
    const std::string dir = ModDir(m.ID);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return {added, fsutil::PathError("mkdir", dir, ec.value())};
    const std::string from = fsutil::JoinPath(addons, name), to = fsutil::JoinPath(dir, name);
    std::optional<std::string> known;
    // Looked up before the move, while the file can still be found under its old path.
    if (auto info = fsutil::Stat(from)) known = fsutil::LookupHash(from, *info);
    if (Error err = fsutil::MoveFile(from, to)) {
      fs::remove_all(dir, ec);
      return {added, Wrapf(err, "importing {}: {}", name)};
    }
    fsutil::SetHashCache(from, std::nullopt, "");
    (void)fsutil::MakeReadOnly(to);
    // Hashed once here, as an unpacked file is, so that placing it reads
    // nothing; a hash known before the move holds for the same bytes.
    if (auto info = fsutil::Stat(to)) {
      if (known) {
        fsutil::SetHashCache(to, *info, *known);
      } else {
        (void)fsutil::CachedSHA256(to, *info);
      }
    }
    m.Source = "local";
    m.Name = "Imported " + name;
    m.Enabled = true;
    m.Files = {name};
    m.filesNull = false;
    m.InstalledAt = Time::Now();
    st.AddMod(m);
    st.modsNull = false;
    if (const Mod* filed = st.FindMod(m.ID)) added.push_back(*filed);
  }
  (void)fsutil::SaveHashCache();
  return {added, Error()};
}

Result<Mod> Store::KeepPak(State& st, const std::string& addons, const std::string& name) const {
  auto unknown = DescribeUnknown(addons, st);
  if (!unknown) return Fail(unknown.error());
  auto it = std::find_if(unknown->begin(), unknown->end(),
                         [&](const UnknownPak& u) { return EqualFold(u.Name, name); });
  if (it == unknown->end()) return Fail(Errorf("{} isn't a file the loader didn't install", name));
  // Replaces was worked out before this call, as the import takes the file out of the addons
  // folder.
  auto [added, err] = ImportPaks(st, addons, {it->Name});
  if (err) return Fail(err);
  // ImportPaks passes over names that aren't pak names without an error, so the list can come back
  // empty.
  if (added.size() != 1) return Fail(Errorf("couldn't take over {}", name));
  const std::string newID = added[0].ID;
  if (it->Replaces) {
    if (Mod* old = st.FindMod(it->Replaces->ID)) {
      old->Enabled = false;
      const std::string oldID = old->ID;
      st.FindMod(newID)->Name = old->Name + " (your copy)";
      // Puts the copy directly before the mod it replaces: A, old, B, new becomes A, new, old, B.
      std::vector<std::string> ids;
      for (const Mod& m : st.Mods) {
        if (m.ID == newID) continue;
        if (m.ID == oldID) ids.push_back(newID);
        ids.push_back(m.ID);
      }
      st.SetOrder(ids);
    }
  }
  return *st.FindMod(newID);
}

// False means there is nothing to restore from: no applied record, a mod that is missing or
// disabled, or no store file with the recorded hash. A failed write is an error instead.
Result<bool> Store::RestorePak(State& st, const std::string& addons, const std::string& name) const {
  const AppliedPak* rec = findApplied(st, name);
  if (rec == nullptr) return false;
  const Mod* m = st.FindMod(rec->ModID);
  if (m == nullptr || !m->Enabled) return false;
  const std::string target = fsutil::JoinPath(addons, rec->Name);
  Error err;
  // The placeholder's bytes are generated, so no store file is looked for.
  if (m->Parked && rec->SHA256 == PlaceholderHash()) {
    fsutil::SetHashCache(target, std::nullopt, "");
    err = fsutil::WriteFileAtomic(target, PlaceholderVPK());
    if (!err) (void)fsutil::MakeReadOnly(target);
  } else {
    bool found = false;
    // The record doesn't say which of the mod's files was placed under this name, so the hash
    // picks it.
    for (const std::string& f : m->Files) {
      const std::string src = fsutil::JoinPath(ModDir(m->ID), f);
      auto info = fsutil::Stat(src);
      if (!info) continue;
      // A store file written in place since it was hashed keeps its old
      // entry, so that the next apply refuses it too.
      auto hash = fsutil::CheckedSHA256(src, *info);
      if (!hash || *hash != rec->SHA256) continue;
      fsutil::SetHashCache(target, std::nullopt, "");
      if (auto placed = fsutil::PlaceFileAtomic(src, target); !placed) err = placed.error();
      // Set even when placing failed, so that the error is returned and not a plain false.
      found = true;
      break;
    }
    if (!found) return false;
  }
  if (err) return Fail(err);
  if (auto info = fsutil::Stat(target)) fsutil::SetHashCache(target, *info, rec->SHA256);
  return true;
}

DMMInfo DMMState(const std::string& addons) {
  auto text = fsutil::ReadFile(fsutil::JoinPath(addons, ".dmm.json"));
  if (!text) return {};
  auto j = ParseJSON(*text);
  // Text that isn't a JSON object gets the same answer as a file that lists mods; only a missing,
  // null or {} "mods" counts as empty, and an empty array does not.
  if (!j || !j->is_object()) return {true, false};
  auto mods = j->find("mods");
  if (mods == j->end() || mods->is_null() || (mods->is_object() && mods->empty())) {
    return {false, true};
  }
  return {true, false};
}

Error RemoveDMMLeftover(const std::string& addons) {
  if (!DMMState(addons).leftover) return {};
  const std::string path = fsutil::JoinPath(addons, ".dmm.json");
  std::error_code ec;
  fs::remove(path, ec);
  // A file that is already gone counts as removed.
  if (ec && ec != std::errc::no_such_file_or_directory) return fsutil::PathError("remove", path, ec.value());
  return {};
}

}  // namespace tov::mods
