// Theme sets of the Wisket mod: a link names the user's set on the project
// site; the site builds it for one game version and one Wisket version, and
// the built VPK replaces the Wisket mod's wisket_set_dir.vpk. Until a build
// is ready the file in place (the starter set or the previous build) stays,
// so the game always starts; a failed build never removes it.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "base/log.h"
#include "base/on_exit.h"
#include "base/strings.h"
#include "catalog/catalog.h"
#include "fsutil/fsutil.h"
#include "links/links.h"
#include "mods/foreign.h"
#include "mods/path_lists.h"
#include "themes/themes.h"

namespace tov::app {

namespace {

constexpr const char* kWisket = "wisket";

// The key to ask the site for. A pending SetNext wins over Set, the key last installed, so with
// Set "a" and SetNext "b" it is "b"; empty when neither is set.
std::string sourceKey(const mods::Mod& m) { return !m.SetNext.empty() ? m.SetNext : m.Set; }

// The set file as the mod lists it, "" when it has none.
std::string setFileOf(const mods::Mod& m) {
  for (const auto& f : m.Files) {
    // Case is ignored in the match, but the name comes back as the mod spells it, because
    // installSetLocked builds the path to replace from it.
    if (EqualFold(f, themes::kSetFile)) return f;
  }
  return "";
}

// Reads at most four bytes. gcount keeps the result as short as the file, and a file that can't be
// opened gives "".
std::string headOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char buf[4] = {0};
  in.read(buf, 4);
  return std::string(buf, static_cast<size_t>(in.gcount()));
}

}  // namespace

// Decides from the recorded state alone, without asking the site, whether rebuildSet has anything
// to do.
bool setRebuildDue(const mods::State& st, const std::string& game) {
  const mods::Mod* m = st.FindMod(kWisket);
  if (m == nullptr || sourceKey(*m).empty()) return false;
  if (!m->Enabled || m->Parked || st.TovrikDisabled || game.empty()) return false;
  if (!m->Game.empty() && m->Game != game) return false;
  // With nothing pending, the set is current only if both the game and the Wisket version match
  // its build. One built for game 5 and Wisket 1.2 is due again at game 6 or at Wisket 1.3. A
  // pending key skips this test.
  if (m->SetNext.empty() && m->SetGame == game && m->SetCore == m->Version) return false;
  // SetFailed holds the pair that last failed, such as "6/1.3". That pair isn't asked for again,
  // while a new game or Wisket version gives another string and lifts the block.
  return m->SetFailed != game + "/" + m->Version;
}

bool App::setRebuildDueLocked(const Library::Locked& st, const std::string& game) {
  return setRebuildDue(*st, game);
}

std::string App::siteBase() const { return catalog::siteBase(config_.sites.catalogURL); }

std::string App::brokenNote(const std::string& note, const std::string& game) const {
  if (!note.empty()) return note;
  return "Your themes don't build for game " + game + ": fix them on " + themes::SiteHost(siteBase()) +
         "/themes";
}

themes::Rebuild App::requestRebuild(const Ctx& ctx, const std::string& key, const std::string& game,
                                    const std::string& core) {
  return themes::RequestRebuild(ctx, config_.fetchConfig, siteBase(), key, game, core);
}

// Installs Wisket first if it is missing, asks the site for a build, and only then begins the
// operation that changes files. The library lock is taken in short scopes, so it is never held
// while the site is asked or the set downloaded.
Error App::InstallSet(const Ctx& ctx, const std::string& key) {
  if (!links::validSetKey(key)) return Errorf("{} is not a theme set", links::Quote(key));
  bool tovrikOff = false;
  bool installed = false;
  {
    auto st = library_.Lock();
    tovrikOff = st->TovrikDisabled;
    installed = st->FindMod(kWisket) != nullptr;
  }
  if (tovrikOff) {
    return Error::New(
        "the Tovrik repository is switched off (Settings > Repositories): turn it on to install your themes");
  }
  if (!installed) {
    const auto cat = remote_.Catalog().catalog;
    if (!cat || !cat->FindMod(kWisket)) {
      if (Error err = RefreshCatalog(ctx)) return Wrapf(err, "couldn't load the Tovrik mod list: {}");
    }
    if (Error err = InstallCatalogMod(ctx, kWisket)) return Wrapf(err, "Wisket: {}");
  }
  const std::string game = gameClientVersion();
  if (game.empty()) return Error::New("the game's version is unknown: set the Deadlock folder first");
  std::optional<mods::Mod> wisket;
  {
    auto st = library_.Lock();
    if (const mods::Mod* m = st->FindMod(kWisket)) wisket = *m;
  }
  if (!wisket) return Error::New("Wisket is not installed");
  // A build is requested for an exact game version, so a Wisket without that data can't go on; the
  // check kicked here looks for a newer one.
  if (wisket->Game.empty() || wisket->Builds.empty()) {
    TriggerCheck();
    return Error::New(
        "this Wisket doesn't say which game build it is for: update Wisket in the loader first, then open "
        "the link again");
  }
  const std::string core = wisket->Version;
  themes::Rebuild built;
  // The site isn't asked for a Wisket that is parked or made for another game. The error made here
  // takes the same path as a build that isn't ready.
  if (wisket->Parked || wisket->Game != game) {
    built.err = Error::Wrap("Wisket waits for a version for game " + game, themes::errSetLater);
  } else {
    built = requestRebuild(ctx, key, game, core);
  }

  OpBracket op = beginOp("Installing your themes");
  // Whatever the error, the key is kept in SetNext so that rebuildSet can ask again later. A
  // broken set also records its pair in SetFailed, which stops the retries for that pair.
  if (built.err) {
    const bool broken = built.err.Is(themes::errSetBroken);
    {
      auto st = library_.Lock();
      if (mods::Mod* m = st->FindMod(kWisket)) {
        // setRebuildDue turns down a disabled Wisket, so the pending key would never be asked for
        // without this.
        m->Enabled = true;
        m->SetNext = key;
        m->SetNote.clear();
        m->SetFailed.clear();
        if (broken) {
          m->SetNote = brokenNote(built.note, game);
          m->SetFailed = game + "/" + core;
        }
        st.SaveOrLog();
      }
    }
    if (Error err = changedLocked()) return err;
    if (broken) return built.err;
    Logf("Wisket set {}: {}; the starter set runs until it is built", key, built.err);
    TriggerCheck();
    return Error::Wrap("Your themes go in once they're built for game " + game + " (" + built.err.text() + ").",
                       themes::errSetLater);
  }

  // The site was asked before the operation began, so the game or Wisket may have changed since. A
  // set built for the old pair must not go in.
  const std::string gameNow = gameClientVersion();
  {
    auto st = library_.Lock();
    const mods::Mod* m = st->FindMod(kWisket);
    if (m == nullptr || m->Version != core || m->Parked || (!m->Game.empty() && m->Game != game) ||
        gameNow != game) {
      return Error::New("Wisket changed meanwhile: open the link again");
    }
  }
  if (Error err = installSetLocked(ctx, built.key, game, core)) return err;
  {
    auto st = library_.Lock();
    if (mods::Mod* m = st->FindMod(kWisket)) m->Enabled = true;
  }
  Error err = markAndApplyLocked();
  // The set is stored; it goes in with the next apply.
  if (!err || err.Is(ErrGameRunning) || err.Is(ErrNoGame)) return Error();
  Logf("Wisket set {} stored, not applied: {}", built.key, err);
  if (err.Is(mods::ErrUnknownPaks)) {
    std::vector<std::string> names;
    const std::string addons = steam::Paths(GameDir()).addons;
    if (auto unknown = mods::DescribeUnknown(addons, StateCopy())) {
      for (const auto& u : *unknown) names.push_back(u.Name);
    }
    return Errorf(
        "Deadlock's mods folder has files the loader didn't install ({}): use Put back / Import / Delete on "
        "them in Your mods, then your themes go in",
        fmt::join(names, ", "));
  }
  return err;
}

// The caller has begun the operation but must have let go of the library lock, which is taken
// here.
Error App::installSetLocked(const Ctx& ctx, const std::string& builtKey, const std::string& game,
                            const std::string& core) {
  std::string setFile;
  {
    auto st = library_.Lock();
    if (const mods::Mod* m = st->FindMod(kWisket)) setFile = setFileOf(*m);
  }
  if (setFile.empty()) return Errorf("this Wisket has no {} to replace", themes::kSetFile);
  auto tmp = TempFile("set-*.vpk");
  if (!tmp) return tmp.error();
  OnExit drop{[path = *tmp] {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }};
  if (Error err = fetch::Download(ctx, config_.fetchConfig, themes::SetFileURL(siteBase(), builtKey), *tmp,
                                  fetch::Checksum{"none", "", 0})) {
    return Wrapf(err, "downloading your themes: {}");
  }
  // The download is given no checksum, so this test is what keeps an answer of another kind, such
  // as an error page, from replacing the set.
  if (!themes::HasVPKSignature(headOf(*tmp))) return Error::New("the site's theme set is not a VPK file");
  // The new file takes the old one's place in one rename: the game, or an
  // apply, sees the previous set or the new one, never a part.
  const std::string dest = library_.Store().ModDir(kWisket) + "/" + setFile;
  if (Error err = fsutil::CopyFileAtomic(*tmp, dest)) return err;
  mods::StoreLists(library_.Store()).Record(kWisket, {setFile});
  {
    auto st = library_.Lock();
    // Recorded only after the copy succeeded: an earlier failure leaves these fields describing
    // the file still in place, and a pending key still pending.
    if (mods::Mod* m = st->FindMod(kWisket)) {
      m->Set = builtKey;
      m->SetGame = game;
      m->SetCore = core;
      m->SetNext.clear();
      m->SetNote.clear();
      m->SetFailed.clear();
    }
    st.SaveOrLog();
  }
  Logf("Wisket set {} for game {}, Wisket {} installed", builtKey, game, core);
  return Error();
}

// A build that is late, broken or overtaken by a change is no error to the caller; other failures
// are returned and leave the rebuild due.
Error App::rebuildSet(const Ctx& ctx, const std::string& game) {
  std::string key, core;
  {
    auto st = library_.Lock();
    if (!setRebuildDueLocked(st, game)) return Error();
    const mods::Mod* m = st->FindMod(kWisket);
    key = sourceKey(*m);
    core = m->Version;
  }
  themes::Rebuild built = requestRebuild(ctx, key, game, core);
  if (built.err.Is(themes::errSetLater)) {
    Logf("Wisket set {}: {}; the starter set runs, asking again in {}", key, built.err,
         config_.intervals.parkedRetryInterval);
    return Error();
  }
  if (built.err.Is(themes::errSetBroken)) {
    Logf("Wisket set {}: {}", key, built.err);
    auto st = library_.Lock();
    mods::Mod* m = st->FindMod(kWisket);
    // The lock was free during the request. If the user chose another set or Wisket was updated,
    // this failure belongs to the old pair and must not mark the new one.
    if (m != nullptr && sourceKey(*m) == key && m->Version == core) {
      m->SetNote = brokenNote(built.note, game);
      m->SetFailed = game + "/" + core;
      st.SaveOrLog();
    }
    return Error();
  }
  if (built.err) return built.err;

  OpBracket op = beginOp("Installing your themes for game " + game);
  const std::string gameNow = gameClientVersion();
  {
    auto st = library_.Lock();
    const mods::Mod* m = st->FindMod(kWisket);
    // Unlike InstallSet, this also checks the key and Enabled, so a set chosen or a Wisket turned
    // off during the request isn't overridden.
    if (m == nullptr || sourceKey(*m) != key || m->Version != core || m->Parked || !m->Enabled ||
        (!m->Game.empty() && m->Game != game) || gameNow != game) {
      return Error();
    }
  }
  if (Error err = installSetLocked(ctx, built.key, game, core)) {
    return Wrapf(err, "Wisket set for game {}: {}", game);
  }
  return changedLocked();
}

}  // namespace tov::app
