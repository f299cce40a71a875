/*
 * Three maps keyed by repository ID share one mutex: record copies, last fetches and last key
 * problems. Readers get copies, which stay valid after the entry is replaced or forgotten.
 */
#include "app/repositories.h"

namespace tov::app {

void Repositories::Reset(const std::vector<mods::Repo>& records) {
  std::lock_guard lock(mu_);
  records_.clear();
  for (const auto& r : records) records_[r.ID] = r;
}

void Repositories::Remember(const mods::Repo& r) {
  std::lock_guard lock(mu_);
  records_[r.ID] = r;
}

void Repositories::Forget(const std::string& id) {
  std::lock_guard lock(mu_);
  records_.erase(id);
  states_.erase(id);
  keyProblems_.erase(id);
}

bool Repositories::KeyProblem(const std::string& id, const std::string& why) {
  std::lock_guard lock(mu_);
  // A missing entry starts as "", so a first success reports no change. The calls "", "locked",
  // "locked", "" return false, true, false, true.
  std::string& last = keyProblems_[id];
  if (last == why) return false;
  last = why;
  return true;
}

std::optional<mods::Repo> Repositories::Record(const std::string& id) const {
  std::lock_guard lock(mu_);
  if (auto it = records_.find(id); it != records_.end()) return it->second;
  return std::nullopt;
}

// Stores a state even for an ID without a record, so callers check that the repository still
// exists first.
void Repositories::SetState(const std::string& id, RepoState s) {
  std::lock_guard lock(mu_);
  states_[id] = std::move(s);
}

std::optional<RepoState> Repositories::State(const std::string& id) const {
  std::lock_guard lock(mu_);
  if (auto it = states_.find(id); it != states_.end()) return it->second;
  return std::nullopt;
}

bool Repositories::NamesPicture(const std::string& address) const {
  // A document may have no icon or image, and its empty field would match an empty address.
  if (address.empty()) return false;
  std::lock_guard lock(mu_);
  for (const auto& [id, st] : states_) {
    if (!st.cat) continue;
    if (st.cat->Icon == address) return true;
    for (const auto& m : st.cat->Mods) {
      if (m.Image == address) return true;
    }
  }
  return false;
}

}  // namespace tov::app
