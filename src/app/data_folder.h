// The data folder's own entries, made trustworthy before anything reads,
// writes, cleans or prunes through them. A folder that was open to other
// users may hold their links (tmp -> the user's documents, loader.log -> a
// shell start-up file) or their files; the loader follows none of them.
#pragma once

#include <string>
#include <vector>

namespace tov::app {

// The names in the data folder that belong to the loader.
extern const std::vector<std::string> kDataFolderEntries;

// Makes every entry of kDataFolderEntries in dataDir a real file or folder
// of this user's, or absent: a symbolic link is removed (a linked "mods" is
// renamed aside, so the mods it leads to stay whole), an entry that still
// belongs to another user after narrowing its mode is renamed aside, and one
// of this user's that others could write is narrowed to the user alone.
// folderWasOpen says the folder itself could be written by others. Returns
// the lines to log (none when there was nothing to do).
std::vector<std::string> ClaimDataFolder(const std::string& dataDir, bool folderWasOpen);

}  // namespace tov::app
