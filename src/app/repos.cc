// The user's repositories: previewing and adding one by address (with an
// optional key, sealed before it is stored), removing, switching on and off,
// keys set and removed, and fetching their documents. The built-in catalog
// counts as the reserved repository "tovrik": it can only be switched off.
//
// Fetches run without any lock: a fetch copies the record and its sealed key
// under the state lock, lets go, opens the key and fetches, and takes the
// lock again only to store the result. A key is never logged, never put in
// the status view or an answer (only its last four characters), and goes
// only to the repository's own origin (fetch::Auth drops it elsewhere).
#include <algorithm>

#include "app/app.h"
#include "app/catalog_views.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/task_group.h"
#include "catalog/catalog.h"

namespace tov::app {

namespace {

constexpr const char* kBuiltinID = "tovrik";

mods::Repo* findRepo(mods::State& st, const std::string& id) {
  for (auto& r : st.Repos) {
    if (r.ID == id) return &r;
  }
  return nullptr;
}

// The last four characters of a key, or the whole key when shorter.
std::string lastFour(const std::string& key) { return key.size() <= 4 ? key : key.substr(key.size() - 4); }

// A key goes into a request header as typed: control characters (line
// breaks above all) could add headers of their own, so they are refused.
Error checkKey(std::string_view key) {
  for (unsigned char c : key) {
    if (c < 0x20 || c == 0x7f) return Error::New("a key can't contain line breaks or control characters");
  }
  return Error();
}

}  // namespace

void App::startRepos(const mods::State& st) {
  repos_.Reset(st.Repos);
  remote_.SetRepos([this](const std::string& repoID, const std::string& modID) { return repoMod(repoID, modID); },
                   [this](const Ctx& ctx) { return RefreshRepos(ctx); });
  // A repository link installs from a fresh fetch of its document, and the
  // page's pictures may come from the documents fetched.
  SetRepoRefresher([this](const Ctx& ctx, const std::string& id) { return refreshRepo(ctx, id); });
  SetRepoImages([this](const std::string& address) { return repos_.NamesPicture(address); });
}

Result<std::string> App::repoKey(const std::string& id, const std::string& sealed, Error* lost) {
  auto key = sealer_.Open(sealed);
  if (key) {
    repos_.KeyProblem(id, "");
    return key;
  }
  if (repos_.KeyProblem(id, key.error().text())) Logf("repository {}: can't read its key: {}", id, key.error());
  if (key.error().Is(secrets::ErrCannotOpen)) {
    if (lost) *lost = key.error();
    return std::string();
  }
  return Fail(key.error());
}

// Runs with the state lock held: it copies, and opens nothing.
RepoOffer App::repoMod(const std::string& repoID, const std::string& modID) {
  RepoOffer o;
  const auto rec = repos_.Record(repoID);
  if (!rec) return o;
  o.repoFound = true;
  o.repoName = rec->Name;
  if (auto u = fetch::ParseURL(rec->URL)) o.origin = *u;
  o.sealedKey = rec->Key;
  if (auto s = repos_.State(repoID); s && s->cat) {
    if (const catalog::Mod* m = s->cat->FindMod(modID)) o.offer = *m;
  }
  return o;
}

Result<App::RepoPreview> App::PreviewRepo(const Ctx& ctx, const std::string& address, const std::string& key) {
  auto u = catalog::CheckURL(address);
  if (!u) return Fail(u.error());
  const std::string k(TrimSpace(key));
  if (Error err = checkKey(k)) return Fail(err);
  catalog::RepoFetch f = catalog::FetchRepo(ctx, config_.fetchConfig, *u, k);
  if (f.err) {
    if (f.status == "key") {
      return Fail(Error::New(k.empty() ? "this repository needs a key" : "key not accepted"));
    }
    return Fail(f.err);
  }
  RepoPreview p;
  p.repo.ID = catalog::RepoID(*u);
  p.repo.URL = u->String();
  p.repo.Name = f.cat.Name;
  p.repo.Enabled = true;
  p.cat = std::move(f.cat);
  return p;
}

Result<mods::Repo> App::AddRepo(const Ctx& ctx, const std::string& address, const std::string& key) {
  // The built-in catalog is refused before anything is fetched: its
  // document is no repository document, so a preview would only report it
  // as invalid.
  if (auto u = catalog::CheckURL(address)) {
    auto builtin = fetch::ParseURL(config_.sites.catalogURL);
    if (builtin) builtin->Fragment.clear();
    if (builtin && u->String() == builtin->String()) return Fail(Error::New("Tovrik's repository is built in"));
  }
  auto p = PreviewRepo(ctx, address, key);
  if (!p) return Fail(p.error());
  mods::Repo r = p->repo;
  const std::string k(TrimSpace(key));
  if (!k.empty()) {
    auto sealed = sealer_.Seal(k);
    if (!sealed) return Fail(Wrapf(sealed.error(), "couldn't store the key: {}"));
    r.Key = *sealed;
    r.KeyLast4 = lastFour(k);
  }
  r.AddedAt = now();
  auto st = library_.Lock();
  if (findRepo(*st, r.ID)) {
    const std::string name = findRepo(*st, r.ID)->Name;
    return Fail(Errorf("{} is already added", name));
  }
  st->Repos.push_back(r);
  repos_.Remember(r);
  repos_.SetState(r.ID, RepoState{std::make_shared<const catalog::Catalog>(std::move(p->cat)), "ok", "", now()});
  Logf("added repository {} ({})", r.Name, r.URL);
  if (Error err = st.Save()) return Fail(err);
  return r;
}

Error App::RemoveRepo(const std::string& id) {
  if (id == kBuiltinID) return Error::New("Tovrik's repository can't be removed; you can turn it off");
  auto st = library_.Lock();
  auto it = std::find_if(st->Repos.begin(), st->Repos.end(), [&](const mods::Repo& r) { return r.ID == id; });
  if (it == st->Repos.end()) return Error::New("no such repository");
  st->Repos.erase(it);
  repos_.Forget(id);
  Logf("removed repository {}", id);
  return st.Save();
}

Error App::SetRepoEnabled(const Ctx& ctx, const std::string& id, bool on) {
  {
    auto st = library_.Lock();
    if (id == kBuiltinID) {
      st->TovrikDisabled = !on;
      return st.Save();
    }
    mods::Repo* r = findRepo(*st, id);
    if (!r) return Error::New("no such repository");
    r->Enabled = on;
    repos_.Remember(*r);
    if (Error err = st.Save()) return err;
  }
  if (on) refreshRepo(ctx, id);
  return Error();
}

Error App::SetRepoKey(const Ctx& ctx, const std::string& id, const std::string& key) {
  const std::string k(TrimSpace(key));
  if (Error err = checkKey(k)) return err;
  std::string sealed;
  if (!k.empty()) {
    auto s = sealer_.Seal(k);
    if (!s) return Wrapf(s.error(), "couldn't store the key: {}");
    sealed = *s;
  }
  {
    auto st = library_.Lock();
    mods::Repo* r = findRepo(*st, id);
    if (!r) return Error::New("no such repository");
    r->Key = sealed;
    r->KeyLast4 = k.empty() ? "" : lastFour(k);
    repos_.Remember(*r);
    if (Error err = st.Save()) return err;
  }
  refreshRepo(ctx, id);
  return Error();
}

bool App::RepoAdded(const std::string& id) { return repos_.Record(id).has_value(); }

Error App::refreshRepo(const Ctx& ctx, const std::string& id) {
  mods::Repo rec;
  {
    auto st = library_.Lock();
    const mods::Repo* r = findRepo(*st, id);
    if (!r) return Error::New("no such repository");
    rec = *r;
  }
  // Opened outside the state lock: the keyring may answer over the bus.
  Error keyErr;
  const auto opened = repoKey(id, rec.Key, &keyErr);
  if (!opened) {
    // The keyring is out of reach this time: a fetch without the key would
    // only be refused. The key stays stored, the last document stays shown,
    // and the next refresh tries again.
    const std::optional<RepoState> prev = repos_.State(id);
    RepoState next{prev ? prev->cat : nullptr, "unreachable", opened.error().text(), now()};
    if (repos_.Record(id)) repos_.SetState(id, std::move(next));
    return opened.error();
  }
  const std::string& key = *opened;
  auto u = fetch::ParseURL(rec.URL);
  catalog::RepoFetch f;
  if (!u) {
    f.status = "invalid";
    f.err = Wrapf(u.error(), "its address: {}");
  } else {
    f = catalog::FetchRepo(ctx, config_.fetchConfig, *u, key);
  }

  const std::optional<RepoState> prev = repos_.State(id);
  RepoState next{nullptr, f.status, f.err ? f.err.text() : "", now()};
  auto st = library_.Lock();
  mods::Repo* r = findRepo(*st, id);
  if (!r) return f.err;  // removed meanwhile: nothing to record
  if (f.err) {
    if (f.status == "unreachable" && prev && prev->cat) next.cat = prev->cat;
    Logf("repository {}: {}", id, f.err);
  } else {
    next.cat = std::make_shared<const catalog::Catalog>(std::move(f.cat));
    bool changed = false;
    if (next.cat->Name != r->Name) {
      r->Name = next.cat->Name;
      repos_.Remember(*r);
      changed = true;
    }
    for (auto& m : st->Mods) {
      if (m.Source != "repo" || m.Repo != id) continue;
      const catalog::Mod* offer = next.cat->FindMod(m.RepoMod);
      if (offer && !offer->Image.empty() && offer->Image != m.Image) {
        m.Image = offer->Image;
        changed = true;
      }
    }
    if (changed) st.SaveOrLog();
  }
  // A stored key that cannot be opened is what the row must say, whatever
  // the server answered without it: the user enters the key again.
  if (keyErr) {
    next.status = "key";
    next.err = keyErr.text();
  }
  repos_.SetState(id, std::move(next));
  return keyErr ? keyErr : f.err;
}

std::vector<std::string> App::RefreshRepos(const Ctx& ctx) {
  std::vector<std::pair<std::string, std::string>> enabled;  // id, name
  {
    auto st = library_.Lock();
    for (const auto& r : st->Repos) {
      if (r.Enabled) enabled.emplace_back(r.ID, r.Name);
    }
  }
  std::vector<Error> errs(enabled.size());
  {
    TaskGroup group;
    for (size_t i = 0; i < enabled.size(); i++) {
      auto one = [this, &ctx, &enabled, &errs, i] { errs[i] = refreshRepo(ctx, enabled[i].first); };
      if (group.Go(one)) one();  // no thread to be had: fetch it here
    }
  }
  std::vector<std::string> failures;
  for (size_t i = 0; i < enabled.size(); i++) {
    if (errs[i]) failures.push_back(enabled[i].second + ": " + errs[i].text());
  }
  return failures;
}

void App::statusRepos(Json& list, const mods::State& state, const std::string& clientVersion) {
  const InstalledByID installed = installedByID(state.Mods);
  for (const auto& r : state.Repos) {
    const std::optional<RepoState> s = repos_.State(r.ID);
    const catalog::Catalog* cat = s ? s->cat.get() : nullptr;
    Json mods = catalogViews(cat, r.ID + "/", false, installed, clientVersion);
    Json v = Json::object();
    v["id"] = r.ID;
    v["name"] = r.Name;
    v["url"] = r.URL;
    v["builtin"] = false;
    v["enabled"] = r.Enabled;
    v["status"] = s ? s->status : "";
    if (s) PutOmitEmpty(v, "error", s->err);
    v["fetched"] = TimeJSON(s ? s->fetched : Time());
    v["modCount"] = mods.size();
    v["hasKey"] = !r.Key.empty();
    PutOmitEmpty(v, "keyLast4", r.KeyLast4);
    if (cat) {
      PutOmitEmpty(v, "description", cat->Description);
      PutOmitEmpty(v, "homepage", cat->Homepage);
      PutOmitEmpty(v, "icon", cat->Icon);
    }
    v["mods"] = std::move(mods);
    list.push_back(std::move(v));
  }
}

}  // namespace tov::app
