#include <algorithm>
#include <cctype>

#include "fetch/fetch.h"

namespace tov::fetch {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string portOf(const URL& u) {
  if (!u.Port.empty()) return u.Port;
  return equalFold(u.Scheme, "https") ? "443" : "80";
}

}  // namespace

bool SameOrigin(const URL& a, const URL& b) {
  return equalFold(a.Scheme, b.Scheme) && equalFold(a.Host, b.Host) && portOf(a) == portOf(b);
}

std::optional<std::string> Auth::Apply(const URL& url) const {
  if (Key.empty() || !Origin) return std::nullopt;
  if (!SameOrigin(url, *Origin)) return std::nullopt;
  return "Bearer " + Key;
}

}  // namespace tov::fetch
