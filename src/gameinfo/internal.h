// The pieces of the gameinfo package that its own files share (and its tests
// and fuzz targets reach): the KeyValues lexer and node parser, the merge
// rebuild and the marker helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gameinfo/gameinfo.h"

namespace tov::gameinfo {

// Blocks deeper than this are refused, so that a hostile file cannot exhaust
// the stack of the parser or of the merge.
inline constexpr int kMaxDepth = 256;

struct token {
  size_t start = 0;  // at the opening quote for a quoted token
  size_t end = 0;    // just past the closing quote
  std::string text;  // without quotes
  bool quoted = false;
  char brace = 0;  // '{' or '}' for a brace token
};

struct node {
  token key;
  token val;  // only for a key with a plain value
  bool block = false;
  size_t open = 0;   // offset of the block's '{'
  size_t close = 0;  // offset of its matching '}'
  std::vector<node> kids;
};

std::vector<token> lex(std::string_view text);
// The top-level nodes of the text.
Result<std::vector<node>> parseNodes(std::string_view text);
// The first top-level block named GameInfo (ignoring case).
Result<node> parseGameInfo(std::string_view text);

// Whether the file at path begins with the merge marker.
bool isMerged(const std::string& path);
// True when the text is longer than the marker and begins with it.
bool hasMarker(std::string_view text);
std::string dropMarker(std::string_view text);

struct Built {
  std::string text;
  std::vector<std::string> skipped;  // "name: error" per source left out
};
Result<Built> build(std::string_view base, bool addons, const std::vector<Config>& configs);
FixResult set(const std::string& gameDir, bool addons, const std::vector<Config>& configs);

// Shared text helpers.
// The line cut at its first "//" and trimmed.
std::string_view stripComment(std::string_view line);
// The text cut after every LF; each line keeps its terminator.
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace tov::gameinfo
