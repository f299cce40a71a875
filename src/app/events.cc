// The user's stop of an install and the page's toasts.
#include <filesystem>

#include "app/app.h"
#include "fsutil/fsutil.h"

namespace tov::app {

// Gives ErrStopped only when the user's stop is on record and ctx is cancelled; any other failure
// keeps its own text.
Error App::stopped(const Ctx& ctx, const Error& err) {
  if (err && activity_.Record().wasStopped() && ctx && ctx->Cancelled()) return ErrStopped;
  return err;
}

void App::toastEvent(const std::string& level, const std::string& text) {
  pushEvent(Event{.kind = "toast", .level = level, .text = text});
}

// A cancelled download is kept as path plus ".part"; otherwise, or if the rename fails, the file
// is removed.
void dropDownload(const Ctx& ctx, const std::string& path) {
  std::error_code ec;
  if (!ctx || !ctx->Cancelled()) {
    std::filesystem::remove(path, ec);
    return;
  }
  ec = fsutil::Rename(path, path + ".part");
  if (ec) std::filesystem::remove(path, ec);
}

}  // namespace tov::app
