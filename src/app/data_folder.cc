/*
 * Goes through a fixed list of entry names and leaves each one absent, private or moved out of the
 * way. Links are dealt with first, before any permission is examined or changed, so those steps
 * never act on a link's target. Other entries are narrowed where others could write, and renamed
 * aside if that does not help. A failure does not stop the pass: it becomes one of the returned
 * lines, and the next name is handled.
 */
#include "app/data_folder.h"

#include <filesystem>
#include <system_error>

#include "fsutil/fsutil.h"

namespace tov::app {

namespace fs = std::filesystem;

const std::vector<std::string> kDataFolderEntries = {
    "tmp",        "cache",           "mods",          "loader.log", "loader.log.1",
    "state.json", "state.json.broken", "instance.json", "token",      "WebView2",
};

namespace {

// A free name beside path for an entry that is kept but no longer used.
std::string asideName(const fs::path& path) {
  // Tries "mods.set-aside", then "mods.set-aside-2" and so on. symlink_status makes a dangling
  // link count as taken too.
  for (int i = 1;; i++) {
    fs::path p = path;
    p += ".set-aside" + (i == 1 ? std::string() : "-" + std::to_string(i));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return p.string();
  }
}

}  // namespace

std::vector<std::string> ClaimDataFolder(const std::string& dataDir, bool folderWasOpen) {
  std::vector<std::string> lines;
  if (folderWasOpen) {
    lines.push_back("data folder: it was open to other users; nothing they left in it is followed");
  }
  for (const std::string& name : kDataFolderEntries) {
    const fs::path path = fs::path(dataDir) / name;
    std::error_code ec;
    // Looks at the entry itself; following links here would report one with a missing target as
    // absent and leave it in place.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) continue;
    const std::string p = path.string();
    // Removing or renaming a link touches only the link, never its target.
    if (fs::is_symlink(st)) {
      if (name == "mods") {
        const std::string aside = asideName(path);
        if (std::error_code err = fsutil::Rename(p, aside)) {
          lines.push_back("data folder: mods is a link and could not be set aside: " + err.message());
        } else {
          lines.push_back("data folder: mods was a link; set aside as " + fs::path(aside).filename().string());
        }
        continue;
      }
      fs::remove(path, ec);
      lines.push_back(ec ? "data folder: " + name + " is a link and could not be removed: " + ec.message()
                         : "data folder: " + name + " was a link; removed");
      continue;
    }
    if (!fsutil::OthersCouldWrite(p)) continue;
    // Narrowing works on this user's own entries; another user's stays
    // theirs, so it is set aside whole.
    (void)fsutil::MakePrivate(p);
    // Asks again instead of relying on MakePrivate's result: what counts is whether others can
    // still write.
    if (!fsutil::OthersCouldWrite(p)) continue;
    const std::string aside = asideName(path);
    if (std::error_code err = fsutil::Rename(p, aside)) {
      lines.push_back("data folder: " + name + " belongs to another user and could not be set aside: " + err.message());
    } else {
      lines.push_back("data folder: " + name + " belonged to another user; set aside as " +
                      fs::path(aside).filename().string());
    }
  }
  return lines;
}

}  // namespace tov::app
