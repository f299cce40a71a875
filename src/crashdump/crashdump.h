// The game's crash dumps: which ones exist in the game folder and the fatal
// error text the game wrote into one. Only reads files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace tov::crashdump {

// What the game writes its fatal errors after, in ASCII or UTF-16LE.
inline constexpr std::string_view marker = "FATAL ERROR:";
// How much of a dump is read: the message sits near the start, and a dump
// can be far larger.
inline constexpr size_t maxRead = 32u << 20;

struct Dump {
  std::string Name;
  std::string Path;  // never written out
  tov::Time Time;    // the file's modification time
  bool Error = false;  // the name ends with "_error.mdmp"

  Json ToJSON() const;
};

// The folder the game writes its dumps into: game/bin/win64 of the game folder.
std::string Dir(const std::string& gameDir);

// The dumps ("deadlock_*.mdmp", any case) in the game's dump folder that
// were written strictly after since, newest first. A folder that cannot be
// read has no dumps.
std::vector<Dump> Find(const std::string& gameDir, Time since);

// The fatal error text in the first maxRead bytes of the dump; empty when
// there is none or the file cannot be read.
std::string Message(const std::string& path);

// The fatal error text found in bytes: of the texts that follow the marker
// (ASCII or UTF-16LE), the one found most often, the longer one of equally
// frequent texts; empty when none has more than 3 characters.
std::string MessageFrom(std::string_view bytes);

}  // namespace tov::crashdump
