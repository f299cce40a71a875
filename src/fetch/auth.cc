/*
 * Decides whether a request may carry the repository key by comparing its address with the key's
 * origin, where a missing port counts as 443 for https and 80 otherwise.
 */
#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "fetch/fetch.h"

namespace tov::fetch {

namespace {

std::string portOf(const URL& u) {
  if (!u.Port.empty()) return u.Port;
  return EqualFold(u.Scheme, "https") ? "443" : "80";
}

}  // namespace

bool SameOrigin(const URL& a, const URL& b) {
  return EqualFold(a.Scheme, b.Scheme) && EqualFold(a.Host, b.Host) && portOf(a) == portOf(b);
}

std::optional<std::string> Auth::Apply(const URL& url) const {
  if (Key.empty() || !Origin) return std::nullopt;
  if (!SameOrigin(url, *Origin)) return std::nullopt;
  return "Bearer " + Key;
}

}  // namespace tov::fetch
