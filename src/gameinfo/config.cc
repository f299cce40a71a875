// Merging mods' game settings into the game's gameinfo.gi. The game's own
// text is the base: values are replaced in place and new keys inserted
// before their block's closing brace, so everything else stays byte for
// byte. A merged file starts with a marker line, and the clean base is kept
// beside it in gameinfo.gi.tovbase so that every rebuild starts from the
// game's own text.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "fsutil/fsutil.h"
#include "base/strings.h"
#include "gameinfo/internal.h"
#include "steam/steam.h"

namespace tov::gameinfo {
namespace {

struct edit {
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

std::string show(const token& t, bool forceQuotes = false) {
  if (!forceQuotes && !t.quoted && !t.text.empty() && t.text.find_first_of(" \t") == std::string::npos) {
    return t.text;
  }
  std::string s;
  s.reserve(t.text.size() + 2);
  s += '"';
  for (char c : t.text) {
    if (c != '"') s += c;
  }
  s += '"';
  return s;
}

void writeNode(const node& n, const std::string& indent, std::string_view eol, std::string& out) {
  if (!n.block) {
    out += indent;
    out += show(n.key);
    out += '\t';
    out += show(n.val);
    out += eol;
    return;
  }
  out += indent;
  out += show(n.key);
  out += eol;
  out += indent;
  out += '{';
  out += eol;
  const std::string inner = indent + '\t';
  for (const node& k : n.kids) writeNode(k, inner, eol, out);
  out += indent;
  out += '}';
  out += eol;
}

// The children of a base block by key (ignoring case) and kind, so that a
// mod's file with many keys is merged in linear time.
class kidIndex {
 public:
  explicit kidIndex(const node& block) {
    for (const node& k : block.kids) byKey_[k.block][AsciiLower(k.key.text)].push_back(&k);
  }
  // The i-th child with this key and kind, or nullptr.
  const node* nth(const std::string& key, bool isBlock, size_t i) const {
    auto it = byKey_[isBlock].find(key);
    if (it == byKey_[isBlock].end() || i >= it->second.size()) return nullptr;
    return it->second[i];
  }
  bool hasKey(const std::string& key, bool isBlock) const { return byKey_[isBlock].contains(key); }

 private:
  std::unordered_map<std::string, std::vector<const node*>> byKey_[2];
};

bool isBlockNamed(const node& n, std::string_view name) { return n.block && EqualFold(n.key.text, name); }

// Many mods ship the game's whole gameinfo.gi, taken from whatever game
// build was current when the mod was made. Merged in full, such a file
// would roll the installed game's engine settings back to that build's
// (render modes, tone mapping, depth buffer, ...). A source that carries a
// FileSystem block of its own is such a whole file; it contributes only its
// ConVars. Small settings files, which never carry FileSystem, merge every
// block as before.
bool isWholeGameFile(const node& src) {
  return std::any_of(src.kids.begin(), src.kids.end(), [](const node& k) { return isBlockNamed(k, "FileSystem"); });
}

// What a source may change at the top of GameInfo: never the search paths,
// and only ConVars from a whole game file.
bool mergesAtTop(const node& kid, bool wholeGameFile) {
  if (isBlockNamed(kid, "FileSystem")) return false;
  return !wholeGameFile || isBlockNamed(kid, "ConVars");
}

void mergeBlock(std::string_view text, std::string_view eol, const node& base, const node& src, bool top,
                std::vector<edit>& edits) {
  const kidIndex index(base);
  std::unordered_map<std::string, size_t> seen[2];  // occurrences so far
  std::vector<const node*> added;
  const bool wholeGameFile = top && isWholeGameFile(src);
  for (const node& kid : src.kids) {
    if (top && !mergesAtTop(kid, wholeGameFile)) continue;
    const std::string key = AsciiLower(kid.key.text);
    const size_t i = seen[kid.block][key]++;
    const node* partner = index.nth(key, kid.block, i);
    if (!partner) {
      if (i == 0 && index.hasKey(key, !kid.block)) continue;
      added.push_back(&kid);
      continue;
    }
    if (partner->block) {
      mergeBlock(text, eol, *partner, kid, false, edits);
      continue;
    }
    if (partner->val.text != kid.val.text) {
      edits.push_back({partner->val.start, partner->val.end,
                       show(kid.val, partner->val.quoted || kid.val.quoted)});
    }
  }
  if (added.empty()) return;

  size_t lineStart = 0;
  if (base.close > 0) {
    const size_t nl = text.rfind('\n', base.close - 1);
    if (nl != std::string_view::npos) lineStart = nl + 1;
  }
  const std::string_view before = text.substr(lineStart, base.close - lineStart);
  const bool alone = before.find_first_not_of(" \t") == std::string_view::npos;
  edit e;
  std::string indent;
  if (alone) {
    e.start = e.end = lineStart;
    indent = std::string(before) + '\t';
  } else {
    e.start = e.end = base.close;
    e.text = std::string(eol);
    indent.assign(1, '\t');
  }
  for (const node* n : added) writeNode(*n, indent, eol, e.text);
  edits.push_back(std::move(e));
}

std::string eolOf(std::string_view text) { return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n"; }

}  // namespace

Result<std::string> Overlay(std::string_view base, std::string_view source) {
  auto b = parseGameInfo(base);
  if (!b) return Fail(Wrapf(b.error(), "the game's gameinfo.gi: {}"));
  auto s = parseGameInfo(source);
  if (!s) return Fail(s.error());
  const std::string eol = eolOf(base);
  std::vector<edit> edits;
  mergeBlock(base, eol, *b, *s, true, edits);
  // The edits never overlap. They are spliced in one pass from the front;
  // at one offset a later edit goes first, as if each had been applied in
  // turn from the highest offset down.
  std::vector<size_t> order(edits.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return edits[x].start != edits[y].start ? edits[x].start < edits[y].start : x > y;
  });
  std::string out;
  out.reserve(base.size() + 64 * edits.size());
  size_t pos = 0;
  for (size_t k : order) {
    const edit& e = edits[k];
    if (e.start < pos) continue;
    out.append(base.data() + pos, e.start - pos);
    out += e.text;
    pos = e.end;
  }
  out.append(base.data() + pos, base.size() - pos);
  return out;
}

std::string dropMarker(std::string_view text) {
  if (!hasMarker(text)) return std::string(text);
  const size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return "";
  return std::string(text.substr(nl + 1));
}

Result<Built> build(std::string_view base, bool addons, const std::vector<Config>& configs) {
  Built out;
  std::string text(base);
  std::vector<bool> merged(configs.size(), false);
  for (size_t k = configs.size(); k > 0; --k) {
    const Config& c = configs[k - 1];
    auto next = Overlay(text, c.Text);
    if (!next) {
      out.skipped.push_back(fmt::format("{}: {}", c.Name, next.error()));
      continue;
    }
    text = std::move(*next);
    merged[k - 1] = true;
  }
  std::vector<std::string> names;
  for (size_t k = 0; k < configs.size(); ++k) {
    if (!merged[k] || configs[k].Name.empty()) continue;
    std::string name = configs[k].Name;
    std::replace(name.begin(), name.end(), '\r', ' ');
    std::replace(name.begin(), name.end(), '\n', ' ');
    names.push_back(std::move(name));
  }
  if (text != base && names.empty()) names.push_back("your settings");
  if (!names.empty()) {
    text = fmt::format("{}{}{}{}", kMergeMarker, fmt::join(names, ", "), eolOf(base), text);
  }
  if (addons) {
    auto ensured = Ensure(text);
    if (!ensured) return Fail(ensured.error());
    text = std::move(ensured->text);
  }
  out.text = std::move(text);
  return out;
}

FixResult set(const std::string& gameDir, bool addons, const std::vector<Config>& configs) {
  const std::string path = steam::Paths(gameDir).gameinfo;
  const std::string basePath = path + ".tovbase";
  auto current = fsutil::ReadFile(path);
  if (!current) return {false, current.error()};

  const bool wasMerged = hasMarker(*current);
  bool baseMissing = false;
  std::string base;
  if (wasMerged) {
    if (auto saved = fsutil::ReadFile(basePath)) {
      base = std::move(*saved);
    } else {
      base = dropMarker(*current);
      baseMissing = true;
    }
  } else {
    base = *current;
  }
  auto stripped = Strip(base);
  if (!stripped) return {false, stripped.error()};
  auto built = build(stripped->text, addons, configs);
  if (!built) return {false, built.error()};
  Error skipped;
  if (!built->skipped.empty()) {
    skipped = Errorf("game settings not merged ({})", fmt::join(built->skipped, "; "));
  }
  if (built->text == *current) return {false, skipped};

  const bool wantMerged = hasMarker(built->text);
  // The base goes first, so that a merged file never exists without it; a
  // base that was deleted by hand is written again from the rebuilt text.
  if (wantMerged && (!wasMerged || baseMissing)) {
    if (Error err = fsutil::WriteFileAtomic(basePath, stripped->text)) return {false, err};
  }
  if (Error err = fsutil::WriteFileAtomic(path, built->text)) return {false, err};
  if (!wantMerged) {
    std::error_code ec;
    std::filesystem::remove(basePath, ec);
  }
  return {true, skipped};
}

}  // namespace tov::gameinfo
