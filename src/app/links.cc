// What the loader does with a tovmod: link: install a catalog or repository
// mod, offer to add a repository, install a theme set, or open a GameBanana
// item in the page. Every outcome reaches the user as a page event.
#include <exception>

#include "app/app.h"
#include "base/log.h"
#include "base/on_exit.h"
#include "base/strings.h"
#include "links/links.h"
#include "themes/themes.h"

namespace tov::app {

// Without this hook, installRepoLink skips the refresh and installs from the list already loaded.
// Set it before links are handled, as no lock guards it.
void App::SetRepoRefresher(std::function<Error(const Ctx& ctx, const std::string& repoID)> refresh) {
  refreshRepoHook_ = std::move(refresh);
}

void App::HandleURL(const Ctx& ctx, const std::string& link) {
  // A fault in any step is reported, never allowed to end the loader.
  try {
    handleLink(ctx, link);
  } catch (const std::exception& e) {
    Logf("tovmod link {}: panic {}", links::Quote(link), e.what());
    toastEvent("error", "That link couldn't be handled.");
  } catch (...) {
    Logf("tovmod link {}: panic unknown failure", links::Quote(link));
    toastEvent("error", "That link couldn't be handled.");
  }
}

void App::handleLink(const Ctx& ctx, const std::string& text) {
  // Quoted: a link is outside text and must not be able to forge log lines.
  Logf("tovmod link: {}", links::Quote(Excerpt(text, links::kMaxLink + 16)));
  // Comes before parsing so that the message about an unknown link has a window to appear in.
  ShowWindow();
  auto parsed = links::Parse(text);
  if (!parsed) {
    toastEvent("error", "Unknown link: " + parsed.error().text());
    return;
  }
  const links::Link& l = *parsed;
  // An install link with a repository must be tested first, or the next branch would look its id
  // up in the built-in catalog.
  if (l.Action == "install" && !l.Repo.empty()) {
    installRepoLink(ctx, l.Repo, l.ID);
  } else if (l.Action == "install") {
    toastEvent("info", "Installing " + l.ID + "…");
    auto msg = installFromLink(ctx, l.ID);
    if (msg) {
      toastEvent("ok", *msg);
    } else {
      toastEvent("error", msg.error().text());
    }
  } else if (l.Action == "repo-add") {
    // The page asks the user; nothing is added without their say.
    pushEvent(Event{.kind = "repo-add", .text = l.URL});
  } else if (l.Action == "wisket-set") {
    toastEvent("info", "Installing your themes…");
    if (Error err = InstallSet(ctx, l.ID)) {
      // A set that has to wait is not a failure, so it is shown as information.
      if (err.Is(themes::errSetLater)) {
        toastEvent("info", err.text());
      } else {
        toastEvent("error", "Your themes: " + err.text());
      }
    } else if (hooks_.gameRunning()) {
      toastEvent("ok", "Your themes are installed. Restart Deadlock to see your themes.");
    } else {
      toastEvent("ok", "Your themes are installed.");
    }
  } else if (l.Action == "gamebanana") {
    pushEvent(Event{.kind = "open", .model = l.Model, .gbId = l.GBID});
  }
}

// Looks the mod up twice: here for the repository's name and to stop early if it isn't added, then
// inside InstallRepoMod, which sees the offer as the refresh left it. Each outcome is shown as a
// toast, so nothing is returned.
void App::installRepoLink(const Ctx& ctx, const std::string& repoID, const std::string& modID) {
  RepoOffer found;
  if (const RepoLookup& lookup = remote_.Lookup()) {
    auto st = library_.Lock();
    found = lookup(repoID, modID);
  }
  if (!found.repoFound) {
    toastEvent("error", "This mod comes from a repository you haven't added yet (" + repoID +
                            "). Get the repository's link from its author and add it in Settings > "
                            "Repositories first.");
    return;
  }
  toastEvent("info", "Installing " + modID + " from " + found.repoName + "…");
  if (refreshRepoHook_) {
    // A failed refresh ends the install rather than falling back on the older list.
    if (Error err = refreshRepoHook_(ctx, repoID)) {
      toastEvent("error", found.repoName + ": " + err.text());
      return;
    }
  }
  if (Error err = InstallRepoMod(ctx, repoID, modID)) {
    toastEvent("error", err.text());
    return;
  }
  // The id stands in if the record is gone by the time it is read. A mod with an empty version
  // shows just its name, since the joining space is trimmed.
  std::string display = modID;
  {
    auto st = library_.Lock();
    if (const mods::Mod* m = st->FindMod(repoID + "/" + modID)) {
      display = std::string(TrimSpace(m->Name + " " + m->Version));
    }
  }
  toastEvent("ok", display + " installed from " + found.repoName + ".");
}

// Returns the sentence for the success toast. Unlike InstallCatalogMod it leaves a theme set on
// the mod, skips the download when nothing newer is offered, and switches a disabled mod on.
Result<std::string> App::installFromLink(const Ctx& ctx, const std::string& id) {
  auto offerOf = [&]() -> std::optional<catalog::Mod> {
    const auto cat = remote_.Catalog().catalog;
    const catalog::Mod* m = cat ? cat->FindMod(id) : nullptr;
    return m ? std::optional(*m) : std::nullopt;
  };
  // Only an id absent from the loaded catalog costs a refresh; a known one is taken from that
  // catalog whatever its age.
  if (!offerOf()) {
    if (Error err = refreshCatalogForLink(ctx)) return Fail(Wrapf(err, "couldn't load the Tovrik mod list: {}"));
  }
  // Looked up again, because the refresh may have replaced the catalog.
  const std::optional<catalog::Mod> offer = offerOf();
  if (!offer) return Fail(Errorf("{} is not a Tovrik mod", links::Quote(id)));
  std::optional<mods::Mod> installed;
  {
    auto st = library_.Lock();
    if (const mods::Mod* m = st->FindMod(id)) installed = *m;
  }
  const std::string label = offer->Name + " " + offer->Version;

  Install in = beginInstall(ctx, "Installing " + offer->Name);
  OnExit release{in.release};
  std::string verb;
  // With 1.3 installed, an offer of 1.2 or 1.3 downloads nothing and an offer of 1.4 updates.
  if (installed && catalog::CompareVersions(offer->Version, installed->Version) <= 0) {
    verb = "is already installed";
  } else {
    if (Error err = installCatalogLocked(in.ctx, id)) {
      return Fail(Wrapf(stopped(in.ctx, err), "{}: {}", offer->Name));
    }
    verb = installed ? "updated" : "installed";
  }
  {
    auto st = library_.Lock();
    if (mods::Mod* m = st->FindMod(id); m && !m->Enabled) {
      m->Enabled = true;
      // A mod that was only switched on says so; after a download, "updated" or "installed" is
      // kept.
      if (verb == "is already installed") verb = "enabled";
      st.SaveOrLog();
    }
  }
  // Runs even if nothing was downloaded, which gives a change still pending from earlier another
  // try.
  if (Error err = changedLocked()) return Fail(err);
  std::string tail;
  // changedLocked reports success for some changes that remain pending, so the reason is worked
  // out here. A running game is tested first, because it leaves the change pending as well and
  // would otherwise get the message about foreign paks.
  if (hooks_.gameRunning()) {
    tail = ". It will be applied when you close Deadlock.";
  } else if (!library_.Lock()->PendingApply) {
    tail = ".";
  } else {
    tail = ". It goes into the game once the foreign pak files are imported or deleted.";
  }
  return label + " " + verb + tail;
}

}  // namespace tov::app
