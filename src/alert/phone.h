// The loader's side of phone alerts: the random key that links phones, the
// link a phone opens (shown as text and as a QR picture), and the calls to
// the project site's relay that pushes alerts to the phones linked with the key.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "fetch/fetch.h"

namespace tov::alert {

// 16 random bytes in unpadded URL-safe Base64: 22 characters.
std::string NewPhoneKey();

// The page a phone opens to link itself: site + "/alert#" + key. The key sits
// in the fragment, which browsers never send to the site in the request.
std::string PhoneLink(const std::string& siteBase, const std::string& key);

// The link as a QR code (error correction M, 8 pixels per module, the
// standard quiet zone of four modules) in a PNG picture.
Result<std::string> QRCodePNG(const std::string& text);

// Where relay requests go and how.
struct Relay {
  std::string api;  // the site's base + "/api/alert"
  fetch::FetchConfig cfg;
};

// One relay request: body as JSON, POSTed once. An answer other than 200 is
// a status error naming the relay address; no answer at all is "couldn't
// reach <host>: <cause>". With answer given, a 200's JSON lands there.
Error PostAlert(const Ctx& ctx, const Relay& relay, const Json& body, JsonDoc* answer = nullptr);

// Sends an alert of kind ("match", "test") for key with the retry rule of
// background alerts: up to two attempts of 10 seconds each, the second only
// after a failure to reach the relay or a status of 500 or more, after wait
// (which returns false when the wait was cut short: no second attempt).
// Returns the last attempt's error.
Error SendWithRetry(const Ctx& ctx, const Relay& relay, const std::string& key,
                    const std::string& kind, const std::function<bool()>& wait);

}  // namespace tov::alert
