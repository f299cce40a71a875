// The loader updating itself from the release the built-in catalog names:
// download and check it beside the program, swap it in, start it and quit.
// Where the package manager owns the program file, the loader leaves the
// update to it and says so.
#include <filesystem>
#include <utility>

#include "app/app.h"
#include "base/on_exit.h"
#include "base/log.h"
#include "catalog/catalog.h"
#include "fetch/fetch.h"
#include "selfupdate/selfupdate.h"

namespace tov::app {

namespace {

constexpr int kCleanupTries = 5;
constexpr auto kCleanupGap = std::chrono::seconds(1);

Error packagedError(const std::string& version) {
  return Errorf("your package manager updates Tovrik Mod Loader: get version {} through it", version);
}

// Downloads the release beside the program, checks its digest and writes
// the program it holds under the new program's name. The package is gone
// afterwards, whatever happened.
Error fetchProgram(const Ctx& ctx, const fetch::FetchConfig& cfg, const std::string& url,
                   const std::string& sha256, const std::string& exe) {
  const std::string package = selfupdate::PackagePath(exe);
  const fetch::Job job{url, package, fetch::Checksum{"sha256", sha256, 0}, std::nullopt, false};
  Error err = job.Run(ctx, cfg);
  if (!err) err = selfupdate::ExtractProgram(package, selfupdate::NewPath(exe), exe);
  std::error_code ec;
  std::filesystem::remove(package, ec);
  return err;
}

// One try now and, while something is left, more one second apart.
void removeLeftovers(Scheduler& tasks, const std::string& exe, int triesLeft) {
  if (selfupdate::RemoveLeftovers(exe)) return;
  if (triesLeft <= 1) {
    Logf("self-update: couldn't remove what the last update left beside {}", exe);
    return;
  }
  tasks.After(kCleanupGap, [&tasks, exe, triesLeft](const Ctx&) { removeLeftovers(tasks, exe, triesLeft - 1); });
}

}  // namespace

std::shared_ptr<const catalog::Catalog> App::LoaderUpdate() {
  std::shared_ptr<const catalog::Catalog> cat = remote_.Catalog().catalog;
  if (!cat || !cat->Loader) return nullptr;
  const catalog::LoaderInfo& rel = *cat->Loader;
  if (rel.Version.empty() || rel.URL.empty() || !catalog::validSHA256(rel.SHA256)) return nullptr;
  if (catalog::CompareVersions(rel.Version, Version()) <= 0) return nullptr;
  return cat;
}

bool App::programManaged() {
  auto exe = hooks_.executablePath();
  return exe && hooks_.programManaged(*exe);
}

bool App::installsItself(const catalog::LoaderInfo& rel) {
  if (programManaged()) return false;
  std::string before;
  {
    auto st = library_.Lock();
    before = st->SelfUpdatedTo;
  }
  if (before != rel.Version) return true;
  if (!loggedSelfUpdateLoop_.exchange(true)) {
    Logf("self-update: version {} was installed but the program reports {}; it is not installed again automatically",
         rel.Version, Version());
  }
  return false;
}

std::string App::recordSelfUpdatedTo(const std::string& version) {
  auto st = library_.Lock();
  std::string before = std::exchange(st->SelfUpdatedTo, version);
  st.SaveOrLog();
  return before;
}

void App::statusSelfUpdate(Json& out) {
  if (auto cat = LoaderUpdate()) {
    out["loaderUpdate"] = cat->Loader->Version;
    PutOmitEmpty(out, "loaderNotes", cat->Loader->Notes);
  }
  if (programManaged()) out["loaderPackaged"] = true;
}

void App::SetServerControl(std::function<void()> stop, std::function<Error()> start) {
  stopServer_ = std::move(stop);
  startServer_ = std::move(start);
}

Error App::StartSelfUpdate() {
  std::shared_ptr<const catalog::Catalog> cat = LoaderUpdate();
  if (!cat) return Error::New("no loader update available");
  if (programManaged()) return packagedError(cat->Loader->Version);
  if (hooks_.gameRunning()) return ErrGameRunning;
  if (selfUpdating_) return Error::New("the loader is already updating");
  // On the scheduler, so that quitting during the download ends it.
  const bool started = tasks_.Go([this, cat](const Ctx& ctx) {
    if (Error err = SelfUpdate(ctx, *cat)) {
      Logf("self-update: {}", err);
      toastEvent("error", "Couldn't update the loader: " + err.text() + ". You're still on " + Version() + ".");
    }
  });
  if (!started) return Error::New("the loader is quitting");
  return {};
}

Error App::SelfUpdate(const Ctx& ctx, const catalog::Catalog& cat) {
  if (!cat.Loader) return Error::New("no loader update available");
  const catalog::LoaderInfo rel = *cat.Loader;
  if (selfUpdating_.exchange(true)) return Error::New("the loader is already updating");
  Error err = [&]() -> Error {
    auto exe = hooks_.executablePath();
    if (!exe) return exe.error();
    if (hooks_.programManaged(*exe)) return packagedError(rel.Version);
    {
      // The operation lock keeps installs and applies out while the program
      // changes; it is let go before the restart, which waits for running
      // requests (and so for any operation waiting behind this one).
      Install in = beginInstall(ctx, "Updating the loader");
      OnExit release{in.release};
      activity_.Record().name("Tovrik Mod Loader " + rel.Version);
      if (Error e = fetchProgram(in.ctx, config_.fetchConfig, updateURL(rel.URL), rel.SHA256, *exe)) {
        return in.ctx->Cancelled() ? Wrapf(e, "stopped: {}") : e;
      }
      if (Error e = selfupdate::Swap(*exe)) return e;
    }
    Logf("loader updated {} -> {}, restarting", Version(), rel.Version);
    const std::string before = recordSelfUpdatedTo(rel.Version);
    if (Error e = restart(*exe)) {
      if (Error undo = selfupdate::Undo(*exe)) Logf("self-update: putting the previous program back: {}", undo);
      recordSelfUpdatedTo(before);
      return e;
    }
    return {};
  }();
  // After a good restart the flag stays: this process is quitting.
  if (err) selfUpdating_ = false;
  return err;
}

Error App::restart(const std::string& exe) {
  // A loader that ran only in the tray stays in the tray.
  std::vector<std::string> args;
  if (!window_->IsOpen()) args.push_back("--background");
  // The new loader takes the port only once this one has let it go.
  if (stopServer_) stopServer_();
  if (Error err = hooks_.startProgram(exe, args)) {
    if (startServer_) {
      if (Error serveErr = startServer_()) Logf("restarting server: {}", serveErr);
    }
    return Wrapf(err, "relaunch: {}");
  }
  restarted_ = true;
  Quit();
  return {};
}

void App::CleanupOldExe() {
  auto exe = hooks_.executablePath();
  if (!exe) return;
  tasks_.Go([this, path = *exe](const Ctx&) { removeLeftovers(tasks_, path, kCleanupTries); });
}

}  // namespace tov::app
