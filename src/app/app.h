// The application object: the front every user-visible operation runs on.
// The HTTP API and the desktop shell only decode a request or a click and
// call one operation; App keeps no mutable state of its own but the fixed
// start-up values and owns the parts that do:
//   Library (library.h): the persistent state, the mod store, the run-time
//     bookkeeping kept with the state, and two locks: the operation lock
//     (long file-changing operations: installs, applies, edits of the list)
//     and the state lock (short sections reading or editing the state).
//   RemoteSources (remote_sources.h): the built-in catalog, GameBanana
//     records, refresh times and the repositories' hooks, under its own lock.
//   Activity (activity.h): busy label, last error, event queue and the
//     progress record of the running install, under leaf locks.
//
// Locks, always taken in this order: the operation lock, then the state lock,
// then leaf locks (activity, progress record, log ring, hash cache). The
// operation lock is never taken while the state lock is held. The remote
// sources' lock is never held together with the state lock: a caller copies
// what it needs from one and lets go before taking the other. A private
// method whose name ends in "Locked" runs inside an operation bracket (the
// operation lock held); one that needs the state lock takes a
// Library::Locked guard as its argument.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/activity.h"
#include "app/game_check.h"
#include "app/host.h"
#include "app/library.h"
#include "app/page_codes.h"
#include "app/progress.h"
#include "app/remote_sources.h"
#include "app/repositories.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/scheduler.h"
#include "base/signal.h"
#include "base/time.h"
#include "catalog/catalog.h"
#include "fetch/fetch.h"
#include "fetch/sites.h"
#include "fetch/url.h"
#include "gamebanana/gamebanana.h"
#include "alert/phone.h"
#include "alert/watcher.h"
#include "gameinfo/gameinfo.h"
#include "mods/paks.h"
#include "mods/path_lists.h"
#include "mods/state.h"
#include "secrets/secrets.h"
#include "steam/steam.h"
#include "themes/themes.h"

namespace tov::app {

// The four core errors, returned (possibly wrapped) and tested by identity.
extern const Error ErrGameRunning;
extern const Error ErrNoGame;
extern const Error ErrRepairing;
extern const Error ErrStopped;

// What the application may do to the system: given to NewApp once (main
// wires them to the platform, tests to a fake) and never swapped. Every hook
// but findGame is required; NewApp gives one left unset a stand-in that does
// nothing and answers "no" (false, 0, "", no error), so no call site checks.
struct Hooks {
  std::function<Error(const std::string& url)> openURL;
  std::function<Error(const std::string& path)> openFolder;
  std::function<bool()> gameRunning;
  std::function<void(const std::string& title, const std::string& text, const std::string& page)>
      notifyHook;
  std::function<void(const std::string& title, const std::string& text)> alertNotify;
  std::function<bool()> flashGame;
  std::function<bool()> gameForeground;
  // The game's launch options in Steam and whether they could be read.
  std::function<std::pair<std::string, bool>()> launchOptions;
  // Searches Steam's libraries for the game folder. Optional: without one,
  // start-up keeps the stored folder and SetGameDir("") answers ErrNoGame.
  std::optional<std::function<Result<std::string>()>> findGame;
  // Run-at-sign-in entry and the executable's path (for the entry's command).
  std::function<Result<std::string>()> executablePath;
  // This process's id (the instance record and the ping answer).
  std::function<int()> processID;
  std::function<Error(bool on, const std::string& command)> setRunAtStartup;
  std::function<bool()> getRunAtStartup;
  // Where the key that seals repository keys is kept: the stores to try,
  // best first, and a store's key (made when missing with create).
  std::function<std::vector<std::string>()> sealStores;
  std::function<Result<std::string>(const std::string& store, bool create)> sealingKey;
  // Starts the program file at path with these arguments, without waiting
  // (the new loader after an update). The stand-in starts nothing and fails.
  std::function<Error(const std::string& path, const std::vector<std::string>& args)> startProgram;
  // The program file belongs to the package manager, which updates it.
  std::function<bool(const std::string& exePath)> programManaged;
};

// Durations the loops run on; tests shorten them.
struct Intervals {
  Duration firstLookBack = std::chrono::minutes(30);
  Duration gameinfoInterval = std::chrono::seconds(5);
  Duration updateInterval = std::chrono::hours(1);
  Duration queueInterval = std::chrono::seconds(1);
  Duration parkedRetryInterval = std::chrono::minutes(10);
  Duration phoneRetryDelay = std::chrono::seconds(2);
};

// The values the application is built with.
struct AppConfig {
  std::string dataDir;
  // The program version the status view and update checks report.
  std::string version = "0.0.0-dev";
  Intervals intervals;
  // How requests behave (user agent, retries, stall timeout).
  fetch::FetchConfig fetchConfig;
  // The built-in catalog's and GameBanana's addresses.
  fetch::Sites sites;
};

class App;
class AppTestPeer;
struct NewAppResult;

// One setting of a mod's settings file with the user's own value, if any.
struct ConfigEntry {
  gameinfo::Entry entry;
  std::optional<std::string> Set;
  Json ToJSON() const;
};

// Ends an operation bracket: clears the progress record and the busy label
// and releases the operation lock. Runs once, at the latest when destroyed,
// so every way out of an operation releases it.
class OpBracket {
 public:
  OpBracket() = default;
  explicit OpBracket(App* app) : app_(app) {}
  OpBracket(OpBracket&& o) noexcept : app_(std::exchange(o.app_, nullptr)) {}
  OpBracket& operator=(OpBracket&& o) noexcept;
  OpBracket(const OpBracket&) = delete;
  OpBracket& operator=(const OpBracket&) = delete;
  ~OpBracket() { End(); }
  void End();

 private:
  App* app_ = nullptr;
};

// The front of the loader: every operation the page, the shell and the loops
// ask for. It keeps no state of its own beyond fixed start-up values; the
// state lives in the parts below, each behind its own lock.
class App final : public Host {
 public:
  // Use NewApp; a bare object has no state loaded. clock must outlive the
  // object; window is never null.
  App(AppConfig config, Hooks hooks, const Clock& clock, std::shared_ptr<WindowLayer> window);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- Identity and start-up values ---
  const std::string& DataDir() const override { return config_.dataDir; }
  const std::string& Version() const { return config_.version; }
  std::string GameDir() { return library_.GameDir(); }
  const std::string& Token() const { return token_; }
  void SetToken(std::string t) { token_ = std::move(t); }
  void SetBaseURL(std::string u) { baseURL_ = std::move(u); }
  void SetBackground(bool b) { background_ = b; }
  bool Background() const { return background_; }
  // This process's id (the instance record and the ping answer).
  int ProcessID() const { return hooks_.processID(); }
  // The page address for the window: baseURL + "/?t=" + token.
  std::string OpenURL() const override;
  // The page address for the default browser: baseURL + "/?c=" + a new
  // one-use code (see PageCodes).
  std::string BrowserURL() override;
  // Whether code is a browser code made by BrowserURL, unused and less than
  // a minute old; it is used up either way.
  bool RedeemPageCode(const std::string& code);
  // Closed when the loader quits.
  const Signal& Done() const override { return quit_; }

  // --- Window ---
  bool KeepInTray() override;
  std::optional<mods::WindowRect> WindowRect() override;
  void SetWindowRect(const mods::WindowRect& r) override;
  void ShowWindow() override;
  void ShowWindowAt(const std::string& page) override;
  // Mods switched on or off as a whole (mods_switch.cc).
  bool ModsOn() override;
  Error SetModsOn(bool on);
  void SetModsOnFromTray(bool on) override;
  void CheckFromTray() override;
  void AddDroppedFiles(const std::vector<std::string>& paths) override;
  // Opens a web link (the caller has made sure it is one) in the browser.
  Error OpenExternal(const std::string& url);
  // Opens a folder in the file manager: "data" for the data folder, any
  // other name for the game's addons folder.
  Error OpenFolder(const std::string& which);

  // --- Settings (settings.cc) ---
  Error SetSettings(const mods::Settings& s);
  Error SetDontAsk(const std::string& key, bool on);
  Error ResetDontAsk();
  void InitRunKey();
  // Match-alert first-start defaults.
  void InitQueueAlert();
  // Reads the launch options again; true when they contain -condebug.
  void AlertRecheck();
  // The game is set up to write its console log (launch option or seen).
  bool condebugOK();

  // --- Lifetime ---
  void RunBackground();
  // Closes Done and then window and tray, once; then stops the scheduler
  // (joining its threads unless called from one of them).
  void Quit() override;
  // Quits after delay on the scheduler, so that a caller can answer first.
  void QuitAfter(Duration delay);
  // Where the background work runs: timers, refreshes and, as they come,
  // the loops. Stopped by Quit and the destructor.
  Scheduler& Tasks() { return tasks_; }
  // Wakes the update loop (several triggers make one check).
  void TriggerCheck();

  // --- Status view (status.cc) ---
  // The document the page draws from; changes nothing.
  Json Status();
  // The game files two enabled mods both carry, with the first of them by
  // name: the status view only counts them.
  Result<mods::SharedFiles> SharedFiles(const std::string& id, const std::string& other);

  // --- Progress, stop and events (events.cc) ---
  ProgressView Progress() { return activity_.View(); }
  bool Cancel() { return activity_.Record().stop(); }
  // Turns the error of a stopped install into ErrStopped.
  Error stopped(const Ctx& ctx, const Error& err);
  void pushEvent(Event e) { activity_.Push(std::move(e)); }
  void toastEvent(const std::string& level, const std::string& text);
  std::vector<Event> TakeEvents() { return activity_.Take(); }
  void setErr(const Error& err) { activity_.SetErr(err); }

  // --- Operations ---
  // Takes the operation lock (waiting behind a running operation) and shows
  // label as busy until the bracket ends.
  [[nodiscard]] OpBracket beginOp(const std::string& label);

  // A copy of the state, read under the state lock (for tests and views).
  mods::State StateCopy() { return library_.Copy(); }

  // --- Remote sources (install_remote.cc) ---
  // Fetches the built-in catalog; a failure keeps any loaded catalog.
  Error RefreshCatalog(const Ctx& ctx);
  // Starts background refreshes of a catalog (and repositories) older than
  // 5 minutes; called when the window is shown.
  void refreshCatalogIfStale();
  Error InstallCatalogMod(const Ctx& ctx, const std::string& id);
  Error InstallRepoMod(const Ctx& ctx, const std::string& repoID, const std::string& modID);
  // The GameBanana browser's list, categories and item page; list items and
  // the item carry whether (and which file) is installed.
  Result<gamebanana::BrowseResult> Browse(const Ctx& ctx, const gamebanana::BrowseQuery& q);
  Result<std::vector<gamebanana::Category>> BrowseCategories(const Ctx& ctx,
                                                             const std::string& model);
  Result<gamebanana::ModDetails> BrowseItem(const Ctx& ctx, const std::string& model,
                                            int64_t id);
  Result<gamebanana::Mod> GameBananaInfo(const Ctx& ctx, const std::string& link);
  Error AddGameBanana(const Ctx& ctx, const std::string& link, std::string model, int64_t id,
                      int64_t fileID);
  // A copy of the installed record of a GameBanana item.
  std::optional<mods::Mod> InstalledGB(const std::string& model, int64_t id);

  // --- Mod library (mods_ops.cc, foreign.cc, config.cc, tempfiles.cc) ---
  // Mod operations: choosing the game, applying, installing, editing the list.
  Error SetGameDir(const std::string& text);
  // Keeps gameinfo.gi in the state the mod switches call for.
  Error EnsureGameinfo();
  Error Apply();
  // Adds a file as a local mod; stops at a safe point once ctx (null: never)
  // is cancelled.
  Error AddLocal(const std::string& src, const std::string& fileName, const Ctx& ctx = nullptr);
  Error SetEnabled(const std::string& id, bool on);
  Error SetOrder(const std::vector<std::string>& ids);
  Error Remove(const std::string& id);
  // Enables, disables or removes the listed mods; the number it found.
  Result<int> BulkMods(const std::vector<std::string>& ids, const std::string& action);
  Error Play(bool force);
  Result<std::string> TempFile(const std::string& pattern);

  // Paks in the addons folder the loader did not place.
  Error ImportUnknown();
  Result<int> DeleteForeign() { return deleteForeign(""); }
  Error DeleteForeignFile(const std::string& name);
  Result<mods::Mod> KeepForeign(const std::string& name);
  Error RemoveDMMLeftover();
  bool hasUnknownPaks();

  // Per-mod game settings.
  Result<std::vector<ConfigEntry>> ConfigEntries(const std::string& id);
  Error SetConfigValues(const std::string& id,
                        const std::map<std::string, std::optional<std::string>>& values);

  // --- Links (links.cc) ---
  // Acts on a tovmod: link: every outcome, a refused link included, becomes
  // a page event. Runs on a background thread (it may install for minutes).
  void HandleURL(const Ctx& ctx, const std::string& link);
  // How the repositories fetch one repository's document again before a
  // repository link installs from it. Set once at start-up, before the
  // server starts; unset, the install uses the document last fetched.
  void SetRepoRefresher(std::function<Error(const Ctx& ctx, const std::string& repoID)> refresh);

  // --- Image cache (images.cc) ---
  // A picture for the page: from the cache folder, or downloaded when its
  // address is allowed, it is a picture and at most 8 MiB.
  Result<std::string> CachedImage(const Ctx& ctx, const std::string& address);
  // Whether a fetched repository document names this picture (its icon or a
  // mod's image). Set once at start-up, before the server starts.
  void SetRepoImages(std::function<bool(const std::string& address)> known);

  // --- Theme sets (theme_sets.cc) ---
  // Installs the theme set a link names; an error that Is errSetLater means
  // the set is stored and goes in once the site has built it.
  Error InstallSet(const Ctx& ctx, const std::string& key);
  // Asks the site for a new build when the game or Wisket version changed
  // and installs it; the game-build checks call it with the game's version.
  Error rebuildSet(const Ctx& ctx, const std::string& game);
  // --- Start watch (start_watch.cc) ---
  // Takes the mods out and asks Steam to check the game files; the watcher
  // puts them back once Steam is done.
  Error Repair();
  // The user's "Skip waiting": ends the repair and puts the mods back now.
  Error FinishRepair();
  // Starts the game once with the addons search path taken out; the watcher
  // puts it back when the game closes.
  Error PlayWithoutMods();
  // Hides the current start failure until a newer one.
  Error DismissStartFail();
  // --- Updates (update.cc) ---
  // What one check found and did.
  struct CheckResult {
    std::string current;                   // this program's version
    std::string loader;                    // a newer program version, "" for none
    std::vector<std::string> loaderNotes;  // its notes
    std::vector<std::string> mods;         // labels of updates still pending
    std::vector<std::string> installed;    // labels this check installed
    bool waiting = false;                  // updates wait for the game to close
    std::vector<std::string> repoErrors;   // one text per failed repository
    Json ToJSON() const;
  };
  // Refreshes every source and lists the updates; installs them when
  // install is set, the setting allows it and the game is closed.
  Error CheckUpdates(const Ctx& ctx, bool install, CheckResult& r);
  // One mod's check: the label of its update ("" when up to date) and a
  // note when there is nowhere (or no reason) to look.
  struct ModCheck {
    std::string update;
    std::string note;
  };
  Result<ModCheck> CheckMod(const Ctx& ctx, const std::string& id);
  Error UpdateMod(const Ctx& ctx, const std::string& id);
  // Installs every pending update; the labels installed.
  Result<std::vector<std::string>> UpdateAll(const Ctx& ctx);
  // The label of each mod's pending update, by mod id (the status view).
  std::map<std::string, std::string> UpdateLabels();

  // --- Game builds (builds.cc) ---
  // Parks and unparks catalog mods when the game's build changed since the
  // last look; false when an operation was running (nothing was done, the
  // next call tries again). Called by the update loop and the game watcher.
  bool parkOnGameChange();
  // --- Repositories (repos.cc) ---
  // A repository as it would be added (not stored) and its document.
  struct RepoPreview {
    mods::Repo repo;
    catalog::Catalog cat;
  };
  Result<RepoPreview> PreviewRepo(const Ctx& ctx, const std::string& address, const std::string& key);
  Result<mods::Repo> AddRepo(const Ctx& ctx, const std::string& address, const std::string& key);
  // Mods installed from it stay installed (they get no more updates).
  Error RemoveRepo(const std::string& id);
  Error SetRepoEnabled(const Ctx& ctx, const std::string& id, bool on);
  // An empty key removes the stored one.
  Error SetRepoKey(const Ctx& ctx, const std::string& id, const std::string& key);
  bool RepoAdded(const std::string& id);
  // Fetches every enabled repository at once; "name: error" per failure.
  std::vector<std::string> RefreshRepos(const Ctx& ctx);
  // --- Self-update (selfupdate.cc) ---
  // The built-in catalog when its loader release is complete (version,
  // address, digest) and newer than this program; null otherwise.
  std::shared_ptr<const catalog::Catalog> LoaderUpdate();
  // Starts SelfUpdate in the background and answers at once. Refused without
  // a newer release, while the game runs, where the package manager owns the
  // program, and while an update already runs.
  Error StartSelfUpdate();
  // Downloads the catalog's loader release, checks it, swaps it in for the
  // running program, starts it and quits. An error leaves the previous
  // program in place; without one this process is quitting.
  Error SelfUpdate(const Ctx& ctx, const catalog::Catalog& cat);
  // Removes what an earlier update left beside the program; a few tries,
  // one second apart, on the scheduler.
  void CleanupOldExe();
  // Whether this process quit because it started the program an update put
  // in place.
  bool Restarted() const { return restarted_; }
  // Stops the server before a new loader starts, and starts it again when
  // that failed. Set once by start-up before the server runs.
  void SetServerControl(std::function<void()> stop, std::function<Error()> start);
  // The loader keys of the status view: "loaderUpdate", "loaderNotes" and
  // "loaderPackaged".
  void statusSelfUpdate(Json& out);
  // --- Match alerts (alert.cc) ---
  // The phone link, its key made on first use, and the link's QR picture.
  Result<std::string> AlertLink();
  Result<std::string> AlertQR();
  // How many phones the relay has linked with the key (0 without a key,
  // asking nothing).
  Result<int> AlertPhones(const Ctx& ctx);
  Error AlertTest(const Ctx& ctx);
  // Unlinks every phone; the key is forgotten only when the relay agreed.
  Error AlertUnlink(const Ctx& ctx);

 private:
  friend class OpBracket;
  friend class AppTestPeer;
  friend NewAppResult NewApp(AppConfig config, Hooks hooks, const Clock& clock,
                             std::shared_ptr<WindowLayer> window);

  void endOp();
  Time now() const { return clock_.Now(); }

  // Installs. The functions named "...Locked" run with the operation lock
  // held (inside an operation bracket).
  struct Install {
    Ctx ctx;  // cancellable (tied to Stop), carries the download progress
    std::function<void()> release;  // ends the operation
  };
  Install beginInstall(const Ctx& parent, const std::string& label);
  Error installFiles(const Ctx& ctx, mods::Mod m, const std::string& src,
                     const std::string& fallbackName);
  Error installCatalogLocked(const Ctx& ctx, const std::string& id);
  Error installRepoLocked(const Ctx& ctx, const std::string& repoID, const std::string& modID);
  Error installGBLocked(const Ctx& ctx, const gamebanana::Mod& item, bool pinned,
                        const gamebanana::File& file);
  Result<gamebanana::Mod> gbFetch(const Ctx& ctx, const std::string& model, int64_t id);
  // A project-site download address marked as replacing an installed file.
  std::string updateURL(const std::string& address);
  // The game's build (ClientVersion); "" without a game folder.
  std::string gameClientVersion();
  Result<std::string> downloadPath(const std::string& key);

  // Applies.
  Error applyLocked();
  Error markAndApplyLocked();
  Error changedLocked();

  // Repositories (repos.cc): start-up wiring of the lookup and refresh
  // hooks, one repository's fetch, the opened key of a repository, the
  // offer lookup (state lock held) and the user repositories' status views.
  void startRepos(const mods::State& st);
  Error refreshRepo(const Ctx& ctx, const std::string& id);
  // The opened key ("" for none); never called with the state lock held,
  // since the keyring may answer over the bus or ask to be unlocked. A key
  // sealed under another key gives "" and sets *lost: the request goes
  // without it and the row asks for the key again. A store out of reach
  // gives its error (ErrStoreUnavailable): nothing is sent without the key.
  Result<std::string> repoKey(const std::string& id, const std::string& sealed, Error* lost);
  RepoOffer repoMod(const std::string& repoID, const std::string& modID);
  void statusRepos(Json& list, const mods::State& state, const std::string& clientVersion);

  // Deletes the foreign paks (only the one named, when given); how many.
  Result<int> deleteForeign(const std::string& only);
  // The enabled mods' settings sources in merge order.
  std::vector<gameinfo::Config> configs(const mods::State& st);
  // The keys of the settings a mod's gameinfo.gi lists, in file order.
  static Result<std::vector<std::string>> configKeys(const std::string& path);
  // The user's values of an earlier install whose key the new file still
  // lists go into kept; the keys of the others are returned.
  static std::vector<std::string> keepConfigValues(const std::map<std::string, std::string>& before,
                                                   const std::vector<std::string>& keys,
                                                   std::map<std::string, std::string>& kept);

  // Start-up clean-up (only a loader that found no other one running calls
  // them): what tmp holds that no later run can use, and the store folders
  // of installs that a crash cut short.
  void cleanTemp();
  void cleanStoreLocked(Library::Locked& st);

  // Links.
  void handleLink(const Ctx& ctx, const std::string& text);
  void installRepoLink(const Ctx& ctx, const std::string& repoID, const std::string& modID);
  // Installs (or enables) a built-in catalog mod; the message for the user.
  Result<std::string> installFromLink(const Ctx& ctx, const std::string& id);
  // Fetches the built-in catalog for a link that names a mod it lacks,
  // unless the loaded one is younger than the refresh period: a burst of
  // links costs one fetch, not one each.
  Error refreshCatalogForLink(const Ctx& ctx);

  // Image cache.
  std::string cacheDir() const;
  bool knownImage(const std::string& address);
  // Whether pictures may be fetched from this address (also each redirect).
  bool imageAllowed(const fetch::URL& u, const std::string& address);

  // Theme sets.
  bool setRebuildDueLocked(const Library::Locked& st, const std::string& game);
  std::string siteBase() const;
  // The note kept for a set that does not build (the site's, or ours).
  std::string brokenNote(const std::string& note, const std::string& game) const;
  themes::Rebuild requestRebuild(const Ctx& ctx, const std::string& key, const std::string& game,
                                 const std::string& core);
  Error installSetLocked(const Ctx& ctx, const std::string& builtKey, const std::string& game,
                         const std::string& core);
  // Start watch (start_watch.cc): the loop every gameinfoInterval and its
  // steps. The tick only tries the operation lock and skips its file work
  // while a user operation runs.
  void watchGameinfo();
  void gameinfoTick();
  // The watch's bookkeeping of the game's runs, the repair and the no-mods
  // run; what it may change in the game folder it does only with mayChange
  // (the operation lock held). Whether the game runs.
  bool watchStart(bool mayChange);
  Error finishRepairLocked();
  void keepRepairOut(const std::string& dir);
  void endNoMods();
  bool halfPatched();
  std::string dumpMessage(const std::string& path);
  // --- Updates (update.cc) ---
  struct pendingUpdate {
    std::string modID;
    std::string label;
    std::function<Error(const Ctx&)> install;  // runs inside an operation
  };
  std::vector<pendingUpdate> pendingUpdates();
  struct InstalledUpdates {
    std::vector<std::string> labels;
    Error err;
  };
  // With a release, the loader updates itself once the mods are done.
  InstalledUpdates installUpdates(const Ctx& ctx, const std::vector<pendingUpdate>& updates,
                                  std::shared_ptr<const catalog::Catalog> release = nullptr);
  void reportCheck(const Error& err, bool manual, const CheckResult& r);
  struct UpdateLoop;
  Duration updateRound(UpdateLoop& loop, const Ctx& ctx, Wake why);
  void startUpdateLoop();

  // --- Game builds (builds.cc) ---
  struct buildJob {
    std::string url;  // the builds file
    bool parked = false;
    std::string version;
    std::string game;
  };
  struct Parking {
    std::map<std::string, buildJob> jobs;  // by mod id
    Error err;                             // of the apply after a change
  };
  Parking parkStaleLocked(const std::string& local);
  Error checkGameBuilds(const Ctx& ctx);
  Error installBuild(const Ctx& ctx, const std::string& id, const std::string& local,
                     const buildJob& job, const catalog::Build& build);
  Error installBuildLocked(const Ctx& ctx, const std::string& id, const std::string& builds,
                           const std::string& local, const catalog::Build& build);
  bool waitingForBuilds();
  // Match alerts: the log-watching loop and one round of it, the alerts of
  // a formed match, the phone-link key (made when create asks) and the
  // relay's address.
  struct QueueWatch {
    std::string path;
    std::unique_ptr<alert::Watcher> w;
  };
  void watchQueue();
  void queueTick(QueueWatch& q);
  void onMatch(const std::string& id);
  // The phone link's key, opened outside the state lock; with create, made
  // when there is none. Only a key sealed under another key is forgotten
  // (the phones are linked again); a keyring out of reach keeps it stored,
  // says so in the log and the last error, and the next call tries again.
  Result<std::string> alertKey(bool create);
  void sendPhone(const Ctx& ctx, const std::string& kind);
  alert::Relay relay() const;

  // Fixed: set at construction or start-up, then only read.
  const AppConfig config_;
  const gamebanana::Client gb_;
  const Hooks hooks_;
  const Clock& clock_;
  std::string baseURL_;
  std::string token_;
  bool background_ = false;
  // Set at start-up by the repositories (SetRepoRefresher, SetRepoImages).
  std::function<Error(const Ctx&, const std::string&)> refreshRepoHook_;
  std::function<bool(const std::string&)> repoImageKnown_;
  // Picture downloads running now (bounded, so pictures that hang never
  // take every request thread of the server).
  std::atomic<int> imageFetches_{0};
  PageCodes pageCodes_;
  // Serialises the catalog fetches of links (refreshCatalogForLink); held
  // across that fetch and never together with another lock of the App.
  std::mutex linkCatalogMu_;

  // The parts, each with its own lock; order: the library's operation lock,
  // then its state lock, then the leaf locks (activity, progress, log ring,
  // hash cache). The remote sources' lock is never held with the state lock.
  Library library_;
  RemoteSources remote_;
  Activity activity_;
  // Repositories' last fetches (a leaf lock) and the keys' sealing.
  Repositories repos_;
  secrets::Sealer sealer_{secrets::KeySource{hooks_.sealStores, hooks_.sealingKey}};
  // Serialises alertKey, which opens and makes the key outside the state
  // lock; taken before the state lock, never while it is held.
  std::mutex alertKeyMu_;
  std::string alertKeyProblem_;  // alertKeyMu_: the last failure logged
  // The match watcher's looks for the game's process, which the status view
  // shares (a leaf lock).
  GameCheck gameCheck_{hooks_.gameRunning, clock_};

  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  Kick checkNow_{waker_};  // capacity 1, senders never block
  Signal quit_{waker_};    // closed once by Quit

  // --- Updates (update.cc, builds.cc) ---
  // A leaf lock: the update loop's handle (kicked by TriggerCheck once the
  // loop runs) and the game build seen last.
  std::mutex updateMu_;
  LoopHandle updateLoop_;   // updateMu_
  std::string seenGame_;    // updateMu_
  // Self-update (selfupdate.cc): the server's stop and start (fixed before
  // serving) and whether an update runs.
  std::function<void()> stopServer_;
  std::function<Error()> startServer_;
  std::atomic<bool> selfUpdating_{false};
  std::atomic<bool> restarted_{false};
  // Starts the new program at exe (with the window when one is open) and
  // quits; on failure the server runs again and this process goes on.
  Error restart(const std::string& exe);
  bool programManaged();
  // Whether the update checks may install this newer release without
  // asking: not where the package manager owns the program, and not when the
  // last self-update already put this version in place (the program it
  // started reports an older one).
  bool installsItself(const catalog::LoaderInfo& rel);
  std::atomic<bool> loggedSelfUpdateLoop_{false};
  // Records the version a self-update put in place; returns the one before.
  std::string recordSelfUpdatedTo(const std::string& version);

  std::once_flag quitOnce_;
  const std::shared_ptr<WindowLayer> window_;
  Scheduler tasks_;
  // Cancelled by Quit with quit_: an apply, whoever started it, stops at its
  // next safe point instead of holding the quit up for a whole copy.
  const Ctx quitting_ = std::make_shared<Context>();
};

// The application object and the error of its first save (the object is
// valid either way).
struct NewAppResult {
  std::unique_ptr<App> app;
  Error err;
};
// Everything the application uses from outside is given here once: the
// values, the hooks, the clock its timers and times come from, and the
// window layer. Tests pass a fake clock and a window that records its calls.
NewAppResult NewApp(AppConfig config, Hooks hooks, const Clock& clock,
                    std::shared_ptr<WindowLayer> window = NoWindow());

// A new theme-set build is due for game version `game` (see rebuildSet).
bool setRebuildDue(const mods::State& st, const std::string& game);

// Keeps a stopped download as path + ".part" for the next attempt; deletes
// it when the download ended for any other reason.
void dropDownload(const Ctx& ctx, const std::string& path);

// The run-at-sign-in entry: the executable's path in double quotes followed
// by " --background".
Error applyRunKey(const Hooks& hooks, bool on);

}  // namespace tov::app
