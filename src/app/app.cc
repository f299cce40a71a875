#include "app/app.h"

#include <filesystem>

#include "base/log.h"
#include "fsutil/fsutil.h"
#include "mods/paks.h"
#include "platform/platform.h"
#include "steam/steam.h"

namespace tov::app {

std::string Version = "0.0.0-dev";

const Error ErrGameRunning =
    Error::New("Close Deadlock first: the game locks its mod files while running");
const Error ErrNoGame = Error::New("game folder not set");
const Error ErrRepairing =
    Error::New("Steam is still checking Deadlock's files. Mods come back when it's done");
const Error ErrStopped =
    Error::New("Stopped. Install it again to continue where the download stopped.");

steam::SteamEnv UserSteamEnv() {
  steam::SteamEnv env;
  if (platform::HasCurrent()) {
    if (auto home = platform::Current().HomeDir()) env.home = *home;
  }
  return env;
}

Hooks PlatformHooks() {
  Hooks h;
  h.now = [] { return Time::Now(); };
  h.openURL = [](const std::string& url) { return platform::Current().OpenURL(url); };
  h.openFolder = [](const std::string& path) { return platform::Current().OpenFolder(path); };
  h.gameRunning = [] { return platform::Current().IsGameRunning(); };
  h.flashGame = [] { return platform::Current().FlashGameWindow(); };
  h.gameForeground = [] { return platform::Current().GameIsForeground(); };
  h.executablePath = [] { return platform::Current().ExecutablePath(); };
  h.processID = [] { return platform::Current().ProcessID(); };
  h.setRunAtStartup = [](bool on, const std::string& cmd) {
    return platform::Current().SetRunAtStartup(on, cmd);
  };
  h.getRunAtStartup = [] { return platform::Current().GetRunAtStartup(); };
  // Without a desktop shell there is nothing to notify.
  h.notifyHook = [](const std::string&, const std::string&, const std::string&) {};
  h.alertNotify = [](const std::string&, const std::string&) {};
  h.launchOptions = [] {
    auto opts = steam::LaunchOptions(UserSteamEnv());
    return std::pair<std::string, bool>{opts.value_or(""), opts.has_value()};
  };
  h.findGame = [] { return steam::FindGame(UserSteamEnv()); };
  return h;
}

namespace {

class NoWindowLayer final : public WindowLayer {
 public:
  void Show(Host&) override {}
  void Quit() override {}
};

}  // namespace

std::shared_ptr<WindowLayer> NoWindow() { return std::make_shared<NoWindowLayer>(); }

NewAppResult NewApp(const std::string& dataDir, Hooks hooks, Intervals intervals,
                    std::shared_ptr<WindowLayer> window, const Clock& clock) {
  std::unique_ptr<App> a(new App(clock, window ? std::move(window) : NoWindow()));
  a->dataDir = dataDir;
  a->statePath = (std::filesystem::path(dataDir) / "state.json").string();
  a->storeDir = (std::filesystem::path(dataDir) / "mods").string();
  a->hooks = std::move(hooks);
  a->intervals = intervals;

  fsutil::UseHashCacheFile((std::filesystem::path(dataDir) / "cache" / "hashes.json").string());
  auto loaded = mods::LoadState(a->statePath);
  if (loaded.err) {
    Logf("state: {} (starting fresh, old file kept as state.json.broken)", loaded.err);
    std::error_code ec;
    std::filesystem::rename(a->statePath, a->statePath + ".broken", ec);
  }
  std::lock_guard lock(a->mu);
  a->state = std::move(loaded.state);
  if (a->state.StartSeen.IsZero()) {
    a->state.StartSeen = a->hooks.now().Add(-a->intervals.firstLookBack);
  }
  if ((a->state.GameDir.empty() || !steam::IsGameDir(a->state.GameDir)) && a->hooks.findGame) {
    auto found = a->hooks.findGame();
    if (!found) {
      Logf("game detection: {}", found.error());
    } else {
      Logf("found Deadlock at {}", *found);
      a->state.GameDir = *found;
    }
  }
  if (!a->state.GameDir.empty()) mods::SettlePlanned(a->state, steam::Paths(a->state.GameDir).addons);
  a->cleanTemp();
  a->cleanStoreLocked();
  Error err = a->saveLocked();
  return NewAppResult{std::move(a), err};
}

App::App(const Clock& clock, std::shared_ptr<WindowLayer> window)
    : window_(std::move(window)), tasks_(clock) {}

App::~App() {
  // Every task reads the fields below; none may outlive them.
  quit.Close();
  tasks_.Stop();
}

std::string App::GameDir() {
  std::lock_guard lock(mu);
  return state.GameDir;
}

std::string App::OpenURL() const { return baseURL + "/?t=" + token; }

mods::State App::StateCopy() {
  std::lock_guard lock(mu);
  return state;
}

Error App::saveLocked() {
  Error err = state.Save(statePath);
  if (err) Logf("saving state: {}", err);
  return err;
}

void App::saveOrLogLocked() { saveLocked(); }

void App::setErr(const Error& err) {
  std::lock_guard lock(mu);
  lastErr = err ? err.text() : std::string();
}

// --- Operation bracket ---

OpBracket App::beginOp(const std::string& label) {
  opWaiters++;
  opMu.lock();
  opWaiters--;
  {
    std::lock_guard lock(mu);
    busy = label;
  }
  return OpBracket(this);
}

void App::endOp() {
  prog.clear();
  {
    std::lock_guard lock(mu);
    busy.clear();
  }
  opMu.unlock();
}

OpBracket& OpBracket::operator=(OpBracket&& o) noexcept {
  if (this != &o) {
    End();
    app_ = std::exchange(o.app_, nullptr);
  }
  return *this;
}

void OpBracket::End() {
  if (App* a = std::exchange(app_, nullptr)) a->endOp();
}

// --- Window ---

bool App::KeepInTray() {
  std::lock_guard lock(mu);
  return background || state.Settings.StartWithWindows;
}

std::optional<mods::WindowRect> App::WindowRect() {
  std::lock_guard lock(mu);
  return state.Window;
}

void App::SetWindowRect(const mods::WindowRect& r) {
  std::lock_guard lock(mu);
  state.Window = r;
  saveOrLogLocked();
}

void App::ShowWindow() {
  window_->Show(*this);
  refreshCatalogIfStale();
}

void App::ShowWindowAt(const std::string& page) {
  if (!page.empty()) pushEvent(Event{.kind = "nav", .text = page});
  ShowWindow();
}

Error App::OpenExternal(const std::string& url) { return hooks.openURL(url); }

Error App::OpenFolder(const std::string& which) {
  if (which == "data") return hooks.openFolder(DataDir());
  const std::string game = GameDir();
  if (game.empty()) return ErrNoGame;
  return hooks.openFolder(steam::Paths(game).addons);
}

// --- Lifetime ---

void App::Quit() {
  std::call_once(quitOnce, [this] {
    Logf("quitting");
    quit.Close();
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
}

}  // namespace tov::app
