// Progress answers, the user's stop, and the page's event queue.
#include <filesystem>

#include "app/app.h"

namespace tov::app {

namespace {
constexpr size_t kEventCapacity = 20;
}

ProgressView App::Progress() {
  ProgressView v;
  {
    std::lock_guard lock(mu);
    v.busy = busy;
  }
  prog.fill(v);
  return v;
}

bool App::Cancel() { return prog.stop(); }

Error App::stopped(const Ctx& ctx, const Error& err) {
  if (err && prog.wasStopped() && ctx && ctx->Cancelled()) return ErrStopped;
  return err;
}

void App::pushEvent(Event e) {
  std::lock_guard lock(mu);
  e.seq = ++eventSeq;
  events.push_back(std::move(e));
  if (events.size() > kEventCapacity) {
    events.erase(events.begin(), events.end() - kEventCapacity);
  }
}

void App::toastEvent(const std::string& level, const std::string& text) {
  pushEvent(Event{.kind = "toast", .level = level, .text = text});
}

std::vector<Event> App::TakeEvents() {
  std::lock_guard lock(mu);
  std::vector<Event> out;
  out.swap(events);
  return out;
}

void dropDownload(const Ctx& ctx, const std::string& path) {
  std::error_code ec;
  if (!ctx || !ctx->Cancelled()) {
    std::filesystem::remove(path, ec);
    return;
  }
  std::filesystem::rename(path, path + ".part", ec);
  if (ec) std::filesystem::remove(path, ec);
}

}  // namespace tov::app
