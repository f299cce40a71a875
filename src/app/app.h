// The application object: owns the persistent state and everything the page
// shows, and every user-visible operation runs on it. The HTTP API and the
// desktop shell only decode a request or a click and call one operation.
//
// Locks, always taken in this order: opMu (long file-changing operations),
// then mu (state and run-time fields, short sections), then leaf locks
// (progress record, log ring, hash cache). opMu is never taken while mu is
// held. A method whose name ends in "Locked" expects its caller to hold the
// lock it needs (mu for state helpers, opMu for applies and installs).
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

#include "app/host.h"
#include "app/progress.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/scheduler.h"
#include "base/signal.h"
#include "base/time.h"
#include "catalog/catalog.h"
#include "fetch/url.h"
#include "gamebanana/gamebanana.h"
#include "gameinfo/gameinfo.h"
#include "mods/paks.h"
#include "mods/state.h"
#include "steam/steam.h"

namespace tov::app {

// The program version the status view and update checks report; main sets
// the build version before anything reads it.
extern std::string Version;

// The four core errors, returned (possibly wrapped) and tested by identity.
extern const Error ErrGameRunning;
extern const Error ErrNoGame;
extern const Error ErrRepairing;
extern const Error ErrStopped;

// Replaceable connections to the platform. Every use goes through these, so
// tests and other platform layers can substitute them.
struct Hooks {
  std::function<Time()> now;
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
  // Searches Steam's libraries for the game folder (unset: no search).
  std::function<Result<std::string>()> findGame;
  // Run-at-sign-in entry and the executable's path (for the entry's command).
  std::function<Result<std::string>()> executablePath;
  // This process's id (the instance record and the ping answer).
  std::function<int()> processID;
  std::function<Error(bool on, const std::string& command)> setRunAtStartup;
  std::function<bool()> getRunAtStartup;
};

// Hooks wired to the process's platform (platform::Current()).
Hooks PlatformHooks();
// Where Steam's files are looked up from: the user's home folder (none when
// no platform is set).
steam::SteamEnv UserSteamEnv();

// Durations the loops run on; tests shorten them.
struct Intervals {
  Duration firstLookBack = std::chrono::minutes(30);
  Duration gameinfoInterval = std::chrono::seconds(5);
  Duration updateInterval = std::chrono::hours(1);
  Duration queueInterval = std::chrono::seconds(1);
  Duration parkedRetryInterval = std::chrono::minutes(10);
  Duration phoneRetryDelay = std::chrono::seconds(2);
};

class App;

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

class App final : public Host {
 public:
  // Use NewApp; a bare object has no state loaded. clock must outlive the
  // object; window is never null.
  App(const Clock& clock, std::shared_ptr<WindowLayer> window);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- Identity and start-up values ---
  const std::string& DataDir() const override { return dataDir; }
  std::string GameDir();
  const std::string& Token() const { return token; }
  void SetToken(std::string t) { token = std::move(t); }
  void SetBaseURL(std::string u) { baseURL = std::move(u); }
  void SetBackground(bool b) { background = b; }
  bool Background() const { return background; }
  // The page address for the window: baseURL + "/?t=" + token.
  std::string OpenURL() const override;
  // Closed when the loader quits.
  const Signal& Done() const override { return quit; }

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
  // Opens a web link (the caller has made sure it is one) in the browser.
  Error OpenExternal(const std::string& url);
  // Opens a folder in the file manager: "data" for the data folder, any
  // other name for the game's addons folder.
  Error OpenFolder(const std::string& which);

  // --- Settings ---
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
  void TriggerCheck() { checkNow.Send(); }

  // --- Status view (status.cc) ---
  // The document the page draws from; changes nothing.
  Json Status();

  // --- Progress, stop and events ---
  ProgressView Progress();
  bool Cancel();
  // Turns the error of a stopped install into ErrStopped.
  Error stopped(const Ctx& ctx, const Error& err);
  void pushEvent(Event e);
  void toastEvent(const std::string& level, const std::string& text);
  std::vector<Event> TakeEvents();

  // --- Brackets, saving, errors ---
  [[nodiscard]] OpBracket beginOp(const std::string& label);
  // Writes the state file (mu held). A failure is logged here and returned
  // to callers that answer with it.
  Error saveLocked();
  // The same after a change that stands whether or not it reaches the disk
  // now: a failure is only logged, and the next save writes the change.
  void saveOrLogLocked();
  void setErr(const Error& err);

  // A copy of the state, read under mu (for tests and views).
  mods::State StateCopy();

  // ------------------------------------------------------------------
  // Fields. "mu": read and written only while holding mu. "fixed": set
  // during construction or start-up, then only read.
  // ------------------------------------------------------------------
  std::string dataDir;    // fixed
  std::string statePath;  // fixed
  std::string storeDir;   // fixed: the mod store ("mods" in the data folder)
  Hooks hooks;            // fixed
  Intervals intervals;    // fixed

  std::mutex mu;
  mods::State state;  // mu

  std::string lastErr;  // mu
  std::string busy;     // mu
  Time lastCheck;       // mu

  std::vector<Event> events;  // mu
  int64_t eventSeq = 0;       // mu

  // When Play last started the game.
  Time launchedAt;  // mu

  // Match-alert bookkeeping.
  bool queueLogMissing = false;  // mu
  bool condebugSteam = false;    // mu
  Time condebugAt;               // mu
  bool logProven = false;        // mu

  std::mutex opMu;
  std::atomic<int> opWaiters{0};  // callers of beginOp waiting for opMu
  app::Progress prog;  // own lock

  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  Kick checkNow{waker};  // capacity 1, senders never block
  Signal quit{waker};    // closed once by Quit

  // --- Remote sources (catalog, repositories, GameBanana) ---
  // Fetches the built-in catalog; a failure keeps any loaded catalog.
  Error RefreshCatalog(const Ctx& ctx);
  // Starts background refreshes of a catalog (and repositories) older than
  // 5 minutes; called when the window is shown.
  void refreshCatalogIfStale();
  Error InstallCatalogMod(const Ctx& ctx, const std::string& id);
  Error installCatalogLocked(const Ctx& ctx, const std::string& id);  // opMu held
  Error InstallRepoMod(const Ctx& ctx, const std::string& repoID, const std::string& modID);
  Error installRepoLocked(const Ctx& ctx, const std::string& repoID,
                          const std::string& modID);  // opMu held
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
  Error installGBLocked(const Ctx& ctx, const gamebanana::Mod& item, bool pinned,
                        const gamebanana::File& file);  // opMu held
  Result<gamebanana::Mod> gbFetch(const Ctx& ctx, const std::string& model, int64_t id);
  // A copy of the installed record of a GameBanana item.
  std::optional<mods::Mod> InstalledGB(const std::string& model, int64_t id);
  // A project-site download address marked as replacing an installed file.
  std::string updateURL(const std::string& address);
  // The game's build (ClientVersion); "" without a game folder.
  std::string gameClientVersion();
  Time remoteNow() const;

  // What the repositories know of one offer (looked up under mu).
  struct RepoOffer {
    bool repoFound = false;
    std::string repoName;
    std::optional<fetch::URL> origin;  // the repository's address: the key's origin
    std::string key;                   // the opened key, "" for none
    std::optional<tov::catalog::Mod> offer;
  };
  // Filled in by the repositories: the lookup (mu held) and their refresh.
  std::function<RepoOffer(const std::string& repoID, const std::string& modID)> repoMod;
  std::function<void(const Ctx&)> refreshRepos;

  std::shared_ptr<const tov::catalog::Catalog> catalog;  // mu
  std::string catalogErr;                                 // mu
  Time catalogAt;                                         // mu
  std::map<std::string, gamebanana::Mod> gbRemote;       // mu
  Time reposAt;                                           // mu
  bool catalogRefreshing = false;                         // mu

  // --- Mod library (applies, foreign paks, start watch) add theirs here ---
  // Mod operations: choosing the game, applying, installing, editing the list.
  Error SetGameDir(const std::string& text);
  // Keeps gameinfo.gi in the state the mod switches call for.
  Error EnsureGameinfo();
  Error Apply();
  Error applyLocked();          // opMu held
  Error markAndApplyLocked();   // opMu held
  Error changedLocked();        // opMu held
  // An install operation: a cancellable context (tied to Stop, carrying
  // the download progress callback) and the function that ends it.
  struct Install {
    Ctx ctx;
    std::function<void()> release;
  };
  Install beginInstall(const Ctx& parent, const std::string& label);
  Error installFiles(const Ctx& ctx, mods::Mod m, const std::string& src,
                     const std::string& fallbackName);  // opMu held
  Error AddLocal(const std::string& src, const std::string& fileName);
  Error SetEnabled(const std::string& id, bool on);
  Error SetOrder(const std::vector<std::string>& ids);
  Error Remove(const std::string& id);
  // Enables, disables or removes the listed mods; the number it found.
  Result<int> BulkMods(const std::vector<std::string>& ids, const std::string& action);
  Error Play(bool force);
  Result<std::string> downloadPath(const std::string& key);
  // Start-up clean-up (only a loader that found no other one running calls
  // them): what tmp holds that no later run can use, and the store folders
  // of installs that a crash cut short (mu held for the latter).
  void cleanTemp();
  void cleanStoreLocked();
  Result<std::string> TempFile(const std::string& pattern);
  // ModsOff, a Steam repair or a play-without-mods run (mu held).
  bool modsOffLocked() const;
  mods::Store modStore() const { return mods::Store{storeDir}; }

  // Paks in the addons folder the loader did not place.
  Error ImportUnknown();
  // Deletes the foreign paks (only the one named, when given); how many.
  Result<int> deleteForeign(const std::string& only);
  Result<int> DeleteForeign() { return deleteForeign(""); }
  Error DeleteForeignFile(const std::string& name);
  Result<mods::Mod> KeepForeign(const std::string& name);
  Error RemoveDMMLeftover();
  bool hasUnknownPaks();

  // Per-mod game settings.
  Result<std::vector<ConfigEntry>> ConfigEntries(const std::string& id);
  Error SetConfigValues(const std::string& id,
                        const std::map<std::string, std::optional<std::string>>& values);
  // The enabled mods' settings sources in merge order (mu held).
  std::vector<gameinfo::Config> configs();

  std::string baseURL;      // fixed
  std::string token;        // fixed
  bool background = false;  // fixed

 private:
  friend class OpBracket;
  void endOp();

  std::once_flag quitOnce;
  const std::shared_ptr<WindowLayer> window_;
  Scheduler tasks_;
};

// The application object and the error of its first save (the object is
// valid either way).
struct NewAppResult {
  std::unique_ptr<App> app;
  Error err;
};
// The window layer and the clock are given here once; tests pass a fake
// clock and a window that records its calls.
NewAppResult NewApp(const std::string& dataDir, Hooks hooks = PlatformHooks(),
                    Intervals intervals = {}, std::shared_ptr<WindowLayer> window = NoWindow(),
                    const Clock& clock = SystemClock());

// Keeps a stopped download as path + ".part" for the next attempt; deletes
// it when the download ended for any other reason.
void dropDownload(const Ctx& ctx, const std::string& path);

// The run-at-sign-in entry: the executable's path in double quotes followed
// by " --background".
Error applyRunKey(const Hooks& hooks, bool on);

}  // namespace tov::app
