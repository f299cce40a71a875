// What the loader knows of the user's repositories at run time: the last
// fetch of each (its document, status word, error and time) and a copy of
// each stored record, so that an offer can be looked up while the library's
// state lock is held. Its lock is a leaf: taken after the state lock when
// both are needed, and nothing else is taken while it is held. Nothing here
// is saved.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "catalog/catalog.h"
#include "mods/state.h"

namespace tov::app {

// The last fetch of one repository.
struct RepoState {
  std::shared_ptr<const catalog::Catalog> cat;  // none when the fetch gave none
  std::string status;                           // "ok", "key", "unreachable", "invalid"
  std::string err;
  Time fetched;
};

class Repositories {
 public:
  // Replaces the copies of the stored records (at start-up).
  void Reset(const std::vector<mods::Repo>& records);
  // A stored record was added or changed.
  void Remember(const mods::Repo& r);
  // A record was removed: its copy and its last fetch go.
  void Forget(const std::string& id);
  std::optional<mods::Repo> Record(const std::string& id) const;
  // Records why a repository's key could not be opened ("" once it opens);
  // true when that differs from the last time, so a failure is logged once
  // per change rather than at every refresh or install.
  bool KeyProblem(const std::string& id, const std::string& why);

  void SetState(const std::string& id, RepoState s);
  std::optional<RepoState> State(const std::string& id) const;
  // Whether a fetched document names this picture: its own icon or one of
  // its mods' images (the image cache serves only pictures named so).
  bool NamesPicture(const std::string& address) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, mods::Repo> records_;  // mu_
  std::map<std::string, RepoState> states_;    // mu_
  std::map<std::string, std::string> keyProblems_;  // mu_
};

}  // namespace tov::app
