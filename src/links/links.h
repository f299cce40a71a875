// The tovmod: links web pages hand the loader: install a catalog or
// repository mod, offer to add a repository, install a theme set, open a
// GameBanana item. Parse turns a link into what it asks for and refuses
// everything else; a refused link changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tov::links {

// Longest link accepted, in bytes (after trimming white space).
constexpr size_t kMaxLink = 512;

struct Link {
  std::string Action;  // "install", "repo-add", "wisket-set", "gamebanana"
  std::string Repo;    // install from a repository: its id
  std::string ID;      // install: the mod id; wisket-set: the set's key
  std::string URL;     // repo-add: the normalised repository address
  std::string Model;   // gamebanana: "Mod" or "Sound"
  int64_t GBID = 0;    // gamebanana: the item number
};

// The link's request, or an error whose text names the link.
Result<Link> Parse(std::string_view text);

// A theme-set key: 64 lower-case hexadecimal characters.
bool validSetKey(std::string_view key);

// Text in double quotes with backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8, so that whatever a link
// holds shows as one harmless line in a message or the log.
std::string Quote(std::string_view s);

}  // namespace tov::links
