/*
 * Keeps one scripted answer under a mutex. Build puts the set's file on the server before
 * scripting its key, so a client given the key can already fetch it.
 */
#include "fakes/fake_themes.h"

namespace tov::tools {

void FakeThemeBuilder::Reply(int status, const std::string& body) {
  std::lock_guard lock(mu_);
  status_ = status;
  body_ = body;
}

void FakeThemeBuilder::Build(const std::string& builtKey, const std::string& content) {
  server_.SetFile("/api/wisket/sets/" + builtKey + ".vpk", content);
  Reply(200, R"({"key":")" + builtKey + R"("})");
}

tools::Reply FakeThemeBuilder::Rebuild(const Request&) {
  std::lock_guard lock(mu_);
  return tools::Reply{status_, body_, "application/json", {}};
}

}  // namespace tov::tools
