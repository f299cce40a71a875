/*
 * Registers handlers on the site's server that turn request parameters and bodies into calls on
 * that server or on the site. The handlers keep references to both, so the site must stay alive as
 * long as its server can answer.
 */
#include "control.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tov::tools {

namespace {

// An empty value, text that doesn't start with a number and a number out of range all give the
// fallback. Text after the digits is ignored, so "12abc" gives 12.
int64_t number(const Request& r, const std::string& key, int64_t fallback) {
  const std::string v = r.Param(key);
  if (v.empty()) return fallback;
  try {
    return std::stoll(v);
  } catch (...) {
    return fallback;
  }
}

Reply ok() { return Reply{200, R"({"ok":true})"}; }

}  // namespace

void AddControlRoutes(FakeSite& site) {
  FakeServer& s = site.server();
  s.Handle("POST", "/control/file", [&s](const Request& r) {
    s.SetFile(r.Param("path"), r.body);
    return ok();
  });
  s.Handle("POST", "/control/catalog", [&site](const Request& r) {
    site.SetCatalog(r.body);
    return ok();
  });
  s.Handle("POST", "/control/fault", [&s](const Request& r) {
    Fault f;
    f.times = static_cast<int>(number(r, "times", 1));
    f.stallAfter = number(r, "stallAfter", -1);
    f.dropAfter = number(r, "dropAfter", -1);
    f.status = static_cast<int>(number(r, "status", 0));
    s.SetFault(r.Param("path"), f);
    return ok();
  });
  s.Handle("POST", "/control/release", [&s](const Request&) {
    s.ReleaseStalls();
    return ok();
  });
  s.Handle("GET", "/control/requests", [&s](const Request& r) {
    nlohmann::json list = nlohmann::json::array();
    for (const Seen& seen : s.RequestsFor(r.Param("path"))) {
      list.push_back({{"method", seen.method}, {"path", seen.path}, {"range", seen.range}});
    }
    return Reply{200, list.dump()};
  });
}

}  // namespace tov::tools
