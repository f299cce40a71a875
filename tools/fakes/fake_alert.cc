/*
 * Answers alert requests from a count of phones per key held in memory, with one mutex over all
 * state because handlers and test calls share it. A relay request is recorded first, may then be
 * met by a queued failure, and only after that is parsed and acted on. Linking a phone by request
 * bypasses both the record and the failures. The handlers hold this object's address, so it must
 * outlive their use.
 */
#include "fakes/fake_alert.h"

#include <nlohmann/json.hpp>

namespace tov::tools {

FakeAlertRelay::FakeAlertRelay(FakeServer& server) {
  server.Handle("POST", "/api/alert", [this](const Request& r) { return answer(r); });
  server.Handle("POST", "/api/alert/phone", [this](const Request& r) {
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // ends in the 400 below.
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (!j.is_object() || !j.contains("key") || !j["key"].is_string()) return Reply{.status = 400};
    LinkPhone(j["key"].get<std::string>());
    return Reply{.body = R"({"ok":true})"};
  });
}

void FakeAlertRelay::LinkPhone(const std::string& key) {
  std::lock_guard lock(mu_);
  phones_[key]++;
}

int FakeAlertRelay::Phones(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = phones_.find(key);
  return it == phones_.end() ? 0 : it->second;
}

void FakeAlertRelay::FailNext(std::vector<int> statuses) {
  std::lock_guard lock(mu_);
  // Replaces failures still waiting from an earlier call instead of adding to them.
  failures_.assign(statuses.begin(), statuses.end());
}

std::vector<std::string> FakeAlertRelay::Bodies() const {
  std::lock_guard lock(mu_);
  return bodies_;
}

std::vector<std::pair<std::string, std::string>> FakeAlertRelay::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

Reply FakeAlertRelay::answer(const Request& r) {
  std::lock_guard lock(mu_);
  bodies_.push_back(r.body);
  if (!failures_.empty()) {
    const int status = failures_.front();
    failures_.pop_front();
    return Reply{.status = status};
  }
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_object() || !j.contains("key") || !j["key"].is_string()) return Reply{.status = 400};
  const std::string key = j["key"].get<std::string>();
  // The first matching key decides: a body with both "status" and "send" only reports the count
  // and pushes nothing.
  if (j.contains("status")) {
    auto it = phones_.find(key);
    return Reply{.body = nlohmann::json{{"phones", it == phones_.end() ? 0 : it->second}}.dump()};
  }
  if (j.contains("send") && j["send"].is_string()) {
    sent_.emplace_back(key, j["send"].get<std::string>());
    return Reply{.body = "{}"};
  }
  if (j.contains("unlink")) {
    // Drops the key's whole count, so three linked phones become none; an unknown key gets the
    // same answer.
    phones_.erase(key);
    return Reply{.body = "{}"};
  }
  return Reply{.status = 400};
}

}  // namespace tov::tools
