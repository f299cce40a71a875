/*
 * Turns the loader's state into JSON and back, loads and saves it as a file, and keeps the mod
 * list in order. LoadState parses the text, decodes it into a fresh State and normalizes that
 * before handing it out; Save normalizes, encodes through ToJSON and writes the file atomically.
 * The decoders stop at the first error and return it. The methods that add, remove or reorder mods
 * rely on normalize, which sorts by Order and renumbers from 1, so a mod's Order matches its place
 * in the vector. Encoder and decoder name their keys separately, so a new field has to be added to
 * both or it is lost on the next load and save.
 */
#include "mods/state.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "fsutil/fsutil.h"

namespace tov::mods {

namespace {

// The switches are written even when false; only dontAsk goes through PutOmitEmpty.
Json settingsToJSON(const Settings& s) {
  Json j;
  j["autoUpdate"] = s.AutoUpdate;
  j["startWithWindows"] = s.StartWithWindows;
  j["keepGameinfo"] = s.KeepGameinfo;
  j["showMature"] = s.ShowMature;
  j["queueAlert"] = s.QueueAlert;
  j["alertFlash"] = s.AlertFlash;
  j["alertNotify"] = s.AlertNotify;
  j["alertPhone"] = s.AlertPhone;
  PutOmitEmpty(j, "dontAsk", s.DontAsk);
  return j;
}

// Null leaves s as it is. On an error the fields decoded before it are already changed, so a
// caller that must not end up with a mix should decode into a copy.
Error settingsFromJSON(const JsonDoc& j, Settings& s) {
  if (j.is_null()) return {};
  if (!j.is_object()) return Error::New("json: cannot unmarshal settings: not an object");
  // Only the first entry names std::pair: the list's type is deduced from it and the braced ones
  // convert to it. Each such loop can therefore hold fields of one type only, which is why bools,
  // strings and integers are read in separate loops.
  for (auto [key, field] : {std::pair{"autoUpdate", &s.AutoUpdate},
                            {"startWithWindows", &s.StartWithWindows},
                            {"keepGameinfo", &s.KeepGameinfo},
                            {"showMature", &s.ShowMature},
                            {"queueAlert", &s.QueueAlert},
                            {"alertFlash", &s.AlertFlash},
                            {"alertNotify", &s.AlertNotify},
                            {"alertPhone", &s.AlertPhone}}) {
    if (auto err = ReadBool(j, key, *field)) return err;
  }
  if (auto it = j.find("dontAsk"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Error::New("json: cannot unmarshal dontAsk: not an object");
    // A dontAsk object in the JSON replaces the old answers instead of merging with them; without
    // one they stay.
    s.DontAsk.clear();
    for (const auto& [k, v] : it->items()) {
      if (!v.is_boolean()) return Error::New("json: cannot unmarshal dontAsk value: not a bool");
      s.DontAsk[k] = v.get<bool>();
    }
  }
  return {};
}

Json appliedToJSON(const AppliedPak& p) {
  Json j;
  j["name"] = p.Name;
  j["size"] = p.Size;
  j["sha256"] = p.SHA256;
  j["modId"] = p.ModID;
  return j;
}

Json appliedList(const std::vector<AppliedPak>& list) {
  Json out = Json::array();
  for (const auto& p : list) out.push_back(appliedToJSON(p));
  return out;
}

Error appliedFromJSON(const JsonDoc& j, AppliedPak& p) {
  if (!j.is_object()) return Error::New("json: cannot unmarshal applied entry: not an object");
  if (auto err = ReadString(j, "name", p.Name)) return err;
  if (auto err = ReadInt(j, "size", p.Size)) return err;
  if (auto err = ReadString(j, "sha256", p.SHA256)) return err;
  return ReadString(j, "modId", p.ModID);
}

Error swapFromJSON(const JsonDoc& j, StoreSwap& w) {
  if (!j.is_object()) return Error::New("json: cannot unmarshal swap entry: not an object");
  if (auto err = ReadString(j, "id", w.ID)) return err;
  return ReadBool(j, "hadFolder", w.HadFolder);
}

Json repoToJSON(const Repo& r) {
  Json j;
  j["id"] = r.ID;
  j["url"] = r.URL;
  j["name"] = r.Name;
  j["enabled"] = r.Enabled;
  PutOmitEmpty(j, "key", r.Key);
  PutOmitEmpty(j, "keyLast4", r.KeyLast4);
  j["addedAt"] = TimeJSON(r.AddedAt);
  return j;
}

Error repoFromJSON(const JsonDoc& j, Repo& r) {
  if (!j.is_object()) return Error::New("json: cannot unmarshal repo: not an object");
  if (auto err = ReadString(j, "id", r.ID)) return err;
  if (auto err = ReadString(j, "url", r.URL)) return err;
  if (auto err = ReadString(j, "name", r.Name)) return err;
  if (auto err = ReadBool(j, "enabled", r.Enabled)) return err;
  if (auto err = ReadString(j, "key", r.Key)) return err;
  if (auto err = ReadString(j, "keyLast4", r.KeyLast4)) return err;
  return ReadTime(j, "addedAt", r.AddedAt);
}

// Decodes a list key whose entries are records.
template <typename T, typename F>
Error readList(const JsonDoc& j, const char* key, std::vector<T>& out, bool* wasNull, F decode) {
  // A missing or null key leaves both out and *wasNull untouched. An array, even an empty one,
  // replaces the contents of out and clears the flag, so that [] and null can be told apart when
  // the state is written again. If an entry fails to decode, out holds just the entries before it.
  // Lists that need no such distinction pass nullptr for wasNull.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return Errorf("json: cannot unmarshal {} into field {}", it->type_name(), key);
  out.clear();
  for (const auto& e : *it) {
    T v;
    if (auto err = decode(e, v)) return err;
    out.push_back(std::move(v));
  }
  if (wasNull != nullptr) *wasNull = false;
  return {};
}

// Fills s key by key and may leave it half filled on an error; LoadState passes a local State and
// drops it in that case. Keys not named here are ignored, so they do not survive the next save.
Error stateFromJSON(const JsonDoc& j, State& s) {
  if (!j.is_object()) return Errorf("json: cannot unmarshal {} into state", j.type_name());
  if (auto err = ReadString(j, "gameDir", s.GameDir)) return err;
  // A null value needs no check here because settingsFromJSON accepts it.
  if (auto it = j.find("settings"); it != j.end()) {
    if (auto err = settingsFromJSON(*it, s.Settings)) return err;
  }
  if (auto err = readList(j, "mods", s.Mods, &s.modsNull, ModFromJSON)) return err;
  if (auto err = readList(j, "applied", s.Applied, &s.appliedNull, appliedFromJSON)) return err;
  if (auto err = readList(j, "planned", s.Planned, nullptr, appliedFromJSON)) return err;
  if (auto err = readList(j, "swaps", s.Swaps, nullptr, swapFromJSON)) return err;
  for (auto [key, field] : {std::pair{"appliedOnce", &s.AppliedOnce},
                            {"pendingApply", &s.PendingApply},
                            {"runKeyInit", &s.RunKeyInit},
                            {"queueAlertInit", &s.QueueAlertInit},
                            {"alertPartsInit", &s.AlertPartsInit},
                            {"tovrikDisabled", &s.TovrikDisabled},
                            {"modsOff", &s.ModsOff}}) {
    if (auto err = ReadBool(j, key, *field)) return err;
  }
  if (auto err = ReadString(j, "alertKey", s.AlertKey)) return err;
  if (auto it = j.find("window"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Error::New("json: cannot unmarshal window: not an object");
    // Decoded into a local first, so s.Window is set only once all five values have been read. The
    // repair and noModsRun records below work the same way.
    WindowRect w;
    if (auto err = ReadInt(*it, "X", w.X)) return err;
    if (auto err = ReadInt(*it, "Y", w.Y)) return err;
    if (auto err = ReadInt(*it, "W", w.W)) return err;
    if (auto err = ReadInt(*it, "H", w.H)) return err;
    if (auto err = ReadBool(*it, "Maximized", w.Maximized)) return err;
    s.Window = w;
  }
  if (auto err = ReadString(j, "notifiedLoader", s.NotifiedLoader)) return err;
  if (auto err = ReadString(j, "selfUpdatedTo", s.SelfUpdatedTo)) return err;
  if (auto err = readList(j, "repos", s.Repos, nullptr, repoFromJSON)) return err;
  if (auto err = ReadTime(j, "startSeen", s.StartSeen)) return err;
  if (auto err = ReadString(j, "corruptSeen", s.CorruptSeen)) return err;
  if (auto it = j.find("repair"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Error::New("json: cannot unmarshal repair: not an object");
    mods::Repair r;
    if (auto err = ReadTime(*it, "started", r.Started)) return err;
    if (auto err = ReadString(*it, "lastUpdated", r.LastUpdated)) return err;
    if (auto err = ReadBool(*it, "sawCheck", r.SawCheck)) return err;
    s.Repair = r;
  }
  if (auto it = j.find("noModsRun"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Error::New("json: cannot unmarshal noModsRun: not an object");
    mods::NoModsRun r;
    if (auto err = ReadTime(*it, "started", r.Started)) return err;
    if (auto err = ReadBool(*it, "sawRunning", r.SawRunning)) return err;
    s.NoModsRun = r;
  }
  return {};
}

}  // namespace

// The keys must match those ModFromJSON reads. Fields assigned directly are present for every mod,
// while those passed to PutOmitEmpty may be left out.
Json ModToJSON(const Mod& m) {
  Json j;
  j["id"] = m.ID;
  j["source"] = m.Source;
  j["name"] = m.Name;
  PutOmitEmpty(j, "version", m.Version);
  j["enabled"] = m.Enabled;
  j["order"] = m.Order;
  // Null is written only when the list is empty and the flag is still set: a mod loaded with
  // "files": [] gets [] back, and one that has files gets its array whatever the flag says.
  j["files"] = (m.Files.empty() && m.filesNull) ? Json(nullptr) : Json(m.Files);
  PutOmitEmpty(j, "config", m.Config);
  PutOmitEmpty(j, "configSet", m.ConfigSet);
  PutOmitEmpty(j, "paks", m.Paks);
  PutOmitEmpty(j, "page", m.Page);
  PutOmitEmpty(j, "image", m.Image);
  PutOmitEmpty(j, "category", m.Category);
  j["installedAt"] = TimeJSON(m.InstalledAt);
  PutOmitEmpty(j, "game", m.Game);
  PutOmitEmpty(j, "parked", m.Parked);
  PutOmitEmpty(j, "builds", m.Builds);
  PutOmitEmpty(j, "set", m.Set);
  PutOmitEmpty(j, "setNext", m.SetNext);
  PutOmitEmpty(j, "setGame", m.SetGame);
  PutOmitEmpty(j, "setCore", m.SetCore);
  PutOmitEmpty(j, "setNote", m.SetNote);
  PutOmitEmpty(j, "setFailed", m.SetFailed);
  PutOmitEmpty(j, "repo", m.Repo);
  PutOmitEmpty(j, "repoMod", m.RepoMod);
  PutOmitEmpty(j, "gbId", m.GBID);
  PutOmitEmpty(j, "gbModel", m.GBModel);
  PutOmitEmpty(j, "gbFileId", m.GBFileID);
  PutOmitEmpty(j, "gbFileName", m.GBFileName);
  PutOmitEmpty(j, "gbModified", m.GBModified);
  PutOmitEmpty(j, "gbPinned", m.GBPinned);
  return j;
}

// Like the other decoders, it can leave m partly filled when it returns an error.
Error ModFromJSON(const JsonDoc& j, Mod& m) {
  if (!j.is_object()) return Errorf("json: cannot unmarshal {} into mod", j.type_name());
  for (auto [key, field] : {std::pair{"id", &m.ID},
                            {"source", &m.Source},
                            {"name", &m.Name},
                            {"version", &m.Version},
                            {"config", &m.Config},
                            {"page", &m.Page},
                            {"image", &m.Image},
                            {"category", &m.Category},
                            {"game", &m.Game},
                            {"builds", &m.Builds},
                            {"set", &m.Set},
                            {"setNext", &m.SetNext},
                            {"setGame", &m.SetGame},
                            {"setCore", &m.SetCore},
                            {"setNote", &m.SetNote},
                            {"setFailed", &m.SetFailed},
                            {"repo", &m.Repo},
                            {"repoMod", &m.RepoMod},
                            {"gbModel", &m.GBModel},
                            {"gbFileName", &m.GBFileName}}) {
    if (auto err = ReadString(j, key, *field)) return err;
  }
  for (auto [key, field] : {std::pair{"enabled", &m.Enabled},
                            {"parked", &m.Parked},
                            {"gbPinned", &m.GBPinned}}) {
    if (auto err = ReadBool(j, key, *field)) return err;
  }
  for (auto [key, field] : {std::pair{"gbId", &m.GBID},
                            {"gbFileId", &m.GBFileID},
                            {"gbModified", &m.GBModified}}) {
    if (auto err = ReadInt(j, key, *field)) return err;
  }
  if (auto err = ReadInt(j, "order", m.Order)) return err;
  // ReadStrings alone would not tell whether the key held an array or null, so that is checked
  // first; filesNull is cleared only after an array was read, be it empty or not.
  if (auto it = j.find("files"); it != j.end() && !it->is_null()) {
    if (auto err = ReadStrings(j, "files", m.Files)) return err;
    m.filesNull = false;
  }
  if (auto err = ReadStrings(j, "paks", m.Paks)) return err;
  if (auto it = j.find("configSet"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Error::New("json: cannot unmarshal configSet: not an object");
    // The stored object replaces the map as a whole, so settings already in m do not mix with it.
    m.ConfigSet.clear();
    for (const auto& [k, v] : it->items()) {
      if (!v.is_string()) return Error::New("json: cannot unmarshal configSet value: not a string");
      m.ConfigSet[k] = v.get<std::string>();
    }
  }
  return ReadTime(j, "installedAt", m.InstalledAt);
}

Json State::ToJSON() const {
  Json j = Json::object();
  PutOmitEmpty(j, "gameDir", GameDir);
  j["settings"] = settingsToJSON(Settings);
  // An empty list is written as null or as [] depending on modsNull, which readList and AddMod
  // clear. Applied follows the same pattern with appliedNull.
  if (Mods.empty() && modsNull) {
    j["mods"] = nullptr;
  } else {
    Json list = Json::array();
    for (const auto& m : Mods) list.push_back(ModToJSON(m));
    j["mods"] = std::move(list);
  }
  if (Applied.empty() && appliedNull) {
    j["applied"] = nullptr;
  } else {
    j["applied"] = appliedList(Applied);
  }
  // Planned, Swaps and Repos have no null flag: when empty, their key is simply left out, and
  // readList takes a missing key without an error.
  if (!Planned.empty()) {
    j["planned"] = appliedList(Planned);
  }
  if (!Swaps.empty()) {
    Json list = Json::array();
    for (const auto& w : Swaps) list.push_back(Json{{"id", w.ID}, {"hadFolder", w.HadFolder}});
    j["swaps"] = std::move(list);
  }
  j["appliedOnce"] = AppliedOnce;
  j["pendingApply"] = PendingApply;
  j["runKeyInit"] = RunKeyInit;
  j["queueAlertInit"] = QueueAlertInit;
  j["alertPartsInit"] = AlertPartsInit;
  PutOmitEmpty(j, "alertKey", AlertKey);
  // Window, Repair and NoModsRun are optional: a missing key is how their absence is stored, and
  // stateFromJSON then leaves them unset.
  if (Window) {
    j["window"] = Json{{"X", Window->X}, {"Y", Window->Y}, {"W", Window->W}, {"H", Window->H},
                       {"Maximized", Window->Maximized}};
  }
  PutOmitEmpty(j, "notifiedLoader", NotifiedLoader);
  PutOmitEmpty(j, "selfUpdatedTo", SelfUpdatedTo);
  if (!Repos.empty()) {
    Json list = Json::array();
    for (const auto& r : Repos) list.push_back(repoToJSON(r));
    j["repos"] = std::move(list);
  }
  PutOmitEmpty(j, "tovrikDisabled", TovrikDisabled);
  PutOmitEmpty(j, "modsOff", ModsOff);
  j["startSeen"] = TimeJSON(StartSeen);
  PutOmitEmpty(j, "corruptSeen", CorruptSeen);
  if (Repair) {
    j["repair"] = Json{{"started", TimeJSON(Repair->Started)},
                       {"lastUpdated", Repair->LastUpdated},
                       {"sawCheck", Repair->SawCheck}};
  }
  if (NoModsRun) {
    j["noModsRun"] =
        Json{{"started", TimeJSON(NoModsRun->Started)}, {"sawRunning", NoModsRun->SawRunning}};
  }
  return j;
}

LoadResult LoadState(const std::string& path) {
  LoadResult r;
  std::error_code ec;
  // A file that does not exist is no error: the caller gets a default state. If the existence
  // check itself fails, ec is set and the code goes on to ReadFile, whose error is then reported.
  if (!std::filesystem::exists(path, ec) && !ec) return r;
  auto data = fsutil::ReadFile(path);
  if (!data) {
    r.err = data.error();
    return r;
  }
  auto j = ParseJSON(*data);
  Error decodeErr;
  // Decoding goes into this local, so after a parse or decode error r.state keeps its defaults and
  // never holds half a file.
  State loaded;
  if (!j) {
    decodeErr = j.error();
  } else {
    decodeErr = stateFromJSON(*j, loaded);
  }
  if (decodeErr) {
    r.err = Wrapf(decodeErr, "state.json is corrupt: {}");
    return r;
  }
  // The file's order numbers may have gaps or repeats; from here on they run from 1 without
  // either.
  loaded.normalize();
  r.state = std::move(loaded);
  return r;
}

// Changes the object as well as the file: normalize may move mods within the vector, so a pointer
// from FindMod can refer to a different mod afterwards.
Error State::Save(const std::string& path) {
  normalize();
  const std::string text = DumpJSON(ToJSON(), 2);
  std::error_code ec;
  const auto dir = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent path and needs no folder. A folder that already exists is
  // not an error for create_directories.
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return fsutil::PathError("mkdir", dir.string(), ec.value());
  }
  // The state names the user's game folder and repository keys: private.
  return fsutil::WriteFileAtomic(path, text, fsutil::Access::kPrivate);
}

// The sort is stable, so mods with equal numbers keep their present sequence: orders 5, 2, 5 for
// a, b, c become b 1, a 2, c 3.
void State::normalize() {
  std::stable_sort(Mods.begin(), Mods.end(),
                   [](const Mod& a, const Mod& b) { return a.Order < b.Order; });
  for (size_t i = 0; i < Mods.size(); i++) Mods[i].Order = static_cast<int>(i + 1);
}

// A mod whose ID is already listed is replaced in place and keeps its position and its enabled
// state, whatever m says about them; the numbering is unchanged, so no normalize is needed. A new
// one goes to the end with its own Enabled value. Adding can reallocate Mods, which invalidates
// pointers from FindMod.
void State::AddMod(Mod m) {
  for (auto& existing : Mods) {
    if (existing.ID == m.ID) {
      m.Order = existing.Order;
      m.Enabled = existing.Enabled;
      existing = std::move(m);
      return;
    }
  }
  m.Order = static_cast<int>(Mods.size() + 1);
  Mods.push_back(std::move(m));
  // From now on an empty list means the mods were removed, so it is written as [] and not as null.
  modsNull = false;
  normalize();
}

// Closes the gap it leaves: removing the second of three turns orders 1, 3 into 1, 2. An unknown
// id removes nothing.
void State::RemoveMod(const std::string& id) {
  std::erase_if(Mods, [&](const Mod& m) { return m.ID == id; });
  normalize();
}

// Listed mods take the places given; the others follow in their old sequence, since shift lifts
// them above every listed position. With a, b, c at 1, 2, 3 and ids {c, a}, c gets 1, a gets 2 and
// b gets 2 + 3 = 5, which normalize turns into 3. Ids without a mod are ignored, and for an id
// given twice the later position counts.
void State::SetOrder(const std::vector<std::string>& ids) {
  std::unordered_map<std::string, int> pos;
  for (size_t i = 0; i < ids.size(); i++) pos[ids[i]] = static_cast<int>(i + 1);
  const int shift = static_cast<int>(ids.size()) + 1;
  for (auto& m : Mods) {
    auto it = pos.find(m.ID);
    m.Order = it != pos.end() ? it->second : m.Order + shift;
  }
  normalize();
}

// Returns a pointer into Mods, or null when no mod has the id. It must not be kept across a call
// that adds, removes, sorts or saves.
Mod* State::FindMod(const std::string& id) {
  for (auto& m : Mods) {
    if (m.ID == id) return &m;
  }
  return nullptr;
}

const Mod* State::FindMod(const std::string& id) const {
  // Casting const away is fine here because the other overload only searches and the result is
  // const again.
  return const_cast<State*>(this)->FindMod(id);
}

// These two open the file-local converters to other code; what is said there about null and partly
// filled settings holds here too.
Json SettingsToJSON(const Settings& s) { return settingsToJSON(s); }
Error SettingsFromJSON(const JsonDoc& j, Settings& s) { return settingsFromJSON(j, s); }

}  // namespace tov::mods
