// A test application object behind the real server on a free loopback port,
// with helpers that send requests carrying its token.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "server/internal.h"
#include "server/raw_http.h"
#include "server/server.h"
#include "support/test_app.h"

namespace tov::server::testing {

class ServedApp : public ::testing::Test {
 protected:
  ServedApp() = default;
  // An App built with these start-up values (request settings, addresses).
  explicit ServedApp(app::AppConfig config) : t(std::move(config)) {}

  void SetUp() override {
    t->SetToken(LoadToken(t.dataDir));
    ASSERT_FALSE(Start(*t, {.preferredPort = 0}));
    port = ReadInstancePort(t.dataDir);
  }
  void TearDown() override {
    Stop();
  }
  RawAnswer get(const std::string& path) { return Request(port, "GET", path, {{"X-Tov-Token", t->Token()}}); }
  RawAnswer post(const std::string& path, const std::string& body = "") {
    return Request(port, "POST", path, {{"X-Tov-Token", t->Token()}}, body);
  }
  static Json json(const RawAnswer& a) {
    // Answers are small and their key order is part of what is tested.
    Json j = Json::parse(a.body, nullptr, false);
    return j.is_discarded() ? Json() : j;
  }

  tov::testing::TestApp t;
  int port = 0;
};

}  // namespace tov::server::testing
