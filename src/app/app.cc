/*
 * Builds the App, brackets its operations and shuts it down. NewApp fills in absent hooks, loads
 * the saved state, adjusts it and saves it before handing the App out; RunBackground then starts
 * the loops on tasks_, which Quit and the destructor stop. The state is reached through
 * library_.Lock(), while an operation holds a separate operation lock from beginOp until its
 * OpBracket ends.
 */
#include "app/app.h"

#include <filesystem>

#include "base/log.h"
#include "fsutil/fsutil.h"
#include "mods/paks.h"
#include "steam/steam.h"

namespace tov::app {

const Error ErrGameRunning =
    Error::New("Close Deadlock first: the game locks its mod files while running");
const Error ErrNoGame = Error::New("game folder not set");
const Error ErrRepairing =
    Error::New("Steam is still checking Deadlock's files. Mods come back when it's done");
const Error ErrStopped =
    Error::New("Stopped. Install it again to continue where the download stopped.");

namespace {

// Used when NewApp is given no window, so ShowWindow and Quit can call window_ without a null
// check.
class NoWindowLayer final : public WindowLayer {
 public:
  void Show(Host&) override {}
  void Quit() override {}
};

// Unset required hooks do nothing and answer "no".
Hooks withStandIns(Hooks h) {
  if (!h.openURL) h.openURL = [](const std::string&) { return Error(); };
  if (!h.openFolder) h.openFolder = [](const std::string&) { return Error(); };
  if (!h.gameRunning) h.gameRunning = [] { return false; };
  if (!h.notifyHook) h.notifyHook = [](const std::string&, const std::string&, const std::string&) {};
  if (!h.alertNotify) h.alertNotify = [](const std::string&, const std::string&) {};
  if (!h.flashGame) h.flashGame = [] { return false; };
  if (!h.gameForeground) h.gameForeground = [] { return false; };
  if (!h.launchOptions) h.launchOptions = [] { return std::pair<std::string, bool>{"", false}; };
  // An optional that holds an empty function becomes no optional at all, so NewApp needs just one
  // check before calling it.
  if (h.findGame && !*h.findGame) h.findGame.reset();
  if (!h.executablePath) {
    h.executablePath = []() -> Result<std::string> { return Fail(Error::New("executable path unknown")); };
  }
  if (!h.processID) h.processID = [] { return 0; };
  if (!h.setRunAtStartup) h.setRunAtStartup = [](bool, const std::string&) { return Error(); };
  if (!h.getRunAtStartup) h.getRunAtStartup = [] { return false; };
  if (!h.sealStores) h.sealStores = [] { return std::vector<std::string>{}; };
  if (!h.sealingKey) {
    h.sealingKey = [](const std::string&, bool) -> Result<std::string> {
      return Fail(Error::New("no place to keep a sealing key"));
    };
  }
  // Never "started": a restart that believed so would quit for nothing.
  if (!h.startProgram) {
    h.startProgram = [](const std::string&, const std::vector<std::string>&) {
      return Error::New("starting programs is not available");
    };
  }
  if (!h.programManaged) h.programManaged = [](const std::string&) { return false; };
  return h;
}

}  // namespace

std::shared_ptr<WindowLayer> NoWindow() { return std::make_shared<NoWindowLayer>(); }

NewAppResult NewApp(AppConfig config, Hooks hooks, const Clock& clock,
                    std::shared_ptr<WindowLayer> window) {
  // Must come before the App is made, because config is moved from there.
  fsutil::UseHashCacheFile((std::filesystem::path(config.dataDir) / "cache" / "hashes.json").string());
  std::unique_ptr<App> a(new App(std::move(config), withStandIns(std::move(hooks)), clock,
                                 window ? std::move(window) : NoWindow()));
  const std::string& statePath = a->library_.StatePath();
  auto loaded = mods::LoadState(statePath);
  if (loaded.err) {
    Logf("state: {} (starting fresh, old file kept as state.json.broken)", loaded.err);
    std::error_code ec;
    ec = fsutil::Rename(statePath, statePath + ".broken");
  }
  // Held through the final Save, so the loaded state and the changes made to it below become
  // visible together.
  auto st = a->library_.Lock();
  *st = std::move(loaded.state);
  // A time loaded from the state is kept; one that was never set starts firstLookBack before now.
  if (st->StartSeen.IsZero()) {
    st->StartSeen = a->now().Add(-a->config_.intervals.firstLookBack);
  }
  // A saved folder that still passes IsGameDir wins over detection. A failed search leaves the
  // saved path as it was.
  if ((st->GameDir.empty() || !steam::IsGameDir(st->GameDir)) && a->hooks_.findGame) {
    auto found = (*a->hooks_.findGame)();
    if (!found) {
      Logf("game detection: {}", found.error());
    } else {
      Logf("found Deadlock at {}", *found);
      st->GameDir = *found;
    }
  }
  // Comes after the search, so it also works on a folder found just now.
  if (!st->GameDir.empty()) mods::SettlePlanned(*st, steam::Paths(st->GameDir).addons);
  a->cleanTemp();
  a->cleanStoreLocked(st);
  a->startRepos(*st);
  Error err = st.Save();
  // The App is handed out even when the save failed; the caller finds that error beside it.
  return NewAppResult{std::move(a), err};
}

// The later members read config_, not the moved-from parameter, so config_ has to be declared
// before them: members are built in declaration order.
App::App(AppConfig config, Hooks hooks, const Clock& clock, std::shared_ptr<WindowLayer> window)
    : config_(std::move(config)),
      gb_{config_.sites.gamebananaAPI, config_.sites.gamebananaSite, config_.fetchConfig},
      hooks_(std::move(hooks)),
      clock_(clock),
      library_(config_.dataDir),
      window_(std::move(window)),
      tasks_(clock) {}

App::~App() {
  // Every task reads the parts; none may outlive them.
  quit_.Close();
  // Cancelled before Stop, which joins the tasks: work waiting on quitting_ would otherwise hold
  // up the join.
  quitting_->Cancel();
  tasks_.Stop();
}

std::string App::OpenURL() const { return baseURL_ + "/?t=" + token_; }

// Carries a code minted for this call, to be handed to RedeemPageCode, and leaves token_ out of
// the address.
std::string App::BrowserURL() { return baseURL_ + "/?c=" + pageCodes_.Mint(clock_.Now()); }

bool App::RedeemPageCode(const std::string& code) { return pageCodes_.Redeem(code, clock_.Now()); }

// --- Operation bracket ---

OpBracket App::beginOp(const std::string& label) {
  // The lock comes first: a label set before it would replace that of an operation still running.
  library_.AcquireOp();
  activity_.SetBusy(label);
  return OpBracket(this);
}

// Undoes beginOp with the lock released last; otherwise this cleanup could wipe the label and
// record of the next operation.
void App::endOp() {
  activity_.Record().clear();
  activity_.SetBusy("");
  library_.ReleaseOp();
}

// Assigning over a live bracket ends its operation first. The source is left with a null app_, so
// its own End does nothing.
OpBracket& OpBracket::operator=(OpBracket&& o) noexcept {
  if (this != &o) {
    End();
    app_ = std::exchange(o.app_, nullptr);
  }
  return *this;
}

// May be called again: app_ is emptied before endOp runs, so a bracket releases the operation lock
// once.
void OpBracket::End() {
  if (App* a = std::exchange(app_, nullptr)) a->endOp();
}

// --- Window ---

bool App::KeepInTray() {
  auto st = library_.Lock();
  return background_ || st->Settings.StartWithWindows;
}

std::optional<mods::WindowRect> App::WindowRect() { return library_.Lock()->Window; }

void App::SetWindowRect(const mods::WindowRect& r) {
  auto st = library_.Lock();
  st->Window = r;
  st.SaveOrLog();
}

void App::ShowWindow() {
  window_->Show(*this);
  refreshCatalogIfStale();
}

void App::ShowWindowAt(const std::string& page) {
  // Queued before the window shows, so the event is already waiting when the page asks.
  if (!page.empty()) pushEvent(Event{.kind = "nav", .text = page});
  ShowWindow();
}

Error App::OpenExternal(const std::string& url) { return hooks_.openURL(url); }

Error App::OpenFolder(const std::string& which) {
  // Answered before the game folder check, so the data folder opens without a game folder. Any
  // other value means the addons folder.
  if (which == "data") return hooks_.openFolder(DataDir());
  const std::string game = GameDir();
  if (game.empty()) return ErrNoGame;
  return hooks_.openFolder(steam::Paths(game).addons);
}

// --- Lifetime ---

void App::Quit() {
  // A second caller arriving meanwhile waits here until the first has finished the block, then
  // goes on to Stop as well.
  std::call_once(quitOnce_, [this] {
    Logf("quitting");
    quit_.Close();
    quitting_->Cancel();
    window_->Quit();
  });
  // Outside the once: a timer task calling Quit while another thread quits
  // must get past the once before that thread's Stop can join it.
  tasks_.Stop();
}

void App::QuitAfter(Duration delay) {
  // A quit from elsewhere stops the scheduler, which drops this timer.
  tasks_.After(delay, [this](const Ctx&) { Quit(); });
}

void App::RunBackground() {
  // The game-folder watcher, the update loop and the match watcher start
  // here as they are built, as loops on tasks_ (Tasks().Loop or Every); Quit
  // stops and joins them.
  watchGameinfo();
  startUpdateLoop();
  watchQueue();
}

}  // namespace tov::app
