// Addresses from outside that the page turns into links and pictures. Only
// web addresses (http or https with a host) are kept: a catalog or an API
// answer can carry javascript:, data: or file: addresses, which must never
// reach the page.
#pragma once

#include <string>
#include <string_view>

namespace tov::fetch {

bool IsWebAddress(std::string_view text);
// The text when it is a web address, else "".
std::string WebAddressOrEmpty(std::string_view text);

}  // namespace tov::fetch
