// A repository site for tests and demos: a repository document that is
// served only to requests carrying its bearer key, as a paid repository
// would, and that a test can change or make fail.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "fakes/fake_server.h"

namespace tov::tools {

class RepoDocument {
 public:
  // Serves at path on s. With a key, a request without "Authorization:
  // Bearer <key>" is answered 401 (none given) or 403 (a wrong one).
  RepoDocument(FakeServer& s, const std::string& path, const std::string& key);
  // What the next requests get: the document, or with a status other than
  // 200 that status and an empty body.
  void Set(std::string document, int status = 200);

 private:
  struct Shared {
    std::mutex mu;
    std::string document;
    int status = 200;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tov::tools
