// The line-based search-path edit. The game's file is changed one whole line
// at a time, so its own lines, comments, indentation and line endings stay
// byte for byte.
#include <array>
#include <map>

#include "base/strings.h"
#include "gameinfo/internal.h"

namespace tov::gameinfo {
namespace {

// Compared with the file's lines ignoring case, and written as spelled here when missing.
struct writeEntry {
  std::string_view key;
  std::string_view value;
};
// The entries through which the game writes and finds its own mod folders.
constexpr std::array<writeEntry, 4> kWriteEntries{{
    {"Mod", "citadel"},
    {"Write", "citadel"},
    {"Mod", "core"},
    {"Write", "core"},
}};

// One key line of the block. idx is its index in the result of splitLines, which lets Ensure and
// Strip work on whole lines.
struct searchPathLine {
  size_t idx = 0;
  std::string key;
  std::string value;
};

// open and close are the line indexes of the block's braces. entries holds only lines directly
// inside the block, in file order.
struct searchPaths {
  size_t open = 0;
  size_t close = 0;
  std::vector<searchPathLine> entries;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Case and slash direction don't matter, and the folder may be part of a longer path:
// Citadel\Addons\x counts too.
bool isAddons(std::string_view value) {
  std::string v = AsciiLower(value);
  for (char& c : v) {
    if (c == '\\') c = '/';
  }
  return v.find("citadel/addons") != std::string::npos;
}

bool matchesWrite(const searchPathLine& e, const writeEntry& w) {
  return EqualFold(e.key, w.key) && EqualFold(e.value, w.value);
}

bool isWriteEntry(const searchPathLine& e) {
  for (const writeEntry& w : kWriteEntries) {
    if (matchesWrite(e, w)) return true;
  }
  return false;
}

// Splits at runs of white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (i < s.size()) {
    while (i < s.size() && sp(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !sp(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Finds the first line that is just SearchPaths once its comment is cut, skips blank and comment
// lines, and expects the opening brace next. A missing heading, opening brace or closing brace is
// an error, so no edit is made on a half-understood block.
Result<searchPaths> findBlock(const std::vector<std::string_view>& lines) {
  size_t i = 0;
  while (i < lines.size() && !EqualFold(stripComment(lines[i]), "SearchPaths")) ++i;
  if (i == lines.size()) return Fail(Error::New("gameinfo.gi: no SearchPaths block found"));
  ++i;
  while (i < lines.size() && stripComment(lines[i]).empty()) ++i;
  if (i == lines.size() || !stripComment(lines[i]).starts_with('{')) {
    return Fail(Error::New("gameinfo.gi: SearchPaths without {"));
  }
  searchPaths sp;
  sp.open = i;
  int depth = 1;
  for (++i; i < lines.size(); ++i) {
    const std::string_view s = stripComment(lines[i]);
    if (s.empty()) continue;
    if (s.starts_with('{')) {
      ++depth;
    } else if (s.starts_with('}')) {
      if (depth == 1) {
        sp.close = i;
        return sp;
      }
      --depth;
    } else if (depth == 1) {
      // s is trimmed and not empty, so there is at least one word and w[0] exists. A line with a
      // single word keeps an empty value.
      const auto w = words(s);
      searchPathLine e;
      e.idx = i;
      e.key = std::string(Trim(w[0], "\""));
      if (w.size() > 1) e.value = std::string(Trim(w[1], "\""));
      sp.entries.push_back(std::move(e));
    }
  }
  return Fail(Error::New("gameinfo.gi: SearchPaths block not closed"));
}

Report check(const searchPaths& sp) {
  Report r;
  for (const auto& e : sp.entries) {
    if (isAddons(e.value)) r.Addons = true;
  }
  // An entry counts wherever it stands in the block; missing ones are reported in table order.
  for (const writeEntry& w : kWriteEntries) {
    bool found = false;
    for (const auto& e : sp.entries) found = found || matchesWrite(e, w);
    if (!found) r.MissingWrite.push_back(fmt::format("{} {}", w.key, w.value));
  }
  return r;
}

// Uses the reference line's own ending. If that line is the last and has none, CRLF is chosen as
// soon as another line uses it, otherwise LF.
std::string_view lineEnding(const std::vector<std::string_view>& lines, size_t ref) {
  const std::string_view l = lines[ref];
  if (l.ends_with("\r\n")) return "\r\n";
  if (l.ends_with('\n')) return "\n";
  for (const auto& other : lines) {
    if (other.ends_with("\r\n")) return "\r\n";
  }
  return "\n";
}

// A new search-path line shaped like the reference line (or, for the
// block's closing line, one tab deeper with four tabs between the words).
std::string formatLine(const std::vector<std::string_view>& lines, size_t ref, bool refIsClose,
                       std::string_view key, std::string_view value) {
  const std::string_view l = lines[ref];
  size_t i = 0;
  while (i < l.size() && isBlank(l[i])) ++i;
  std::string indent(l.substr(0, i));
  std::string sep = "\t\t\t\t";
  if (refIsClose) {
    indent += '\t';
  } else {
    // Copies the gap between the reference line's first two words so that columns line up. With
    // two tabs of indent and three between the words, the new line gets the same two and three. A
    // line without a gap keeps the four-tab default.
    size_t j = i;
    while (j < l.size() && !isBlank(l[j]) && l[j] != '\r' && l[j] != '\n') ++j;
    size_t k = j;
    while (k < l.size() && isBlank(l[k])) ++k;
    if (k > j) sep = std::string(l.substr(j, k - j));
  }
  return fmt::format("{}{}{}{}{}", indent, key, sep, value, lineEnding(lines, ref));
}

}  // namespace

Json Report::ToJSON() const {
  Json j = Json::object();
  j["addons"] = Addons;
  j["missingWrite"] = ListOrNull(MissingWrite);
  return j;
}

Result<Report> Check(std::string_view text) {
  auto sp = findBlock(splitLines(text));
  if (!sp) return Fail(sp.error());
  return check(*sp);
}

// Collects the missing lines first and then copies the text once, so the indexes from findBlock
// stay valid throughout. A text that is already patched comes back unchanged, which makes a second
// run harmless.
Result<Edited> Ensure(std::string_view text) {
  const auto lines = splitLines(text);
  auto found = findBlock(lines);
  if (!found) return Fail(found.error());
  const searchPaths& sp = *found;
  const Report r = check(sp);
  if (r.Patched()) return Edited{std::string(text), false};

  // Maps a line index to the new lines that go in front of it. Lines under one index keep the
  // order in which they were added.
  std::map<size_t, std::vector<std::string>> insert;
  if (!r.Addons) {
    // The addons path goes before the first entry whose key doesn't start with game_, ahead of the
    // plain entries. If there is no such entry, it goes just before the closing brace.
    size_t at = sp.close;
    for (const auto& e : sp.entries) {
      if (!AsciiLower(e.key).starts_with("game_")) {
        at = e.idx;
        break;
      }
    }
    insert[at].push_back(formatLine(lines, at, at == sp.close, "Game", "citadel/addons"));
  }
  for (const writeEntry& w : kWriteEntries) {
    bool found = false;
    for (const auto& e : sp.entries) found = found || matchesWrite(e, w);
    if (found) continue;
    if (sp.entries.empty()) {
      insert[sp.close].push_back(formatLine(lines, sp.close, true, w.key, w.value));
    } else {
      const size_t ref = sp.entries.back().idx;
      insert[ref + 1].push_back(formatLine(lines, ref, false, w.key, w.value));
    }
  }
  std::string out;
  out.reserve(text.size() + 256);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto it = insert.find(i); it != insert.end()) {
      for (const auto& l : it->second) out += l;
    }
    out += lines[i];
  }
  return Edited{std::move(out), true};
}

Result<Edited> Strip(std::string_view text) {
  const auto lines = splitLines(text);
  auto found = findBlock(lines);
  if (!found) return Fail(found.error());
  const searchPaths& sp = *found;
  std::vector<bool> drop(lines.size(), false);
  bool any = false;
  // Walks back from the end of the block and stops at the first entry outside the table. For Mod
  // citadel, Game core, Write core only the last is dropped; Mod citadel stays because Game core
  // ends the run.
  for (size_t k = sp.entries.size(); k > 0; --k) {
    const auto& e = sp.entries[k - 1];
    if (!isWriteEntry(e)) break;
    drop[e.idx] = any = true;
  }
  // Addons paths are dropped wherever they stand, unlike the write entries.
  for (const auto& e : sp.entries) {
    if (isAddons(e.value)) drop[e.idx] = any = true;
  }
  if (!any) return Edited{std::string(text), false};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!drop[i]) out += lines[i];
  }
  return Edited{std::move(out), true};
}

}  // namespace tov::gameinfo
