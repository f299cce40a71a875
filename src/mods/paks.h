// Placing the enabled mods' VPKs into the game's addons folder under the
// numbered names the game loads (pak01_dir.vpk ... pak99_dir.vpk), and the
// scan for pak files the loader did not place. These change the state they
// are given and the callers save it afterwards. Apply copies whole VPKs, so
// the application runs it on a copy of its state outside the state lock
// (the operation lock keeps the mod list still) and carries the results
// over with TakePlacement.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "mods/state.h"

namespace tov::mods {

// The game loads at most this many numbered paks.
inline constexpr int kMaxPaks = 99;

// "pak%02d_dir.vpk" for n in 1..99.
std::string PakName(int n);
// True for "pak" + two decimal digits + "_dir.vpk", ignoring letter case.
bool IsPakName(const std::string& name);

// The identity of the unknown-paks failure; the error returned by Apply and
// UnknownPaksError wraps it, so callers test with err.Is(ErrUnknownPaks).
extern const Error ErrUnknownPaks;
// "the addons folder has VPKs this loader didn't install: a, b (import them first)".
Error UnknownPaksError(const std::vector<std::string>& files);

// What an import of unknown paks did. Both halves count together: the
// files moved before a failure stay moved, so their mods must be recorded
// even when err is set.
struct ImportResult {
  std::vector<Mod> added;
  Error err;
};

// The identity of the refusal to place a store file written in place since
// it was hashed; ModFilesChangedError wraps it.
extern const Error ErrModFilesChanged;
// "mod <name>'s files changed on disk: reinstall it".
Error ModFilesChangedError(const std::string& name);

// The mod store: one folder per mod id inside Dir.
struct Store {
  std::string Dir;

  std::string ModDir(const std::string& id) const;

  // Brings the addons folder in line with the wanted list. Never writes
  // while a pak the loader did not place is present. save, when given,
  // writes the state: it is called to keep the planned paks on disk before
  // the first of them is renamed into place. Once stop (null: never) is
  // cancelled the run ends before the next pak, or inside its copy, with an
  // error that Is ErrCanceled: every name keeps either its old recorded
  // file or its new one, recorded as a failed run records what it wrote.
  Error Apply(State& st, const std::string& addons, const std::function<Error()>& save = {},
              const Ctx& stop = nullptr) const;
  // Deletes the paks the loader placed (mods off, repair); returns the
  // number of files removed.
  Result<int> RemoveOurPaks(State& st, const std::string& addons) const;

  // Takes the named unknown paks over as new local mods (one per file),
  // moving each file into the store. Returns the mods added so far even on
  // failure.
  ImportResult ImportPaks(State& st, const std::string& addons, std::vector<std::string> names) const;
  // Makes one unknown pak a mod of its own; a pak that displaced one of the
  // loader's mods takes that mod's place as "<name> (your copy)".
  Result<Mod> KeepPak(State& st, const std::string& addons, const std::string& name) const;
  // Puts the loader's own file back under a recorded pak name; true when a
  // file was written.
  Result<bool> RestorePak(State& st, const std::string& addons, const std::string& name) const;
};

// Ends what an interrupted apply left: the planned paks found in place with
// their planned size and hash join the applied records (they are the
// loader's own) and the apply is marked due again. Copies never renamed
// into place are removed, planned or not (a kill can cut a copy off before
// its plan is saved).
void SettlePlanned(State& st, const std::string& addons);

// Carries what Apply (and SettlePlanned) wrote on a copy of the state into
// to: the placed and planned paks, the apply flags and each mod's Paks.
void TakePlacement(const State& from, State& to);

// The wanted placement: one record per enabled mod file, in list order,
// with Name the pak name and ModID "<mod id>/<file name>" (the source);
// Size and SHA256 are filled in by Apply.
Result<std::vector<AppliedPak>> Desired(const State& st);

// The old records with each written record replacing the one of the same
// name (ignoring case) in place, or appended.
std::vector<AppliedPak> mergeApplied(const std::vector<AppliedPak>& old,
                                     const std::vector<AppliedPak>& written);

// The pak-named files in addons that the records do not account for (by
// name, size and SHA-256), sorted. A missing folder has none.
Result<std::vector<std::string>> UnknownPaks(const std::string& addons,
                                             const std::vector<AppliedPak>& applied);

// A short lower-case id fragment of any text ("mod" when nothing is left).
std::string Slugify(const std::string& text);
// "local-" + Slugify(name) + "-" + 6 random hex characters.
std::string NewLocalID(const std::string& name);

}  // namespace tov::mods
