// File helpers for tests that build fake Steam installations and game
// folders from the real files in the shared fixtures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace tov::testing {

inline void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string Fixture(const std::string& rel) { return ReadFile(std::string(TOV_FIXTURES) + "/" + rel); }

// LF line ends turned into CR LF, as the game ships its files.
inline std::string ToCRLF(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The first line of text that holds `part`, without its indentation and line
// end; "<no part>" when no line does. Lets a test assert the one line an
// edit changed instead of searching the whole file for a value.
inline std::string LineWith(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return "<no " + part + ">";
  const size_t begin = text.rfind('\n', at) + 1;  // npos + 1 is 0
  std::string line = text.substr(begin, text.find('\n', at) - begin);
  if (line.ends_with('\r')) line.pop_back();
  return line.substr(line.find_first_not_of(" \t"));
}

}  // namespace tov::testing
