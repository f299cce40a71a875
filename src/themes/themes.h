// Theme sets of the Wisket mod: the project site builds a user's themes into
// one VPK for one game version and one Wisket version. This asks the site for
// such a build and sorts its answer into a built key, a temporary failure
// (asking again later may work) or a final one (the set does not build for
// this pair, or is gone).
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "fetch/fetch.h"

namespace tov::themes {

// The file of the Wisket mod a built set replaces.
inline constexpr const char* kSetFile = "wisket_set_dir.vpk";

// Causes of a failed rebuild, tested with Is: the set may build later, or it
// does not build for this game and Wisket version.
extern const Error errSetLater;
extern const Error errSetBroken;

struct Rebuild {
  std::string key;   // the built set's key on success
  Error err;         // wraps errSetLater or errSetBroken
  std::string note;  // with errSetBroken: a message kept for the user (may be "")
};

// Asks siteBase's builder to build set `key` for game version `game` and
// Wisket version `core` (one POST, its answer read up to 1 MiB).
Rebuild RequestRebuild(const Ctx& ctx, const fetch::FetchConfig& cfg, const std::string& siteBase,
                       const std::string& key, const std::string& game, const std::string& core);

// The address of a built set's file.
std::string SetFileURL(const std::string& siteBase, const std::string& builtKey);

// The host name of the site (for messages pointing to its theme editor).
std::string SiteHost(const std::string& siteBase);

// True when the file starts with the VPK signature (0x55AA1234, little endian).
bool HasVPKSignature(std::string_view head);

}  // namespace tov::themes
