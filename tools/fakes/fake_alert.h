// The project site's alert relay for tests and local demos: phones linked
// by key, the status, send and unlink requests, every request kept, and
// answers that fail on purpose.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_server.h"

namespace tov::tools {

class FakeAlertRelay {
 public:
  // Answers POST "/api/alert" on server, and POST "/api/alert/phone" with
  // {"key": …}, which links one more phone as the site's phone page would.
  explicit FakeAlertRelay(FakeServer& server);

  void LinkPhone(const std::string& key);
  int Phones(const std::string& key) const;
  // The next requests answer these statuses (with an empty body) instead.
  void FailNext(std::vector<int> statuses);
  // Bodies of the relay requests, as sent.
  std::vector<std::string> Bodies() const;
  // The alerts pushed to phones: key and kind.
  std::vector<std::pair<std::string, std::string>> Sent() const;

 private:
  Reply answer(const Request& r);

  mutable std::mutex mu_;
  std::map<std::string, int> phones_;
  std::deque<int> failures_;
  std::vector<std::string> bodies_;
  std::vector<std::pair<std::string, std::string>> sent_;
};

}  // namespace tov::tools
