// Web addresses as the loader reads them: parsed into their parts (as typed;
// the path, query and fragment keep their escapes), written out again, and
// resolved against a base (redirects, files beside a builds file).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tov::fetch {

struct URL {
  std::string Scheme;  // lower case
  std::string User;    // user information before the host ("" when none)
  bool HasUser = false;
  std::string Host;  // without the port; IPv6 addresses keep their brackets
  std::string Port;  // "" when not given
  std::string Path;  // escaped, as typed; "" when the address has none
  std::string RawQuery;
  bool ForceQuery = false;  // a "?" with nothing after it
  std::string Fragment;

  // Host with ":" + port when a port is given.
  std::string HostPort() const;
  // The address written out.
  std::string String() const;
};

// Parses an absolute address ("scheme://host..."). Anything else, or an
// address without a host, is an error. Spaces are accepted in the path, the
// query and the fragment (people paste such addresses, servers send them in
// Location headers); the host must not hold one.
Result<URL> ParseURL(std::string_view text);
// The reference resolved against base (RFC 3986). Spaces and bytes above 127
// come back percent-encoded.
Result<URL> ResolveURL(const URL& base, std::string_view ref);
// The address with the bytes a request line cannot carry as they are (space
// and bytes above 127) percent-encoded, as a browser sends them; existing
// escapes and every other byte stay as they are.
std::string EscapeUnsafe(std::string_view address);

// Form encoding of a query with keys in alphabetical order; each key may
// carry several values in the given order.
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& values);
// Parses "a=1&b=2" (plus for space, percent escapes).
std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view raw);
// Query escaping of one component (space as "+").
std::string QueryEscape(std::string_view s);

}  // namespace tov::fetch
