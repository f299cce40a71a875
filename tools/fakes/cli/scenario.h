// Data for the fake servers given on the command line, so browser tests
// and demos can serve their own catalog, GameBanana items and files:
//
//   --site-file /path=LOCAL   serves the file LOCAL at /path on the fake site
//   --catalog FILE            serves FILE as the built-in catalog; in it
//                             {{site}} is the site's address and
//                             {{sha256:/path}} and {{size:/path}} describe a
//                             file given with --site-file
//   --gb-file /path=LOCAL     serves LOCAL at /path on the fake GameBanana
//   --gb-items FILE           adds GameBanana items: a JSON array of
//                             {"model", "record", "files": [{"id", "name",
//                             "path" (LOCAL), "added"}]}; in the file
//                             {{gb}} is the fake GameBanana's address and
//                             {{fixtures}} the shared test fixtures folder
//   --no-fixtures             leaves out the recorded GameBanana items
#pragma once

#include <string>
#include <vector>

#include "fakes/fake_gamebanana.h"

namespace tov::tools {

// SHA-256 of data as lower-case hexadecimal, as catalogs write it.
std::string Sha256Hex(const std::string& data);

// Applies the options above in the order recorded items (from the
// folder gamebanana of fixturesDir), site files, catalog, GameBanana files, items. Returns false
// (after a message on stderr) on a bad option or an unreadable file. Sets
// `catalogGiven` when --catalog was used.
bool ApplyScenario(const std::vector<std::string>& args, const std::string& fixturesDir,
                   FakeSite& site, FakeGameBanana& gb, bool& catalogGiven);

}  // namespace tov::tools
