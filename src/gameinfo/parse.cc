// The KeyValues reader for gameinfo.gi: tokens keep their byte offsets so
// that the settings merge can edit the original text in place.
#include "base/strings.h"
#include "gameinfo/internal.h"

namespace tov::gameinfo {
namespace {

bool isSep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct parser {
  const std::vector<token>& toks;
  size_t pos = 0;

  // Reads nodes until the end (top level) or a closing brace (in a block,
  // whose offset goes to *close).
  Error list(std::vector<node>& out, bool nested, size_t* close, int depth) {
    if (depth > kMaxDepth) return Error::New("blocks are nested too deeply");
    while (true) {
      if (pos >= toks.size()) {
        if (nested) return Error::New("a { is never closed");
        return Error();
      }
      const token& t = toks[pos];
      if (t.brace == '}') {
        if (!nested) return Error::New("a } without its {");
        *close = t.start;
        ++pos;
        return Error();
      }
      if (t.brace == '{' || pos + 1 >= toks.size()) return Error::New("a key without a value");
      node n;
      n.key = t;
      const token& next = toks[pos + 1];
      pos += 2;
      if (next.brace == '{') {
        n.block = true;
        n.open = next.start;
        if (Error err = list(n.kids, true, &n.close, depth + 1)) return err;
      } else if (next.brace == '}') {
        return Errorf("the key {:?} has no value", n.key.text);
      } else {
        n.val = next;
      }
      out.push_back(std::move(n));
    }
  }
};

}  // namespace

std::vector<token> lex(std::string_view t) {
  std::vector<token> toks;
  size_t i = 0;
  const size_t n = t.size();
  if (t.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < n) {
    const char c = t[i];
    if (isSep(c)) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      while (i < n && t[i] != '\n') ++i;
      continue;
    }
    if (c == '[') {
      // A platform condition such as [ $LINUX || $OSX ] after a value: the
      // game's own file carries some. The loader reads every value whatever
      // its condition, so the condition is passed over like a comment (and
      // stays in the text, since edits only touch tokens).
      const size_t close = t.find_first_of("]\n", i + 1);
      if (close != std::string_view::npos && t[close] == ']') {
        i = close + 1;
        continue;
      }
    }
    if (c == '{' || c == '}') {
      toks.push_back(token{.start = i, .end = i + 1, .text = "", .quoted = false, .brace = c});
      ++i;
      continue;
    }
    if (c == '"') {
      const size_t close = t.find('"', i + 1);
      if (close == std::string_view::npos) {
        toks.push_back(token{.start = i, .end = n, .text = std::string(t.substr(i + 1)), .quoted = true, .brace = 0});
        break;
      }
      toks.push_back(token{.start = i,
                           .end = close + 1,
                           .text = std::string(t.substr(i + 1, close - i - 1)),
                           .quoted = true,
                           .brace = 0});
      i = close + 1;
      continue;
    }
    const size_t start = i;
    while (i < n && !isSep(t[i]) && t[i] != '{' && t[i] != '}' && t[i] != '"') ++i;
    toks.push_back(token{.start = start, .end = i, .text = std::string(t.substr(start, i - start)), .quoted = false, .brace = 0});
  }
  return toks;
}

Result<std::vector<node>> parseNodes(std::string_view text) {
  const std::vector<token> toks = lex(text);
  parser p{toks};
  std::vector<node> nodes;
  if (Error err = p.list(nodes, false, nullptr, 0)) return Fail(err);
  return nodes;
}

Result<node> parseGameInfo(std::string_view text) {
  auto nodes = parseNodes(text);
  if (!nodes) return Fail(nodes.error());
  for (node& n : *nodes) {
    if (n.block && EqualFold(n.key.text, "GameInfo")) return std::move(n);
  }
  return Fail(Error::New("no GameInfo block"));
}

std::string_view stripComment(std::string_view line) {
  const size_t c = line.find("//");
  if (c != std::string_view::npos) line = line.substr(0, c);
  return TrimSpace(line);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

}  // namespace tov::gameinfo
