/*
 * Links contexts into a tree: a child owns its parent through parent_, while the parent holds its
 * children weakly, so neither keeps the other alive in a cycle. Cancel sets the flag under mu_,
 * then wakes sleepers, runs callbacks and descends into children with the lock released.
 */
#include "base/context.h"

namespace tov {

const Error ErrCanceled = Error::New("context canceled");

Ctx Context::Background() {
  static Ctx bg = std::make_shared<Context>();
  return bg;
}

std::pair<Ctx, std::function<void()>> Context::WithCancel(const Ctx& parent) {
  auto child = std::make_shared<Context>();
  child->parent_ = parent;
  if (parent) {
    bool already;
    {
      // Checking and adding under the parent's lock means a concurrent Cancel either finds the
      // child in the list or is seen here as already done.
      std::lock_guard lock(parent->mu_);
      already = parent->Cancelled();
      if (!already) {
        // Long-lived parents (the background context) get many short-lived
        // children; forget the ones that are gone now and then.
        auto& kids = parent->children_;
        if (kids.size() >= 64 && kids.size() % 64 == 0) {
          std::erase_if(kids, [](const std::weak_ptr<Context>& w) { return w.expired(); });
        }
        kids.push_back(child);
      }
    }
    if (already) child->Cancel();
  }
  // The cancel function holds the child weakly, so keeping it does not prolong the child's life;
  // once the child is gone it does nothing.
  std::weak_ptr<Context> weak = child;
  return {child, [weak]() {
            if (auto c = weak.lock()) c->Cancel();
          }};
}

void Context::Cancel() {
  std::vector<std::weak_ptr<Context>> children;
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    // Only the first call gets past the exchange, so each callback runs once.
    if (cancelled_.exchange(true)) return;
    children.swap(children_);
    callbacks.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& f : callbacks) f();
  for (auto& w : children) {
    if (auto c = w.lock()) c->Cancel();
  }
}

bool Context::WaitFor(Duration d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return Cancelled(); });
}

Ctx Context::WithValue(const Ctx& parent, const void* key, std::shared_ptr<const void> value) {
  auto [child, cancel] = WithCancel(parent);
  child->key_ = key;
  child->value_ = std::move(value);
  return child;
}

std::shared_ptr<const void> Context::Value(const void* key) const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->key_ == key && key != nullptr) return c->value_;
  }
  return nullptr;
}

void Context::OnCancel(std::function<void()> f) {
  {
    std::lock_guard lock(mu_);
    if (!Cancelled()) {
      callbacks_.push_back(std::move(f));
      return;
    }
  }
  // Called unlocked, so f may use this context again.
  f();
}

}  // namespace tov
