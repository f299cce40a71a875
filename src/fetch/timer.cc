#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fetch/fetch.h"

namespace tov::fetch {

namespace {
const char progressKey = 0;  // only its address matters
const Error errDeadline = Error::New("context deadline exceeded");
}  // namespace

struct CancelTimer::State {
  std::mutex mu;
  std::condition_variable cv;
  std::chrono::steady_clock::time_point deadline;
  Duration d;
  bool stop = false;
  bool fired = false;
  std::function<void()> cancel;
  std::thread th;
};

CancelTimer::CancelTimer(const Ctx& parent, Duration d) : st_(std::make_shared<State>()) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  ctx_ = ctx;
  st_->cancel = cancel;
  st_->d = d;
  st_->deadline = std::chrono::steady_clock::now() + d;
  st_->th = std::thread([st = st_] {
    std::unique_lock lock(st->mu);
    while (!st->stop) {
      if (std::chrono::steady_clock::now() >= st->deadline) {
        st->fired = true;
        lock.unlock();
        st->cancel();
        return;
      }
      st->cv.wait_until(lock, st->deadline);
    }
  });
}

CancelTimer::~CancelTimer() {
  {
    std::lock_guard lock(st_->mu);
    st_->stop = true;
  }
  st_->cv.notify_all();
  st_->th.join();
}

void CancelTimer::Reset() {
  std::lock_guard lock(st_->mu);
  st_->deadline = std::chrono::steady_clock::now() + st_->d;
}

bool CancelTimer::Fired() const {
  std::lock_guard lock(st_->mu);
  return st_->fired;
}

Error DeadlineError(const CancelTimer& t, const Error& err) {
  if (!err || !t.Fired()) return err;
  std::string text = err.text();
  const std::string_view canceled = "context canceled";
  if (text.ends_with(canceled)) {
    text.replace(text.size() - canceled.size(), canceled.size(), errDeadline.text());
  } else {
    text = errDeadline.text();
  }
  return Error::Wrap(text, Error::Join({errDeadline, err}));
}

Ctx WithProgress(const Ctx& ctx, ProgressFunc f) {
  return Context::WithValue(ctx, &progressKey, std::make_shared<const ProgressFunc>(std::move(f)));
}

const ProgressFunc* ProgressOf(const Ctx& ctx) {
  if (!ctx) return nullptr;
  auto v = ctx->Value(&progressKey);
  return static_cast<const ProgressFunc*>(v.get());
}

}  // namespace tov::fetch
