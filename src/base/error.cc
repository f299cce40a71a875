/*
 * Builds immutable, shared error nodes: copies share one Rep, and its address is the identity Is
 * compares while walking the causes. A null rep_ means no failure.
 */
#include "base/error.h"

namespace tov {

namespace {
const std::string& emptyText() {
  static const std::string empty;
  return empty;
}
}  // namespace

Error Error::New(std::string text) {
  return Error(std::make_shared<const Rep>(Rep{std::move(text), {}}));
}

Error Error::Wrap(std::string text, const Error& cause) {
  if (!cause) return Error();
  return Error(std::make_shared<const Rep>(Rep{std::move(text), {cause}}));
}

Error Error::Join(const std::vector<Error>& errs) {
  std::vector<Error> kept;
  std::string text;
  for (const auto& e : errs) {
    if (!e) continue;
    if (!kept.empty()) text += '\n';
    text += e.text();
    kept.push_back(e);
  }
  if (kept.empty()) return Error();
  return Error(std::make_shared<const Rep>(Rep{std::move(text), std::move(kept)}));
}

const std::string& Error::text() const { return rep_ ? rep_->text : emptyText(); }

Error Error::cause() const {
  // Joined errors have no single cause, so two or more give the empty error; a join that kept just
  // one returns that one.
  if (!rep_ || rep_->causes.size() != 1) return Error();
  return rep_->causes.front();
}

bool Error::Is(const Error& target) const {
  // The empty error matches only another empty one.
  if (!rep_ || !target.rep_) return rep_ == target.rep_;
  if (rep_ == target.rep_) return true;
  for (const auto& c : rep_->causes) {
    if (c.Is(target)) return true;
  }
  return false;
}

}  // namespace tov
