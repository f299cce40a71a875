// Version order, repository addresses and the id rules.
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/crypto.h"
#include "base/strings.h"
#include "catalog/catalog.h"

namespace tov::catalog {

namespace {

// A decimal integer as strconv.Atoi reads it (optional sign); an empty part
// counts as 0.
bool parseInt(std::string_view s, int64_t& out) {
  // An empty part counts as 0, so CompareVersions finds "1.2" and "1.2.0" equal once it has padded
  // the shorter one.
  if (s.empty()) {
    out = 0;
    return true;
  }
  std::string_view digits = s;
  bool neg = false;
  if (digits[0] == '+' || digits[0] == '-') {
    neg = digits[0] == '-';
    // from_chars takes no sign for an unsigned type, so the sign is cut off here. A lone "-" then
    // fails the empty test, and "--5" fails in from_chars.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Both tests are needed: ec catches overflow and text without digits, p catches trailing
  // characters, as in "3rc".
  if (ec != std::errc() || p != digits.data() + digits.size()) return false;
  // A negative number may be one larger in magnitude, so that INT64_MIN still parses. Negating
  // while unsigned avoids signed overflow for that value.
  if (v > static_cast<uint64_t>(INT64_MAX) + (neg ? 1 : 0)) return false;
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// compare() may return any negative or positive number; this narrows it to -1, 0 or 1, which
// CompareVersions passes on.
int cmpText(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Gives at least one part, even for empty text, and keeps empty parts: "1..2" becomes "1", "" and
// "2". The parts are views into s, so they must not outlive its text.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

const RE2& repoModIDRe() {
  // Compiled on the first call and shared afterwards. Upper case and dots are both refused here,
  // while repoIDRe allows dots.
  static const RE2 re("^[a-z0-9_-]{1,64}$");
  return re;
}
const RE2& repoIDRe() {
  static const RE2 re("^[a-z0-9._-]{1,120}$");
  return re;
}
const RE2& sha256Re() {
  static const RE2 re("^[0-9a-fA-F]{64}$");
  return re;
}

}  // namespace

// Compares the dotted cores part by part and looks at the text after the dash only when the cores
// tie. "v1.10" ranks above "1.9", because 10 and 9 are compared as numbers.
int CompareVersions(std::string_view a, std::string_view b) {
  a = TrimSpace(a);
  b = TrimSpace(b);
  if (a.starts_with('v')) a.remove_prefix(1);
  if (b.starts_with('v')) b.remove_prefix(1);
  auto splitPre = [](std::string_view v) -> std::pair<std::string_view, std::string_view> {
    // Only the first dash splits: "1.0-rc-2" gives the core "1.0" and the suffix "rc-2".
    size_t dash = v.find('-');
    if (dash == std::string_view::npos) return {v, {}};
    return {v.substr(0, dash), v.substr(dash + 1)};
  };
  auto [coreA, preA] = splitPre(a);
  auto [coreB, preB] = splitPre(b);
  auto partsA = splitDots(coreA);
  auto partsB = splitDots(coreB);
  const size_t n = std::max(partsA.size(), partsB.size());
  for (size_t i = 0; i < n; i++) {
    std::string_view pa = i < partsA.size() ? partsA[i] : std::string_view();
    std::string_view pb = i < partsB.size() ? partsB[i] : std::string_view();
    int64_t na = 0, nb = 0;
    bool okA = parseInt(pa, na), okB = parseInt(pb, nb);
    // One part that is no integer makes the pair compare as text: "x" ranks above "10". Equal
    // texts decide nothing, so the next pair is tried.
    if (!okA || !okB) {
      if (int c = cmpText(pa, pb); c != 0) return c;
      continue;
    }
    if (na != nb) return na < nb ? -1 : 1;
  }
  // With equal cores, a version without a suffix is the newer one, and two suffixes compare as
  // text: 1.0-beta < 1.0-rc < 1.0.
  if (preA == preB) return 0;
  if (preA.empty()) return 1;
  if (preB.empty()) return -1;
  return cmpText(preA, preB);
}

Result<fetch::URL> CheckURL(std::string_view text) {
  const std::string_view t = TrimSpace(text);
  auto u = fetch::ParseURL(t);
  if (!u || u->Host.empty()) return Fail(Error::New("not a valid web address"));
  if (u->Scheme == "http") {
    if (u->Host != "localhost" && u->Host != "127.0.0.1") {
      return Fail(Error::New("must use https (http only works for localhost)"));
    }
  } else if (u->Scheme != "https") {
    return Fail(Error::New("must use https"));
  }
  if (u->HasUser) return Fail(Error::New("put the key in the key field, not in the address"));
  // A fragment is not sent to a server, so addresses that differ only after "#" become the same
  // URL here.
  u->Fragment.clear();
  return *u;
}

// Builds an id from the host and the first 4 digest bytes (8 hex digits) of path and query.
// Characters outside the id alphabet turn into "_", so "example.com:8443" starts the id as
// "example.com_8443-". The scheme is not part of it. Changing the hashed text, even the "?" added
// for an empty query, would give known repositories new ids.
std::string RepoID(const fetch::URL& u) {
  std::string host;
  for (char c : AsciiLower(u.HostPort())) {
    host += ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') ? c : '_';
  }
  const std::string hashed = u.Path + "?" + u.RawQuery;
  const std::string md = crypto::DigestOf(crypto::Digest::kSha256, hashed);
  return host + "-" + HexLower(md.data(), 4);
}

bool ValidID(std::string_view id) {
  // "." and ".." pass the character test below but name directories, so they are refused by name.
  if (id.empty() || id.size() > 64 || id == "." || id == "..") return false;
  // The unsigned char parameter matters: isalnum is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-';
  });
}

bool ValidRepoID(std::string_view id) {
  // The pattern allows single dots, so a run such as "a..b" has to be refused separately.
  return RE2::FullMatch(id, repoIDRe()) && id.find("..") == std::string_view::npos;
}

bool ValidModID(std::string_view id) {
  // Without a slash the id follows ValidID, which accepts upper case; with one, the halves follow
  // the stricter repository rules. Only the first slash splits, so "a/b/c" fails because "b/c"
  // contains a slash.
  size_t slash = id.find('/');
  if (slash == std::string_view::npos) return ValidID(id);
  return ValidRepoID(id.substr(0, slash)) && RE2::FullMatch(id.substr(slash + 1), repoModIDRe());
}

bool validRepoModID(std::string_view id) { return RE2::FullMatch(id, repoModIDRe()); }
bool validSHA256(std::string_view hex) { return RE2::FullMatch(hex, sha256Re()); }

std::string escapePathSegment(std::string_view name) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    // Everything outside this set is escaped byte by byte, including "/", "?", "#" and "%", so a
    // name stays one segment. A space (0x20) becomes "%20", and a two-byte UTF-8 character becomes
    // two escapes.
    if (std::isalnum(c) || std::string_view("-._~!$&'()*+,;=@").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

const std::map<std::string, std::vector<std::string>>& defaultTags() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::map<std::string, std::vector<std::string>> tags = {
      {"wisket", {"Theme", "HUD", "Menus"}},
      {"tovrik-hud", {"HUD", "New players"}},
      {"crosshair-editor", {"Editor", "HUD"}},
      {"clarity-settings", {"Video", "Settings"}},
      {"party-finder", {"Social", "Retired"}},
  };
  return tags;
}

}  // namespace tov::catalog
