// Files dropped on the window: the shell hands over the local paths, and
// each one is added as a local mod the way an upload adds it. The page made
// no request, so it hears how it went through toasts.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "base/clean_text.h"
#include "base/log.h"
#include "mods/extract.h"

namespace tov::app {

namespace {

std::string countOf(size_t n, const char* noun) { return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s"); }

// Only the user's own regular files are read: a folder, a device or a pipe
// that came with the drop is refused before anything opens it.
Error checkDropped(const std::string& path, const std::string& name) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (ec) return Errorf("cannot read it: {}", ec.message());
  if (std::filesystem::is_directory(st)) return Error::New("a folder can't be added: drop the mod files in it");
  if (!std::filesystem::is_regular_file(st)) return Error::New("not a file");
  if (!mods::IsModFileName(name)) return Error::New("only .zip, .rar, .7z, .vpk and gameinfo.gi files can be added");
  return {};
}

}  // namespace

void App::AddDroppedFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  Logf("window: {} dropped", countOf(paths.size(), "file"));
  toastEvent("info", "Adding " + countOf(paths.size(), "file"));
  size_t added = 0;
  for (const std::string& path : paths) {
    const std::string name = std::filesystem::path(path).filename().string();
    Error err = checkDropped(path, name);
    if (!err) err = AddLocal(path, name);
    if (err) {
      const std::string text = fmt::format("{}: {}", CleanName(name, "dropped file"), err.text());
      Logf("dropped file {}", text);
      toastEvent("error", text);
      continue;
    }
    added++;
  }
  if (added > 0) toastEvent("ok", countOf(added, "mod") + " added");
}

}  // namespace tov::app
