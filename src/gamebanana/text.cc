// Descriptions from HTML to text, HTML character references, item links and
// the small naming rules of GameBanana items.
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/strings.h"
#include "fetch/url.h"
#include "gamebanana/entities.h"
#include "gamebanana/gamebanana.h"

namespace tov::gamebanana {

namespace {

// Expects a valid code point, which decodeOne ensures by replacing surrogates and values above
// 0x10FFFF first. The lead byte holds the top bits and each further byte six more: 0xE9 becomes C3
// A9, and 0x20AC becomes E2 82 AC.
void appendUTF8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Code points 0x80-0x9F of a numeric reference mean Windows-1252 characters.
constexpr uint32_t kWin1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Longest name of a reference that may stand without ";".
constexpr size_t kLongestWithoutSemicolon = 6;

// Decodes the reference at s[0] == '&'; returns the bytes consumed (0 when
// it is no reference).
size_t decodeOne(std::string_view s, std::string& out) {
  if (s.size() < 2) return 0;
  if (s[1] == '#') {
    size_t i = 2;
    bool hex = false;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
      hex = true;
      i++;
    }
    const size_t start = i;
    uint64_t x = 0;
    while (i < s.size()) {
      char c = s[i];
      int v;
      if (c >= '0' && c <= '9') {
        v = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
      } else {
        break;
      }
      // Once x passes 0x10FFFF it stops growing, so a long run of digits can't overflow, yet the
      // digits are still consumed as part of the reference.
      if (x <= 0x10FFFF) x = x * (hex ? 16 : 10) + static_cast<uint64_t>(v);
      i++;
    }
    // Without digits, as in "&#;" or "&#x", nothing is consumed and the caller keeps the "&" as
    // text.
    if (i == start) return 0;
    if (i < s.size() && s[i] == ';') i++;
    uint32_t r;
    // For "&#150;" x is 0x96, so entry 22 of the table gives 0x2013, an en dash.
    if (x >= 0x80 && x <= 0x9F) {
      r = kWin1252[x - 0x80];
    } else if (x == 0 || (x >= 0xD800 && x <= 0xDFFF) || x > 0x10FFFF) {
      r = 0xFFFD;
    } else {
      r = static_cast<uint32_t>(x);
    }
    appendUTF8(out, r);
    return i;
  }
  size_t i = 1;
  while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) i++;
  if (i == 1) return 0;
  const auto& table = namedEntities();
  std::string_view name = s.substr(1, i - 1);
  if (i < s.size() && s[i] == ';') {
    // The table's keys may include the ";", so this lookup takes the name together with it. It
    // comes before the bare name, which would leave the ";" behind in the text.
    if (auto it = table.find(s.substr(1, i)); it != table.end()) {
      out += it->second;
      return i + 1;
    }
  }
  if (auto it = table.find(name); it != table.end()) {
    out += it->second;
    return i;
  }
  // The longest prefix that is a reference valid without ";".
  for (size_t j = std::min(name.size() - 1, kLongestWithoutSemicolon); j > 1; j--) {
    if (auto it = table.find(name.substr(0, j)); it != table.end()) {
      out += it->second;
      // The extra byte is the "&". In "&copy2024" the prefix "copy" matches with j at 4, so five
      // bytes go and "2024" stays as text.
      return j + 1;
    }
  }
  return 0;
}

}  // namespace

std::string unescapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '&') {
      // Decoded text goes straight to out and is not scanned again, so "&amp;lt;" becomes "&lt;"
      // and not "<".
      size_t n = decodeOne(s.substr(i), out);
      if (n > 0) {
        i += n;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// For "<p>Hi</p><ul><li>A</li><li>B</li></ul>" the result is three lines: "Hi", then A and B, each
// behind a bullet.
std::string htmlToText(std::string_view html) {
  static const RE2 breakTags(R"((?i)<\s*/?\s*(br|p|div|h[1-6]|tr|hr|ul|ol|blockquote)\b[^>]*>)");
  static const RE2 itemTags(R"((?i)<\s*li[^>]*>)");
  static const RE2 anyTag(R"(<[^>]*>)");
  static const RE2 spaces("[ \t\u00a0]+");
  static const RE2 manyBreaks("\n{3,}");
  static const RE2 beforeBullet("\n+\u2022 ");
  std::string s(html);
  RE2::GlobalReplace(&s, breakTags, "\n");
  RE2::GlobalReplace(&s, itemTags, "\n\u2022 ");
  // Must follow the two replacements above, which need the tags to place line breaks and bullets.
  RE2::GlobalReplace(&s, anyTag, "");
  // Decoding comes after the tags are gone, so an escaped "&lt;b&gt;" survives as the visible text
  // "<b>". It comes before the space handling, so that "&nbsp;" is collapsed too.
  s = unescapeHTML(s);
  std::string joined;
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t nl = s.find('\n', start);
    std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    RE2::GlobalReplace(&line, spaces, " ");
    size_t b = line.find_first_not_of(" \t\r\v\f");
    size_t e = line.find_last_not_of(" \t\r\v\f");
    // Lines of only spaces become empty here, which lets manyBreaks see the breaks around them as
    // one run.
    line = b == std::string::npos ? "" : line.substr(b, e - b + 1);
    if (!first) joined += '\n';
    joined += line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  RE2::GlobalReplace(&joined, manyBreaks, "\n\n");
  // Closes the blank line that a list's opening tag and its first item would leave before the
  // bullet.
  RE2::GlobalReplace(&joined, beforeBullet, "\n\u2022 ");
  return std::string(TrimSpace(joined));
}

std::string NormModel(std::string_view model) {
  return EqualFold(model, "Sound") || EqualFold(model, "sounds") ? "Sound" : "Mod";
}

// Mods and sounds are told apart by the prefix, so equal numbers don't clash: 5 gives "gb-5" or
// "gb-sound-5".
std::string ModID(std::string_view model, int64_t id) {
  return (NormModel(model) == "Sound" ? "gb-sound-" : "gb-") + std::to_string(id);
}

std::string Key(std::string_view model, int64_t id) {
  return NormModel(model) + ":" + std::to_string(id);
}

// Expects the singular model name, as NormModel returns it, since an "s" is added: "Sound" and 12
// give "/sounds/12" after the site.
std::string gbPage(std::string_view site, std::string_view model, int64_t id) {
  return std::string(site) + "/" + AsciiLower(model) + "s/" + std::to_string(id);
}

Result<ItemRef> ParseURL(std::string_view text, std::string_view site) {
  size_t b = text.find_first_not_of(" \t\r\n\v\f");
  std::string t;
  if (b != std::string_view::npos) {
    size_t e = text.find_last_not_of(" \t\r\n\v\f");
    t = std::string(text.substr(b, e - b + 1));
  }
  int64_t n = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole trimmed text has to be a number above zero. Anything else, such as "0" or "12abc",
  // is tried as a link.
  if (!t.empty() && ec == std::errc() && p == t.data() + t.size() && n > 0) return ItemRef{"Mod", n};
  std::string domain(site);
  // Only host and port go into the pattern, so a link matches with any scheme or none. A site that
  // doesn't parse is used as it stands.
  if (auto u = fetch::ParseURL(domain)) domain = u->HostPort();
  // Built on each call because it depends on site. QuoteMeta makes the dots of the host match only
  // dots.
  const RE2 re("(?i)" + RE2::QuoteMeta(domain) + "/(mods|sounds)/(?:download/)?([0-9]+)");
  std::string kind, digits;
  if (!RE2::PartialMatch(t, re, &kind, &digits)) {
    return Fail(Error::New("expected a GameBanana link like " + std::string(site) + "/mods/123456"));
  }
  int64_t id = 0;
  auto [q, ec2] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The pattern admits digits of any length, so a number too large for int64_t is caught here.
  if (ec2 != std::errc()) {
    return Fail(Errorf("strconv.ParseInt: parsing {:?}: value out of range", digits));
  }
  return ItemRef{NormModel(kind), id};
}

}  // namespace tov::gamebanana
