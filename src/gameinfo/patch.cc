// Reading and writing the game's gameinfo.gi. Every write goes through the
// atomic helpers: a failed write leaves the previous file in place.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "fsutil/fsutil.h"
#include "gameinfo/internal.h"
#include "steam/steam.h"

namespace tov::gameinfo {
namespace fs = std::filesystem;
namespace {

using EditFn = Result<Edited> (*)(std::string_view);

// The line edit: the first version the loader ever changed is kept once in
// gameinfo.gi.bak, then the file is replaced whole.
FixResult rewrite(const std::string& path, EditFn edit) {
  // Both edits report whether they changed anything. Without a change neither the backup nor the
  // file is written.
  auto text = fsutil::ReadFile(path);
  if (!text) return {false, text.error()};
  auto edited = edit(*text);
  if (!edited) return {false, edited.error()};
  if (!edited->changed) return {};
  const std::string bak = path + ".bak";
  std::error_code ec;
  // The backup is written before the file is replaced, and a failed backup stops the edit.
  // symlink_status doesn't follow links, so even a dangling link at the backup path counts as
  // existing and is left alone.
  if (!fs::exists(fs::symlink_status(bak, ec))) {
    if (Error err = fsutil::WriteFileAtomic(bak, *text)) return {false, err};
  }
  if (Error err = fsutil::WriteFileAtomic(path, edited->text)) return {false, err};
  return {true, Error()};
}

}  // namespace

Result<Report> Status(const std::string& gameDir) {
  auto text = fsutil::ReadFile(steam::Paths(gameDir).gameinfo);
  if (!text) return Fail(text.error());
  return Check(*text);
}

// Creates the addons folder first, then picks the way to write. Any configs, or a file that
// already carries the merge marker, go through set; otherwise the line edit Ensure is enough.
FixResult Fix(const std::string& gameDir, const std::vector<Config>& configs) {
  const steam::GamePaths paths = steam::Paths(gameDir);
  std::error_code ec;
  fs::create_directories(paths.addons, ec);
  if (ec) return {false, fsutil::PathError("mkdir", paths.addons, ec.value())};
  if (!configs.empty() || isMerged(paths.gameinfo)) return set(gameDir, true, configs);
  return rewrite(paths.gameinfo, &Ensure);
}

FixResult Unfix(const std::string& gameDir) {
  const steam::GamePaths paths = steam::Paths(gameDir);
  // Strip only takes out search-path lines, so a file with merged settings goes through set with
  // no configs instead.
  if (isMerged(paths.gameinfo)) return set(gameDir, false, {});
  return rewrite(paths.gameinfo, &Strip);
}

// Reads one byte more than the marker, because hasMarker wants text beyond it. A file that can't
// be opened counts as not merged.
bool isMerged(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(kMergeMarker.size() + 1, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A short file fills only part of the buffer; the zero bytes left over are cut off.
  head.resize(static_cast<size_t>(in.gcount()));
  return hasMarker(head);
}

bool hasMarker(std::string_view text) {
  return text.size() > kMergeMarker.size() && text.starts_with(kMergeMarker);
}

Error CheckConfig(std::string_view text) {
  // Checked before parsing, so an oversized text is never tokenized.
  if (text.size() > MaxConfigSize) return Error::New("the gameinfo.gi is too big");
  auto gi = parseGameInfo(text);
  if (!gi) return Wrapf(gi.error(), "the gameinfo.gi can't be read: {}");
  return Error();
}

}  // namespace tov::gameinfo
