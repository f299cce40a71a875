// Reading a mod's ConVars block into adjustable settings (with defaults,
// notes and sections taken from the comments mod authors write), and writing
// the user's chosen values as a small settings file of their own.
#include <re2/re2.h>

#include <cctype>
#include <map>

#include "base/strings.h"
#include "gameinfo/internal.h"

namespace tov::gameinfo {
namespace {

constexpr size_t kMaxNote = 600;
constexpr size_t kMaxTitle = 60;
constexpr size_t kMaxKey = 96;
constexpr size_t kMaxValue = 64;

// Groups: 1 the key, 2 a quoted value, 3 a bare value, 4 the trailing comment. A bare value can't
// hold quotes, slashes or braces, so a key followed by an opening brace is not taken for a
// setting.
const RE2& settingRe() {
  static const RE2 re(R"re(^\s*"?([A-Za-z_][\w.]*)"?\s+(?:"([^"]*)"|([^\s"/{}]+))\s*(?://(.*))?$)re");
  return re;
}
// Stricter than settingRe, so that prose in a comment rarely passes for a setting: the key must
// begin with a lower-case letter and hold an underscore, and the value must be quoted. A commented
// r_shadows "0" matches, a commented use "0" doesn't.
const RE2& offRe() {
  static const RE2 re(R"re(^\s*//\s*"?([a-z][a-z0-9]*_[\w.]*)"?\s+"([^"]*)"\s*(?://(.*))?$)re");
  return re;
}
// The title stands between two runs of at least two dashes or equals signs: ==== 1. Video ====
// captures "1. Video".
const RE2& sectionRe() {
  static const RE2 re(R"re(^\s*//\s*[-=]{2,}\s*(.*?[^-=\s])\s*[-=]{2,}[\s\\]*$)re");
  return re;
}
// The value must be followed by a bar or the end of the comment. "Default: 0 | Shadow size"
// captures 0, while "default 5 looks best" doesn't match and stays whole in the note.
const RE2& defaultRe() {
  static const RE2 re(R"re((?i)^\s*default:?\s*"?([^"|\s]*)"?\s*(?:\||$))re");
  return re;
}
const RE2& keyRe() {
  static const RE2 re(R"re(^[A-Za-z_][\w.]*$)re");
  return re;
}

std::string_view sv(const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a two-byte letter counts
// once.
size_t countChars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

struct defaultAndNote {
  std::string def;
  std::string note;
};

// The default and the note from a setting's trailing comment.
defaultAndNote comment(std::string_view text) {
  defaultAndNote out;
  std::string_view rest = TrimSpace(text);
  re2::StringPiece m[2];
  if (defaultRe().Match(rest, 0, rest.size(), RE2::UNANCHORED, m, 2)) {
    out.def = std::string(sv(m[1]));
    // The pattern is anchored at the start, so the match is a prefix of rest and its length is
    // exactly what to cut.
    rest = rest.substr(m[0].size());
  }
  rest = TrimSpace(rest);
  while (!rest.empty() && rest.front() == '|') rest.remove_prefix(1);
  rest = TrimSpace(rest);
  while (!rest.empty() && (rest.back() == '\\' || rest.back() == ' ')) rest.remove_suffix(1);
  rest = TrimSpace(rest);
  // The limit counts bytes, and the ellipsis comes on top of it.
  if (rest.size() > kMaxNote) {
    // Cut on a character boundary so the note stays valid UTF-8.
    size_t cut = kMaxNote;
    while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
    out.note = std::string(rest.substr(0, cut)) + "…";
  } else {
    out.note = std::string(rest);
  }
  return out;
}

// The section title of a header comment, or "" when the line is no header.
std::string sectionTitle(std::string_view line) {
  re2::StringPiece m[2];
  if (!sectionRe().Match(line, 0, line.size(), RE2::UNANCHORED, m, 2)) return "";
  const std::string_view title = sv(m[1]);
  if (countChars(title) > kMaxTitle || title.find("://") != std::string_view::npos) return "";
  std::string_view t = title;
  // Drops numbering, so "1. Video" becomes "Video". A title made up only of digits, dots and
  // spaces would end up empty and is put back whole below.
  while (!t.empty() && (std::isdigit(static_cast<unsigned char>(t.front())) || t.front() == '.' || t.front() == ' ')) {
    t.remove_prefix(1);
  }
  t = TrimSpace(t);
  if (t.empty()) t = title;
  if (startsWithFold(t, "END OF")) return "Other";
  return std::string(t);
}

}  // namespace

Json Entry::ToJSON() const {
  Json j = Json::object();
  j["key"] = Key;
  j["value"] = Value;
  PutOmitEmpty(j, "default", Default);
  PutOmitEmpty(j, "note", Note);
  PutOmitEmpty(j, "section", Section);
  PutOmitEmpty(j, "off", Off);
  return j;
}

// Finds the ConVars heading, then walks its block line by line, trying each line as a section
// header, a commented-out setting and an active setting, in that order. Entries come out in file
// order, one per key ignoring case.
std::vector<Entry> Entries(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  // CRLF becomes LF here, while a lone CR stays. The text must be complete before it is split,
  // because lines holds views into it.
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  std::vector<std::string_view> lines;
  {
    size_t pos = 0;
    while (true) {
      const size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) {
        lines.push_back(std::string_view(text).substr(pos));
        break;
      }
      lines.push_back(std::string_view(text).substr(pos, nl - pos));
      pos = nl + 1;
    }
  }
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string_view s = stripComment(lines[i]);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    if (EqualFold(s, "ConVars")) break;
  }
  std::vector<Entry> out;
  if (i == lines.size()) return out;

  // Holds indexes, not pointers, since out may reallocate as it grows.
  std::map<std::string, size_t> seen;  // lower-case key -> index in out
  std::string section;
  bool sawSection = false;
  // Stays 0 until the opening brace. Only lines at depth 1 are read as settings, so nested blocks
  // are passed over, and the brace that closes depth 1 ends the walk.
  int depth = 0;
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view s = stripComment(line);
    if (s == "{") {
      ++depth;
      continue;
    }
    if (s == "}") {
      if (depth <= 1) break;
      --depth;
      continue;
    }
    if (depth != 1) continue;

    // Tested on the raw line, because stripComment would leave nothing of a header.
    if (std::string title = sectionTitle(line); !title.empty()) {
      section = std::move(title);
      sawSection = true;
      continue;
    }
    re2::StringPiece m[4];
    if (offRe().Match(line, 0, line.size(), RE2::UNANCHORED, m, 4)) {
      // Before the first section header, commented-out settings are ignored. After it, one is
      // listed only if its key hasn't appeared yet.
      if (!sawSection) continue;
      const std::string key = AsciiLower(sv(m[1]));
      if (seen.contains(key)) continue;
      const defaultAndNote dn = comment(sv(m[3]));
      seen[key] = out.size();
      out.push_back(Entry{.Key = std::string(sv(m[1])),
                          .Value = std::string(sv(m[2])),
                          .Default = dn.def,
                          .Note = dn.note,
                          .Section = section,
                          .Off = true});
      continue;
    }
    // g[2] is the quoted value, g[3] the bare one, g[4] the trailing comment.
    re2::StringPiece g[5];
    if (!settingRe().Match(line, 0, line.size(), RE2::UNANCHORED, g, 5)) continue;
    const defaultAndNote dn = comment(sv(g[4]));
    // An unmatched group has a null data pointer, but a quoted empty value doesn't. Testing the
    // pointer instead of the length keeps "" as an empty value.
    Entry e{.Key = std::string(sv(g[1])),
            .Value = std::string(sv(g[2].data() != nullptr ? g[2] : g[3])),
            .Default = dn.def,
            .Note = dn.note,
            .Section = section,
            .Off = false};
    const std::string key = AsciiLower(sv(g[1]));
    // An active line replaces a commented-out one in its old slot, so the index in seen stays
    // right. Between two active lines the first wins.
    if (auto it = seen.find(key); it != seen.end()) {
      if (out[it->second].Off) out[it->second] = std::move(e);
      continue;
    }
    seen[key] = out.size();
    out.push_back(std::move(e));
  }
  return out;
}

std::string ConVarsConfig(const std::map<std::string, std::string>& values, const std::vector<std::string>& keys) {
  std::string out = "GameInfo\n{\n\tConVars\n\t{\n";
  for (const std::string& k : keys) {
    auto it = values.find(k);
    // Keys and values are written between quotes without escaping, so a pair that fails validation
    // is left out, as is a key that has no value.
    if (it == values.end() || !ValidKey(k) || !ValidValue(it->second)) continue;
    out += fmt::format("\t\t\"{}\"\t\"{}\"\n", k, it->second);
  }
  out += "\t}\n}\n";
  return out;
}

// The pattern needs at least one character, so an empty key fails.
bool ValidKey(std::string_view s) {
  return countChars(s) <= kMaxKey && RE2::FullMatch(s, keyRe());
}

// Refuses characters that could end the quoted string, the line or the block. The limit is in
// bytes; an empty value passes, but white space at either end doesn't.
bool ValidValue(std::string_view s) {
  if (s.size() > kMaxValue) return false;
  if (s.find_first_of("\"{}\r\n\\") != std::string_view::npos) return false;
  return TrimSpace(s).size() == s.size();
}

}  // namespace tov::gameinfo
