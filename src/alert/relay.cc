#include "alert/phone.h"
#include "fetch/url.h"

namespace tov::alert {

namespace {

constexpr Duration kAttemptTimeout = std::chrono::seconds(10);

std::string hostOf(const std::string& address) {
  auto u = fetch::ParseURL(address);
  return u ? u->Host : address;
}

}  // namespace

Error PostAlert(const Ctx& ctx, const Relay& relay, const Json& body, JsonDoc* answer) {
  auto resp = fetch::Post(ctx, relay.cfg, relay.api, "application/json", DumpJSON(body));
  if (!resp) return Wrapf(resp.error(), "couldn't reach {}: {}", hostOf(relay.api));
  if (resp->Status != 200) return fetch::StatusError(relay.api, resp->Status);
  if (!answer) return Error();
  auto doc = ParseJSON(resp->Body);
  if (!doc) return Wrapf(doc.error(), "{}: {}", relay.api);
  *answer = std::move(*doc);
  return Error();
}

Error SendWithRetry(const Ctx& ctx, const Relay& relay, const std::string& key,
                    const std::string& kind, const std::function<bool()>& wait) {
  Json body;
  body["key"] = key;
  body["send"] = kind;
  Error err;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (attempt > 0 && !wait()) break;
    fetch::CancelTimer timer(ctx, kAttemptTimeout);
    err = fetch::DeadlineError(timer, PostAlert(timer.ctx(), relay, body));
    if (!err) return err;
    // The relay heard the request and turned it down: asking again changes
    // nothing. Only a relay out of reach or failing itself is asked twice.
    auto status = fetch::StatusCode(err);
    if (status && *status < 500) break;
  }
  return err;
}

}  // namespace tov::alert
