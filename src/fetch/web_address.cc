/*
 * Accepts text only if ParseURL reads it and the scheme is http or https; accepted text is
 * returned unchanged.
 */
#include "fetch/web_address.h"

#include "fetch/url.h"

namespace tov::fetch {

bool IsWebAddress(std::string_view text) {
  auto u = ParseURL(text);
  return u && (u->Scheme == "http" || u->Scheme == "https") && !u->Host.empty();
}

std::string WebAddressOrEmpty(std::string_view text) {
  return IsWebAddress(text) ? std::string(text) : std::string();
}

}  // namespace tov::fetch
