// What the game and Steam write, for tests of the start watch: Steam's app
// manifest with chosen state flags, crash-dump text and file times.
#pragma once

#include <string>
#include <string_view>

#include "base/time.h"

namespace tov::testing {

// A real app manifest (a fixture) made Deadlock's, with these StateFlags and
// LastUpdated.
std::string AppManifest(int flags, const std::string& lastUpdated);
// text as UTF-16LE, the way the game's wide strings hold it.
std::string UTF16LE(std::string_view text);
// Sets a file's modification time; a failure fails the test.
void SetFileTime(const std::string& path, Time t);

}  // namespace tov::testing
