// The project site's theme-set builder, faked: it answers rebuild requests
// as a test scripts them (a built key, "still building", problems, gone, ...)
// and serves built sets as files.
#pragma once

#include <mutex>
#include <string>

#include "fakes/fake_server.h"

namespace tov::tools {

class FakeThemeBuilder {
 public:
  explicit FakeThemeBuilder(FakeServer& server) : server_(server) {}
  // Rebuilds answer status with body from now on.
  void Reply(int status, const std::string& body);
  // Rebuilds answer 200 with builtKey, whose file is served with content.
  void Build(const std::string& builtKey, const std::string& content);
  // The answer to one rebuild request.
  tools::Reply Rebuild(const Request& r);

 private:
  FakeServer& server_;
  std::mutex mu_;
  int status_ = 503;
  std::string body_ = R"({"error":"no build scripted"})";
};

}  // namespace tov::tools
