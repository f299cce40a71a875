/*
 * Turns VDF text into a tree of blocks and looks values up in it. ParseVDF first splits the whole
 * text into tokens, then parser builds the tree from them by recursion, one call per block. An
 * error in either pass discards the whole result, so callers never see half a tree. Lookups answer
 * a missing key with nullptr or "" instead of an error.
 */
#include "steam/vdf.h"

#include <vector>

#include "base/strings.h"

namespace tov::steam {
namespace {

// One token: a string (brace == 0) or a brace ('{' or '}', empty text).
struct vdfTok {
  std::string s;
  // Keeps a real brace apart from the quoted string "{", whose text is { and whose brace is 0.
  char brace = 0;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Result<std::vector<vdfTok>> tokenize(std::string_view t) {
  std::vector<vdfTok> toks;
  size_t i = 0;
  const size_t n = t.size();
  while (i < n) {
    const char c = t[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    // Comments are recognised only where a token could start; inside quotes or within a bare word
    // such as a//b the slashes are ordinary text.
    if (c == '/' && i + 1 < n && t[i + 1] == '/') {
      while (i < n && t[i] != '\n') ++i;
      continue;
    }
    if (c == '{' || c == '}') {
      toks.push_back({"", c});
      ++i;
      continue;
    }
    if (c == '"') {
      std::string s;
      ++i;
      bool closed = false;
      while (i < n) {
        const char d = t[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < n) {
          const char e = t[i + 1];
          // An escaped quote is taken here and so does not close the string; a doubled backslash
          // yields one, so C:\\Games in the file becomes C:\Games.
          s.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
          i += 2;
          continue;
        }
        s.push_back(d);
        ++i;
      }
      if (!closed) return Fail(Error::New("vdf: unterminated string"));
      toks.push_back({std::move(s), 0});
      continue;
    }
    // c is no space, brace or quote at this point, so the loop below takes at least one character
    // and the outer loop cannot stall.
    const size_t start = i;
    while (i < n && !isSpace(t[i]) && t[i] != '{' && t[i] != '}' && t[i] != '"') ++i;
    toks.push_back({std::string(t.substr(start, i - start)), 0});
  }
  return toks;
}

struct parser {
  const std::vector<vdfTok>& toks;
  // Shared by the nested calls of block: when an inner one succeeds, pos stands just past its
  // closing brace and the outer one goes on from there.
  size_t pos = 0;

  // Reads a block until its closing brace (nested) or the end (top level).
  Error block(VDF& out, bool nested, int depth) {
    // The top level has depth 0, so 256 blocks inside one another pass and the 257th is refused.
    if (depth > kMaxVDFDepth) return Error::New("vdf: nested too deeply");
    auto& entries = out.mutable_entries();
    while (true) {
      if (pos >= toks.size()) {
        if (nested) return Error::New("vdf: missing }");
        return Error();
      }
      const vdfTok& tok = toks[pos];
      if (tok.brace == '}') {
        if (!nested) return Error::New("vdf: unexpected }");
        ++pos;
        return Error();
      }
      if (tok.brace == '{') return Error::New("vdf: unexpected {");
      const std::string& key = tok.s;
      ++pos;
      if (pos >= toks.size() || toks[pos].brace == '}') {
        return Errorf("vdf: key {:?} without value", key);
      }
      VDFValue v;
      if (toks[pos].brace == '{') {
        ++pos;
        auto sub = std::make_shared<VDF>();
        if (Error err = block(*sub, true, depth + 1)) return err;
        v.isBlock = true;
        v.block = std::move(sub);
      } else {
        v.str = toks[pos].s;
        ++pos;
      }
      entries.insert_or_assign(key, std::move(v));
    }
  }
};

}  // namespace

Result<VDF> ParseVDF(std::string_view text) {
  // Steam writes its files without a byte-order mark, but a file saved by a
  // text editor on Windows often starts with one; it is no part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto toks = tokenize(text);
  if (!toks) return Fail(toks.error());
  VDF root;
  // The parser only refers to the tokens, so toks must outlive it.
  parser p{*toks};
  if (Error err = p.block(root, false, 0)) return Fail(err);
  return root;
}

const VDFValue* VDF::Find(std::string_view key) const {
  if (auto it = entries_.find(key); it != entries_.end()) return &it->second;
  // The scan follows the map's order, capitals first: with "FOO" and "Foo" stored, asking for
  // "foo" finds "FOO".
  for (const auto& [k, v] : entries_) {
    if (EqualFold(k, key)) return &v;
  }
  return nullptr;
}

const VDF* VDF::Sub(std::string_view key) const {
  const VDFValue* v = Find(key);
  if (!v || !v->isBlock) return nullptr;
  return v->block.get();
}

std::string VDF::Get(std::initializer_list<std::string_view> path) const {
  const VDF* cur = this;
  size_t i = 0;
  for (std::string_view key : path) {
    const VDFValue* v = cur->Find(key);
    if (!v) return "";
    const bool last = ++i == path.size();
    if (last) return v->isBlock ? "" : v->str;
    if (!v->isBlock) return "";
    cur = v->block.get();
  }
  return "";
}

}  // namespace tov::steam
