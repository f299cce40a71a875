// Installing from the built-in catalog, repositories and GameBanana: find
// the offer, download its file into a stable download path (so a stopped
// download resumes), build the installed record for the source and hand both
// to installFiles. The built-in catalog's refreshes start here too.
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "base/on_exit.h"
#include "base/log.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "fetch/fetch.h"
#include "gamebanana/gamebanana.h"
#include "steam/steam.h"

namespace tov::app {

namespace {

// Shared limit for both refresh paths: a link reuses a catalog younger than this, and the page's
// refresh hands the same limit to TakeDue.
constexpr auto kStaleAfter = std::chrono::minutes(5);

}  // namespace

// Returns an empty string when no game folder is set. installCatalogLocked reads that as "version
// unknown" and then doesn't park a mod.
std::string App::gameClientVersion() {
  const std::string dir = GameDir();
  if (dir.empty()) return "";
  return steam::ReadGameInfo(dir).ClientVersion;
}

// The fetch runs before the state lock is taken, and its result or failure goes to remote_ first.
// The state lock must be free on entry, because it is taken here and can't be taken twice by one
// thread.
Error App::RefreshCatalog(const Ctx& ctx) {
  auto cat = catalog::Fetch(ctx, config_.fetchConfig, config_.sites.catalogURL);
  if (!cat) {
    remote_.CatalogFailed(cat.error());
    return cat.error();
  }
  const auto loaded = remote_.CatalogFetched(std::move(*cat), now());
  // Installed catalog mods take the offer's current picture.
  auto st = library_.Lock();
  // The state file is written only if a picture really changed, so an ordinary refresh costs no
  // save.
  bool changed = false;
  for (auto& m : st->Mods) {
    if (m.Source != "catalog") continue;
    const catalog::Mod* offer = loaded->FindMod(m.ID);
    // An offer without a picture leaves the stored one in place.
    if (offer && !offer->Image.empty() && offer->Image != m.Image) {
      m.Image = offer->Image;
      changed = true;
    }
  }
  if (changed) st.SaveOrLog();
  return Error();
}

Error App::refreshCatalogForLink(const Ctx& ctx) {
  // Links that come together wait for one fetch and then read its catalog.
  std::lock_guard lock(linkCatalogMu_);
  // The age is read after the lock is won. Read before it, each waiting link would still see the
  // old catalog and fetch again. With a fetch at 12:00, a link at 12:04 returns here and one at
  // 12:05 fetches, since the age must be below the limit.
  const RemoteSources::CatalogView view = remote_.Catalog();
  if (view.catalog && now().Sub(view.at) < kStaleAfter) return Error();
  return RefreshCatalog(ctx);
}

void App::refreshCatalogIfStale() {
  const RemoteSources::Due due = remote_.TakeDue(now(), kStaleAfter);
  if (due.catalog) {
    // Must run once for each catalog turn that TakeDue hands out, whether the refresh succeeds,
    // fails or never starts. The task captures it by value because it can outlive this call.
    auto finished = [this](const Error& err) {
      if (err) Logf("catalog: {}", err);
      remote_.CatalogRefreshDone();
    };
    // The scheduler's context ends the download when the loader quits.
    if (!tasks_.Go([finished, this](const Ctx& ctx) { finished(RefreshCatalog(ctx)); })) {
      // Quitting, or no thread: no refresh to wait for; a later show tries again.
      finished(Error());
    }
  }
  // The repository refresher is a hook that may be unset, so it is tested before a task is started
  // for it.
  if (due.repos && remote_.Refresh()) {
    if (!tasks_.Go([this](const Ctx& ctx) { remote_.Refresh()(ctx); })) {
      Logf("repositories: no refresh started");
    }
  }
}

// Marks a download as an update by setting update=1 in its query, but only for addresses on the
// catalog's own host and port whose path begins with /dl/. There, /dl/a.vpk?x=2 keeps x=2 and
// gains update=1, and an update value already present is replaced. Any other address, or one that
// can't be parsed, comes back unchanged.
std::string App::updateURL(const std::string& address) {
  auto u = fetch::ParseURL(address);
  if (!u) return address;
  auto site = fetch::ParseURL(catalog::siteBase(config_.sites.catalogURL));
  if (!site || u->HostPort() != site->HostPort() || !u->Path.starts_with("/dl/")) return address;
  auto q = fetch::ParseQuery(u->RawQuery);
  q["update"] = {"1"};
  u->RawQuery = fetch::EncodeQuery(q);
  u->ForceQuery = false;
  return u->String();
}

// --- Built-in catalog ------------------------------------------------------------

Error App::installCatalogLocked(const Ctx& ctx, const std::string& id) {
  // Holding the shared pointer keeps this catalog alive while found points into it, even if a
  // refresh replaces the current one meanwhile.
  const std::shared_ptr<const catalog::Catalog> cat = remote_.Catalog().catalog;
  // Copied out so that the state lock isn't held across the download.
  std::optional<mods::Mod> installed;
  {
    auto st = library_.Lock();
    if (const mods::Mod* m = st->FindMod(id)) installed = *m;
  }
  const catalog::Mod* found = cat ? cat->FindMod(id) : nullptr;
  if (!found) return Errorf("{} is not in the catalog (check for updates first)", id);
  const catalog::Mod offer = *found;
  // The path is derived from the checksum, so a partial download is continued only for the same
  // file. A new build has another checksum and starts at its own path.
  auto path = downloadPath(offer.SHA256);
  if (!path) return path.error();
  // Runs on each return below, after success as well as failure; by then installFiles has finished
  // reading the file.
  OnExit drop{[&] { dropDownload(ctx, *path); }};
  const std::string url = installed ? updateURL(offer.URL) : offer.URL;
  activity_.Record().name(offer.Name);
  fetch::Job job{url, *path, fetch::Checksum{"sha256", offer.SHA256, offer.Size}, std::nullopt, true};
  if (Error err = job.Run(ctx, config_.fetchConfig)) return err;

  mods::Mod m;
  m.ID = id;
  m.Source = "catalog";
  m.Name = offer.Name;
  m.Version = offer.Version;
  m.Page = offer.Page;
  m.Image = offer.Image;
  m.Game = offer.Game;
  m.Builds = offer.Builds;
  // The new record starts empty, so the theme set has to be carried over for an update to keep it.
  // InstallCatalogMod clears it again afterwards, while installFromLink leaves it.
  if (id == "wisket" && installed) {
    m.Set = installed->Set;
    m.SetNext = installed->SetNext;
  }
  const std::string client = gameClientVersion();
  // Parks a mod only when both versions are known and differ and the offer lists builds. An offer
  // for game 101 on client 100 is parked; with no game folder the client is empty and the mod is
  // installed unparked.
  m.Parked = !offer.Builds.empty() && !offer.Game.empty() && !client.empty() && offer.Game != client;
  if (Error err = installFiles(ctx, m, *path, id + ".vpk")) return err;
  if (m.Parked) {
    Logf("{} {} is built for game {}: waiting for a build for this game", offer.Name, offer.Version,
         offer.Game);
    TriggerCheck();
  }
  return Error();
}

// The whole install and the apply after it run as one operation, which lasts until release runs.
// Errors pass through stopped with the install's own context, not the caller's.
Error App::InstallCatalogMod(const Ctx& ctx, const std::string& id) {
  Install in = beginInstall(ctx, "Installing " + id);
  OnExit release{in.release};
  if (Error err = installCatalogLocked(in.ctx, id)) return stopped(in.ctx, err);
  {
    auto st = library_.Lock();
    mods::Mod* m = st->FindMod(id);
    // Asking for the mod itself means the plain mod, so a set carried over by the install is
    // dropped together with its note and failure. Without a set there is nothing to save here;
    // changedLocked saves in any case.
    if (m && (!m->Set.empty() || !m->SetNext.empty())) {
      m->Set.clear();
      m->SetNext.clear();
      m->SetNote.clear();
      m->SetFailed.clear();
      st.SaveOrLog();
    }
  }
  return changedLocked();
}

// --- Repositories -------------------------------------------------------------------

Error App::installRepoLocked(const Ctx& ctx, const std::string& repoID, const std::string& modID) {
  RepoOffer found;
  // The lookup runs under the state lock and so must not take that lock itself. What it finds is
  // copied out, leaving the download to run without the lock.
  if (const RepoLookup& lookup = remote_.Lookup()) {
    auto st = library_.Lock();
    found = lookup(repoID, modID);
  }
  if (!found.repoFound) return Errorf("repository {} isn't added", repoID);
  if (!found.offer) return Errorf("{} isn't in {}", modID, found.repoName);
  const catalog::Mod offer = *found.offer;
  // Opened only now, outside the state lock, since this request sends it.
  auto key = repoKey(repoID, found.sealedKey, nullptr);
  if (!key) return Wrapf(key.error(), "{}: {}", found.repoName);
  // The address comes from the repository's list, so it is checked before a request carries the
  // key anywhere.
  if (auto u = catalog::CheckURL(offer.URL); !u) {
    return Errorf("{}: download address {}", offer.Name, u.error());
  }
  auto path = downloadPath(offer.SHA256);
  if (!path) return path.error();
  OnExit drop{[&] { dropDownload(ctx, *path); }};
  activity_.Record().name(offer.Name);
  // The key is paired with the repository's origin, not with the address the offer names.
  fetch::Job job{offer.URL, *path, fetch::Checksum{"sha256", offer.SHA256, offer.Size},
                 fetch::Auth{found.origin, *key}, true};
  if (Error err = job.Run(ctx, config_.fetchConfig)) {
    // HTTP answers 401 or 403 when credentials are missing or refused, so the user is told about
    // the key. The original error stays wrapped inside.
    if (auto code = fetch::StatusCode(err); code == 401 || code == 403) {
      return Error::Wrap(fmt::format("{}: key not accepted for this download", offer.Name), err);
    }
    return err;
  }
  mods::Mod m;
  // Mod "hud" of repository "r1" becomes "r1/hud", which keeps mods of the same name in two
  // repositories apart. InstallRepoMod and installRepoLink build the same form to find the record,
  // so all three must change together.
  m.ID = repoID + "/" + modID;
  m.Source = "repo";
  m.Name = offer.Name;
  m.Version = offer.Version;
  m.Page = offer.Page;
  m.Image = offer.Image;
  m.Repo = repoID;
  m.RepoMod = modID;
  return installFiles(ctx, m, *path, modID + ".vpk");
}

Error App::InstallRepoMod(const Ctx& ctx, const std::string& repoID, const std::string& modID) {
  Install in = beginInstall(ctx, "Installing " + modID);
  OnExit release{in.release};
  if (Error err = installRepoLocked(in.ctx, repoID, modID)) return stopped(in.ctx, err);
  {
    auto st = library_.Lock();
    // installFiles switches on only mods that are new to the list. An install the user asked for
    // also turns on one they had disabled.
    if (mods::Mod* m = st->FindMod(repoID + "/" + modID)) {
      m->Enabled = true;
      st.SaveOrLog();
    }
  }
  return changedLocked();
}

// --- GameBanana ------------------------------------------------------------------------

Result<gamebanana::Mod> App::gbFetch(const Ctx& ctx, const std::string& model, int64_t id) {
  auto item = gb_.FetchMod(ctx, model, id);
  if (!item) return Fail(item.error());
  // Remembered before the state lock is taken, and also for items that aren't installed.
  remote_.RememberGB(gamebanana::Key(model, id), *item);
  auto st = library_.Lock();
  if (mods::Mod* m = st->FindMod(gamebanana::ModID(model, id))) {
    bool changed = false;
    // Fills gaps only: a picture or category the installed record already has is never replaced by
    // a later fetch.
    if (m->Image.empty() && !item->Thumb().empty()) {
      m->Image = item->Thumb();
      changed = true;
    }
    if (m->Category.empty() && !item->CategoryName().empty()) {
      m->Category = item->CategoryName();
      changed = true;
    }
    if (changed) st.SaveOrLog();
  }
  return item;
}

Result<gamebanana::Mod> App::GameBananaInfo(const Ctx& ctx, const std::string& link) {
  auto ref = gamebanana::ParseURL(link, gb_.site);
  if (!ref) return Fail(ref.error());
  return gbFetch(ctx, ref->model, ref->id);
}

// A link that isn't blank overrides model and id. A fileID of 0 means the newest file, and any
// other must belong to the item.
Error App::AddGameBanana(const Ctx& ctx, const std::string& link, std::string model, int64_t id,
                         int64_t fileID) {
  Install in = beginInstall(ctx, "Downloading from GameBanana");
  OnExit release{in.release};
  if (!TrimSpace(link).empty()) {
    auto ref = gamebanana::ParseURL(link, gb_.site);
    if (!ref) return ref.error();
    model = ref->model;
    id = ref->id;
  }
  // Tested after the link is parsed, so it covers ids from both sources.
  if (id < 1) return Error::New("no GameBanana item given");
  auto item = gbFetch(in.ctx, model, id);
  if (!item) return stopped(in.ctx, item.error());
  auto newest = item->Newest();
  if (!newest) return Error::New("this GameBanana item has no files");
  gamebanana::File file = *newest;
  if (fileID != 0) {
    auto chosen = item->FileByID(fileID);
    if (!chosen) return Errorf("file {} not found on that item", fileID);
    file = *chosen;
  }
  // Pinned means an older file was picked on purpose. If the newest is 900, a fileID of 0 or 900
  // leaves the mod unpinned and 850 pins it.
  const bool pinned = file.ID != newest->ID;
  if (Error err = installGBLocked(in.ctx, *item, pinned, file)) return stopped(in.ctx, err);
  return changedLocked();
}

Error App::installGBLocked(const Ctx& ctx, const gamebanana::Mod& item, bool pinned,
                           const gamebanana::File& file) {
  // Stands before the download, so a flagged file is never fetched.
  if (!file.AvResult.empty() && file.AvResult != "clean") {
    return Errorf("GameBanana flagged {} ({}); not installing", file.Name, file.AvResult);
  }
  // File 12 with MD5 "ab" is kept under "gb-12-ab". If the site lists another MD5 for the same
  // file id, the download gets a fresh path instead of continuing the old one.
  auto path = downloadPath(fmt::format("gb-{}-{}", file.ID, file.MD5));
  if (!path) return path.error();
  OnExit drop{[&] { dropDownload(ctx, *path); }};
  activity_.Record().name(item.Name);
  fetch::Checksum sum{"md5", file.MD5, file.Size};
  if (file.MD5.empty()) sum = fetch::Checksum{"none", "", 0};
  fetch::Job job{file.URL, *path, sum, std::nullopt, true};
  if (Error err = job.Run(ctx, config_.fetchConfig)) return err;
  mods::Mod m;
  m.ID = gamebanana::ModID(item.Model, item.ID);
  m.Source = "gamebanana";
  m.Name = item.Name;
  m.Version = item.Version;
  m.Page = item.ProfileURL;
  m.Image = item.Thumb();
  m.Category = item.CategoryName();
  m.GBID = item.ID;
  m.GBModel = gamebanana::NormModel(item.Model);
  m.GBFileID = file.ID;
  m.GBFileName = file.Name;
  m.GBModified = item.DateModified;
  m.GBPinned = pinned;
  if (Error err = installFiles(ctx, m, *path, file.Name)) return Wrapf(err, "{}: {}", file.Name);
  return Error();
}

// Returns a copy, so callers can use the record after the state lock is released.
std::optional<mods::Mod> App::InstalledGB(const std::string& model, int64_t id) {
  auto st = library_.Lock();
  if (const mods::Mod* m = st->FindMod(gamebanana::ModID(model, id))) return *m;
  return std::nullopt;
}

Result<gamebanana::BrowseResult> App::Browse(const Ctx& ctx, const gamebanana::BrowseQuery& q) {
  auto r = gb_.Browse(ctx, q);
  if (!r) return r;
  // The state lock is taken briefly for each item after the answer has arrived, never across the
  // request.
  for (auto& it : r->Items) it.Installed = InstalledGB(it.Model, it.ID).has_value();
  return r;
}

Result<std::vector<gamebanana::Category>> App::BrowseCategories(const Ctx& ctx,
                                                                const std::string& model) {
  return gb_.Categories(ctx, model);
}

Result<gamebanana::ModDetails> App::BrowseItem(const Ctx& ctx, const std::string& model,
                                               int64_t id) {
  auto d = gb_.Details(ctx, model, id);
  if (!d) return d;
  // For an item that isn't installed, both fields stay as Details returned them.
  if (auto inst = InstalledGB(model, id)) {
    d->Installed = true;
    d->InstalledFileID = inst->GBFileID;
  }
  return d;
}

}  // namespace tov::app
