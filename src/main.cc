// Start-up only: options, data folder, log, the application object, the
// background work, and an orderly stop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/app.h"
#include "app/data_folder.h"
#include "base/deadline.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/quit_relay.h"
#include "fetch/fetch.h"
#include "fetch/sites.h"
#include "fsutil/fsutil.h"
#include "icon/icon.h"
#include "platform/platform.h"
#include "server/server.h"
#include "ui/shell.h"
#include "wiring/platform_hooks.h"

namespace {

using namespace tov;

constexpr const char* kVersion = TOV_VERSION;
constexpr const char* kTitle = "Tovrik Mod Loader";

struct Options {
  bool background = false;
  bool noBrowser = false;
  bool version = false;
  std::string url;
};

// The data folder: "TovLoader" in the user's local data folder, or relative
// when even that cannot be determined.
std::string dataDirPath() {
  auto base = platform::Current().UserDataBase();
  if (!base || base->empty()) return "TovLoader";
  return (std::filesystem::path(*base) / "TovLoader").string();
}

// The built-in addresses, with the catalog's (and so the project site's),
// GameBanana's API base and the alert relay replaced from the environment
// for tests and local demos.
fetch::Sites remoteSites() {
  fetch::Sites s;
  if (const char* v = std::getenv("TOVLOADER_CATALOG_URL"); v && *v) s.catalogURL = v;
  if (const char* v = std::getenv("TOVLOADER_GAMEBANANA_API"); v && *v) s.gamebananaAPI = v;
  if (const char* v = std::getenv("TOVLOADER_ALERT_API"); v && *v) s.alertAPI = v;
  return s;
}

constexpr uintmax_t kLogRotateSize = 1024 * 1024;
// How long the loader may take to stop once it quits: the server's 3
// seconds for running requests, and time for their work to reach a safe
// point and for the threads to be joined. Shorter than a new start waits
// for this one to end (server::ClaimOptions).
constexpr std::chrono::seconds kStopLimit{6};

std::string logPath(const std::string& dataDir) {
  return (std::filesystem::path(dataDir) / "loader.log").string();
}

// Routes the logger to loader.log (opened for appending only, private to the
// user), the UI log ring and standard error.
std::unique_ptr<FileLogSink> setupLog(const std::string& dataDir) {
  static StderrLogSink stderrSink;
  const std::string log = logPath(dataDir);
  auto file = FileLogSink::Open(log);
  if (file) {
    for (const std::string& p : {log, log + ".1"}) {
      if (std::filesystem::exists(p)) (void)fsutil::MakePrivate(p);
    }
    SetLogSinks({file->get(), &UILog(), &stderrSink});
    return std::move(*file);
  }
  SetLogSinks({&UILog(), &stderrSink});
  return nullptr;
}

// Moves a log over 1 MiB aside to loader.log.1 and starts a new one. Only a
// process that found no running loader may do this: the running one would
// go on writing into the moved file.
void rotateLog(const std::string& dataDir, std::unique_ptr<FileLogSink>& file) {
  namespace fs = std::filesystem;
  const std::string log = logPath(dataDir);
  std::error_code ec;
  auto size = fs::file_size(log, ec);
  if (ec || size <= kLogRotateSize) return;
  SetLogSinks({&UILog()});
  file.reset();
  ec = fsutil::Rename(log, log + ".1");
  file = setupLog(dataDir);
}

// The desktop shell when a display exists (null otherwise): it gets the
// program's log, browser and error box, and the icon in the sizes the
// window, the tray and the notifications use.
std::unique_ptr<ui::Shell> loadShell() {
#ifdef TOV_HAVE_SHELL
  ui::ShellDeps deps;
  deps.log = [](const std::string& line) { Logf("{}", line); };
  deps.openURL = [](const std::string& url) {
    if (Error err = platform::Current().OpenURL(url)) Logf("open {}: {}", url, err);
  };
  deps.showError = [](const std::string& title, const std::string& text) {
    platform::Current().ShowError(title, text);
  };
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    if (auto png = icon::EncodePNG(icon::Render(size))) deps.iconPNGs.emplace_back(size, std::move(*png));
  }
  return ui::LoadShell(std::move(deps));
#else
  return nullptr;
#endif
}

[[noreturn]] void fatal(const Error& err) {
  Logf("fatal: {}", err);
  platform::Current().ShowError(kTitle, err.text());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  platform::UseStartingTerminal();
  Options opt;
  FlagSet flags(argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "tovloader");
  flags.Bool("background", &opt.background,
             "start in the tray without opening the window (used at Windows startup)");
  flags.Bool("no-browser", &opt.noBrowser, "ignored (accepted for 0.1.0 compatibility)");
  flags.Bool("version", &opt.version, "print the version and exit");
  flags.String("url", &opt.url, "handle a tovmod:// link (set by the URL protocol registration)");
  std::string diag;
  switch (flags.Parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), diag)) {
    case FlagSet::Outcome::kHelp:
      std::fputs(diag.c_str(), stderr);
      return 0;
    case FlagSet::Outcome::kError:
      std::fputs(diag.c_str(), stderr);
      return 2;
    case FlagSet::Outcome::kOk:
      break;
  }
  if (opt.version) {
    std::printf("%s\n", kVersion);
    return 0;
  }

  platform::SetCurrent(&platform::Native());
  // Signals are taken by one thread from here on; a quit asked for before
  // the application object exists is handed to it once it does.
  static QuitRelay quitRelay;
  auto termination = platform::WatchTermination([] { quitRelay.Request(); });

  const std::string dataDir = dataDirPath();
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  if (ec) fatal(Errorf("mkdir {}: {}", dataDir, ec.message()));
  // The folder itself ("/." looks through a link to it): if others could
  // write into it, nothing found there is trusted; from now on it is ours.
  const bool folderWasOpen = fsutil::OthersCouldWrite(dataDir + "/.");
  const Error privateErr = fsutil::MakePrivate(dataDir);
  // Before the log opens: loader.log may be someone's link too.
  const auto claimed = app::ClaimDataFolder(dataDir, folderWasOpen);
  auto logFile = setupLog(dataDir);
  if (privateErr) Logf("data folder: {}", privateErr);
  for (const std::string& line : claimed) Logf("{}", line);

  // One loader per data folder: this process is the loader only while it
  // holds the folder's lock, taken before looking for another and kept
  // until the process ends. A loader already running takes this start's
  // request; this process then ends without touching the state or serving.
  auto claim = server::ClaimInstance(dataDir, folderWasOpen);
  if (!claim) fatal(claim.error());
  const std::string token = claim->token;
  if (!claim->lock) {
    const server::Running& other = claim->running;
    if (!opt.url.empty()) {
      platform::Current().AllowForeground(other.pid);
      server::ForwardURL(other.baseURL, token, opt.url);
    } else if (!opt.background) {
      platform::Current().AllowForeground(other.pid);
      server::ShowRunning(other.baseURL, token);
    }
    std::fflush(nullptr);
    return 0;
  }

  rotateLog(dataDir, logFile);
  Logf("Tovrik Mod Loader {} starting (background={})", kVersion, opt.background);

  // GTK belongs to this thread from here on; the shell's loop runs on it
  // last of all.
  std::unique_ptr<ui::Shell> shell = loadShell();
  app::Hooks hooks = wiring::PlatformHooks(platform::Current());
  std::shared_ptr<app::WindowLayer> window = app::NoWindow();
  if (shell) {
    window = shell->Layer();
    hooks.notifyHook = [s = shell.get()](const std::string& title, const std::string& text,
                                         const std::string& page) { s->Notify(title, text, page); };
    hooks.alertNotify = [s = shell.get()](const std::string& title, const std::string& text) {
      s->NotifyAlert(title, text);
    };
  }
  auto [a, err] = app::NewApp(app::AppConfig{.dataDir = dataDir,
                                             .version = kVersion,
                                             .fetchConfig = {.userAgent = std::string("TovLoader/") + kVersion},
                                             .sites = remoteSites()},
                              std::move(hooks), SystemClock(), window);
  if (err) Logf("state: {}", err);
  a->SetToken(token);
  a->SetBackground(opt.background);
  a->SetServerControl([] { server::Stop(); }, [self = a.get()] { return server::Start(*self); });
  a->CleanupOldExe();

  a->InitRunKey();
  a->InitQueueAlert();

  if (auto exe = platform::Current().ExecutablePath()) {
    if (Error regErr = platform::Current().RegisterProtocol(*exe)) {
      Logf("tovmod:// registration: {}", regErr);
    }
  }

  if (Error serveErr = server::Start(*a)) fatal(serveErr);

  a->RunBackground();
  if (opt.url.empty() && !opt.background) a->ShowWindow();
  if (!opt.url.empty()) {
    // Handling shows the window itself; it may install, so not on this thread.
    if (!a->Tasks().Go([self = a.get(), link = opt.url](const Ctx& ctx) { self->HandleURL(ctx, link); })) {
      Logf("tovmod link: the loader is quitting");
    }
  }

  quitRelay.Attach([self = a.get()] { self->Quit(); });
  if (shell) {
    // Returns once the application has quit.
    shell->RunUI(*a);
  } else {
    // Without a desktop shell the main thread just waits for quit.
    while (!a->Done().WaitFor(std::chrono::hours(24))) {
    }
  }

  {
    // A start made meanwhile waits for this process to end (it holds the
    // lock until then), so the stop is bounded: the server gives running
    // requests 3 seconds and then stops their work at its next safe point.
    // Past that, whatever the stop still waits for (a task stuck in a system
    // call) is left as a kill would leave it, which every file change here
    // survives. After a self-update the new loader is waiting already: this
    // one is gone within two seconds.
    Deadline exitDeadline;
    const bool restarted = a->Restarted();
    const auto limit = restarted ? std::chrono::seconds(2) : kStopLimit;
    Error deadlineErr = exitDeadline.Start(limit, [restarted] {
      Logf("stopping took too long{}: leaving now", restarted ? " after the update" : "");
      std::fflush(nullptr);
      std::_Exit(0);
    });
    if (deadlineErr) Logf("exit deadline: {}", deadlineErr);
    server::Stop();
    server::RemoveInstance(dataDir, platform::Current().ProcessID());
    // Every thread is joined by its owner here: the signal watch, then the
    // application's scheduler. Static objects are left alone on the way out.
    termination.reset();
    a.reset();
  }
  Logf("stopped");
  std::fflush(nullptr);
  std::_Exit(0);
}
