/*
 * Parses, resolves and writes web addresses, and encodes and decodes query strings. ParseURL lets
 * curl check the text and read scheme, host, port and user, while split cuts path, query and
 * fragment from the text itself so that their spelling survives. ResolveURL escapes both
 * addresses, has curl join them and sends the result through ParseURL again. Nothing here limits
 * the scheme, so callers must check it.
 */
#include "fetch/url.h"

#include <curl/curl.h>

#include <cctype>

#include <memory>

namespace tov::fetch {

namespace {

struct CurluDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using Curlu = std::unique_ptr<CURLU, CurluDeleter>;

// A part that is absent and one that curl cannot give both come back as "".
std::string part(CURLU* h, CURLUPart p) {
  char* s = nullptr;
  if (curl_url_get(h, p, &s, 0) != CURLUE_OK || s == nullptr) return "";
  std::string out = s;
  curl_free(s);
  return out;
}

// The parts of an address as typed (RFC 3986 appendix B). curl checks the
// address and reads the authority; path, query and fragment are taken from
// the text so that they stay exactly as typed.
struct RawParts {
  std::string_view scheme, authority, path, query, fragment;
  bool hasAuthority = false, hasQuery = false, hasFragment = false;
};

// Cuts without checking: "//h/p?q#f" gives authority "h", path "/p", query "q" and fragment "f".
// The views point into s and last only as long as its text.
RawParts split(std::string_view s) {
  RawParts r;
  size_t i = s.find_first_of(":/?#");
  // The colon must come before any slash, "?" or "#"; in "/a:b" it belongs to the path.
  if (i != std::string_view::npos && s[i] == ':' && i > 0) {
    r.scheme = s.substr(0, i);
    s.remove_prefix(i + 1);
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    size_t end = s.find_first_of("/?#");
    r.hasAuthority = true;
    r.authority = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  // Whichever mark comes first decides: in "p#a?b" there is no query and the fragment is "a?b".
  size_t q = s.find_first_of("?#");
  r.path = s.substr(0, q);
  s = q == std::string_view::npos ? std::string_view() : s.substr(q);
  if (s.starts_with("?")) {
    size_t h = s.find('#');
    r.hasQuery = true;
    r.query = s.substr(1, h == std::string_view::npos ? std::string_view::npos : h - 1);
    s = h == std::string_view::npos ? std::string_view() : s.substr(h);
  }
  if (s.starts_with("#")) {
    r.hasFragment = true;
    r.fragment = s.substr(1);
  }
  return r;
}

Result<URL> fromCurl(CURLU* h, std::string_view typed) {
  RawParts raw = split(typed);
  // Judged on the typed text, so an address lacking "//" and an authority fails even if curl found
  // a host.
  if (!raw.hasAuthority || raw.authority.empty()) return Fail(Error::New("missing host"));
  URL u;
  u.Scheme = part(h, CURLUPART_SCHEME);
  u.Host = part(h, CURLUPART_HOST);
  if (u.Host.empty()) return Fail(Error::New("missing host"));
  u.Port = part(h, CURLUPART_PORT);
  std::string user = part(h, CURLUPART_USER);
  std::string pass = part(h, CURLUPART_PASSWORD);
  // Read from the text, because curl gives "" both for no user and for an empty one.
  u.HasUser = raw.authority.find('@') != std::string_view::npos;
  if (u.HasUser) u.User = pass.empty() ? user : user + ":" + pass;
  u.Path = std::string(raw.path);
  u.RawQuery = std::string(raw.query);
  // Remembers a bare "?", which String would otherwise drop.
  u.ForceQuery = raw.hasQuery && raw.query.empty();
  u.Fragment = std::string(raw.fragment);
  return u;
}

}  // namespace

std::string URL::HostPort() const { return Port.empty() ? Host : Host + ":" + Port; }

std::string URL::String() const {
  std::string s = Scheme + "://";
  if (HasUser) s += User + "@";
  s += HostPort();
  // Keeps a path without its leading slash from running into the host or port.
  if (!Path.empty() && Path[0] != '/') s += '/';
  s += Path;
  if (!RawQuery.empty() || ForceQuery) s += "?" + RawQuery;
  if (!Fragment.empty()) s += "#" + Fragment;
  return s;
}

Result<URL> ParseURL(std::string_view text) {
  Curlu h(curl_url());
  if (!h) return Fail(Error::New("out of memory"));
  std::string t(text);
  CURLUcode rc =
      curl_url_set(h.get(), CURLUPART_URL, t.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK) return Fail(Errorf("parse {:?}: {}", t, curl_url_strerror(rc)));
  return fromCurl(h.get(), t);
}

Result<URL> ResolveURL(const URL& base, std::string_view ref) {
  Curlu h(curl_url());
  if (!h) return Fail(Error::New("out of memory"));
  // Escaped first: curl refuses a space in an absolute reference and turns
  // one in a relative reference's query into "+", which some servers read
  // as a plus sign.
  std::string b = EscapeUnsafe(base.String());
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) {
    std::string r = EscapeUnsafe(ref);
    // Setting a URL on a handle that already holds one makes curl resolve the new text against it.
    rc = curl_url_set(h.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  if (rc != CURLUE_OK) return Fail(Errorf("parse {:?}: {}", std::string(ref), curl_url_strerror(rc)));
  char* s = nullptr;
  if (curl_url_get(h.get(), CURLUPART_URL, &s, 0) != CURLUE_OK) {
    return Fail(Errorf("parse {:?}: bad address", std::string(ref)));
  }
  std::string full = s;
  curl_free(s);
  return ParseURL(full);
}

namespace {
constexpr const char* kHexDigits = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  // The high four bits, then the low four: a space (0x20) becomes "%20".
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 15];
}
}  // namespace

std::string EscapeUnsafe(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (unsigned char c : address) {
    // "%" passes through, so "%20" is not escaped twice.
    if (c == ' ' || c >= 0x80) {
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// Several values repeat the key: a with 1 and 2 gives "a=1&a=2". A key with no values leaves no
// trace.
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& values) {
  std::string out;
  for (const auto& [k, vs] : values) {
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += QueryEscape(k) + "=" + QueryEscape(v);
    }
  }
  return out;
}

namespace {
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view raw) {
  std::map<std::string, std::vector<std::string>> out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view kv = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Skips the gaps in "a=1&&b=2".
    if (kv.empty()) continue;
    // Splits at the first "=", so "a=b=c" gives "b=c"; "a" and "a=" both give an empty value.
    size_t eq = kv.find('=');
    std::string k = unescape(kv.substr(0, eq));
    std::string v = eq == std::string_view::npos ? "" : unescape(kv.substr(eq + 1));
    out[k].push_back(v);
  }
  return out;
}

}  // namespace tov::fetch
