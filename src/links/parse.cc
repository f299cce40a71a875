// The tovmod: link grammar. The scheme and the action word ignore letter
// case; the host and an opaque part are taken as written and the path after
// percent-decoding; empty parts are dropped.
#include <charconv>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "catalog/catalog.h"
#include "fetch/url.h"
#include "links/links.h"

namespace tov::links {

namespace {

// A link split the way a URL parser splits it.
struct Pieces {
  // Kept in the letter case it was written in; Parse compares it with EqualFold.
  std::string scheme;
  // After "//", without user info; a port stays in, and percent escapes are checked but not
  // decoded.
  std::string host;
  // The remainder when no slash follows the scheme's colon; it may hold slashes, which partsOf
  // splits on.
  std::string opaque;
  std::string path;  // decoded
  // Left undecoded, without the "?", for fetch::ParseQuery.
  std::string rawQuery;
};

// Returns -1 for a non-hex character, which unescape takes as a malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" starts two hex digits; nothing else is changed.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, while "%4" fails.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]);
    const int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter A.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool validEscapes(std::string_view s) { return unescape(s).has_value(); }

bool schemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

bool hostChar(char c) {
  // "%" is let through here because split checks the escapes in the authority afterwards.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:%[]").find(c) != std::string_view::npos;
}

std::optional<Pieces> split(std::string_view s) {
  // Control characters and spaces never belong in a link.
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
  }
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Pieces p;
  for (size_t i = 0; i < colon; i++) {
    if (!schemeChar(s[i], i == 0)) return std::nullopt;
  }
  p.scheme = s.substr(0, colon);
  std::string_view rest = s.substr(colon + 1);
  // The fragment goes first, so a "?" after "#" does not start a query. Without a "#", find gives
  // npos and substr keeps the whole text.
  rest = rest.substr(0, rest.find('#'));
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    p.rawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view rawPath;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rawPath = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // User info ends at the last "@", so "a@b@install" leaves "install".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    for (char c : authority) {
      if (!hostChar(c)) return std::nullopt;
    }
    if (!validEscapes(authority)) return std::nullopt;
    p.host = authority;
  } else if (rest.starts_with("/")) {
    rawPath = rest;
  } else {
    p.opaque = rest;
  }
  auto path = unescape(rawPath);
  if (!path) return std::nullopt;
  p.path = std::move(*path);
  return p;
}

std::vector<std::string> partsOf(const Pieces& p) {
  std::string joined = p.host + "/" + p.opaque + p.path;
  std::vector<std::string> out;
  size_t start = 0;
  // The last part has no slash after it: slash becomes joined.size(), and start then moves one
  // past that, which ends the loop.
  while (start <= joined.size()) {
    size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    if (slash > start) out.push_back(joined.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// A decimal number above zero, digits only.
std::optional<int64_t> positiveNumber(std::string_view s) {
  int64_t n = 0;
  // Eighteen digits always fit in int64_t, whose largest value has nineteen.
  if (s.empty() || s.size() > 18) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops at the first character it can't use, so "12x" is refused by the end check.
  // Leading zeros pass: "007" gives 7.
  if (ec != std::errc() || end != s.data() + s.size() || s[0] == '-' || n <= 0) return std::nullopt;
  return n;
}

}  // namespace

bool validSetKey(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<Link> Parse(std::string_view text) {
  const std::string_view s = TrimSpace(text);
  // Checked before quoting, so an overlong link is neither escaped nor repeated in the error.
  if (s.size() > kMaxLink) return Fail(Error::New("link too long"));
  const std::string quoted = Quote(s);
  auto pieces = split(s);
  if (!pieces || !EqualFold(pieces->scheme, "tovmod")) {
    return Fail(Errorf("not a tovmod:// link: {}", quoted));
  }
  const std::vector<std::string> parts = partsOf(*pieces);
  if (parts.empty()) return Fail(Error::New("empty tovmod:// link"));
  const std::string action = AsciiLower(parts[0]);
  Link l;

  if (action == "gb" || action == "gamebanana") {
    l.Action = "gamebanana";
    l.Model = "Mod";
    std::vector<std::string> rest(parts.begin() + 1, parts.end());
    // "gb/123" keeps the default model "Mod", while "gb/sound/123" names it. Other part counts
    // leave rest without exactly one element and fail below.
    if (parts.size() == 3) {
      const std::string kind = AsciiLower(parts[1]);
      if (kind == "mod" || kind == "mods") {
        l.Model = "Mod";
      } else if (kind == "sound" || kind == "sounds") {
        l.Model = "Sound";
      } else {
        return Fail(Errorf("bad GameBanana link {}", quoted));
      }
      rest = {parts[2]};
    }
    if (rest.size() != 1) return Fail(Errorf("bad GameBanana link {}", quoted));
    auto n = positiveNumber(rest[0]);
    if (!n) return Fail(Errorf("bad GameBanana id in {}", quoted));
    l.GBID = *n;
    return l;
  }
  if (action == "repo") {
    if (parts.size() != 2 || !EqualFold(parts[1], "add")) {
      return Fail(Errorf("bad repository link {}", quoted));
    }
    const auto query = fetch::ParseQuery(pieces->rawQuery);
    std::string address;
    // The first "url" value counts; with none, the empty address goes to CheckURL.
    if (auto it = query.find("url"); it != query.end() && !it->second.empty()) address = it->second[0];
    auto checked = catalog::CheckURL(address);
    if (!checked) return Fail(Wrapf(checked.error(), "repository link: address {}"));
    l.Action = "repo-add";
    // Stores the address as CheckURL returned it, not as the link spelled it.
    l.URL = checked->String();
    return l;
  }
  if (action == "install") {
    l.Action = "install";
    // The number of parts tells the two forms apart: "install/x" names a catalog mod,
    // "install/r/x" mod x of repository r. Each form has its own ID check.
    if (parts.size() == 2 && catalog::ValidID(parts[1])) {
      l.ID = parts[1];
      return l;
    }
    if (parts.size() == 3 && catalog::ValidRepoID(parts[1]) && catalog::validRepoModID(parts[2])) {
      l.Repo = parts[1];
      l.ID = parts[2];
      return l;
    }
    return Fail(Errorf("bad install link {}", quoted));
  }
  if (action == "wisket-set") {
    // The key's letter case is not folded, so upper-case hex is refused.
    if (parts.size() != 2 || !validSetKey(parts[1])) {
      return Fail(Errorf("bad theme set link {}", quoted));
    }
    l.Action = "wisket-set";
    l.ID = parts[1];
    return l;
  }
  return Fail(Errorf("unknown tovmod:// action {}", Quote(parts[0])));
}

}  // namespace tov::links
