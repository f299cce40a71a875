// What the start watch keeps between its ticks: the start failure the page
// shows and the times of the current game run and the last run without
// mods. Lives with the state (Library's run-time fields, under the state
// lock) and is never saved: the saved part is StartSeen, CorruptSeen,
// Repair and NoModsRun in the state itself.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/time.h"

namespace tov::app {

// A start of the game that went wrong: a crash dump written right after a
// launch (or one the game marks as an error), or Steam reporting damaged
// game files.
struct StartFail {
  std::string Message;  // the game's fatal error text
  std::string Dump;     // the dump file's name
  tov::Time Time;
  bool Corrupt = false;      // Steam reports corrupt files
  bool WithoutMods = false;  // it happened during a run without mods

  Json ToJSON() const;
};

struct StartRun {
  std::optional<StartFail> fail;
  // Fatal error texts already read out of dumps, by path.
  std::map<std::string, std::string> dumpMsgs;
  Time runningSince;  // zero while the game is not running
  Time noModsFrom, noModsTo;  // the last run without mods; noModsTo zero while it lasts
  std::string gameinfoErr;    // the watch's last gameinfo.gi error, logged once
};

}  // namespace tov::app
