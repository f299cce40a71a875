/*
 * Serves one document that can be swapped while the server runs; handler and setter share it under
 * a mutex, so text and status change together.
 */
#include "fakes/fake_repo.h"

namespace tov::tools {

RepoDocument::RepoDocument(FakeServer& s, const std::string& path, const std::string& key) {
  s.Handle("GET", path, [shared = shared_, key](const Request& req) {
    Reply r;
    if (!key.empty()) {
      auto it = req.headers.find("Authorization");
      if (it == req.headers.end() || it->second != "Bearer " + key) {
        // A missing header gives 401, a wrong key 403; an empty key skips this check.
        r.status = it == req.headers.end() ? 401 : 403;
        r.body = R"({"error":"this repository needs a valid key"})";
        return r;
      }
    }
    std::lock_guard lock(shared->mu);
    r.status = shared->status;
    if (r.status == 200) r.body = shared->document;
    return r;
  });
}

void RepoDocument::Set(std::string document, int status) {
  std::lock_guard lock(shared_->mu);
  shared_->document = std::move(document);
  shared_->status = status;
}

}  // namespace tov::tools
