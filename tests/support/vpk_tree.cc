#include "support/vpk_tree.h"

#include <cstdint>
#include <map>

namespace tov::testing {

namespace {

void put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string VPKWithPaths(const std::vector<std::string>& paths, size_t bytesEach) {
  // extension -> folder -> names; the tree writes "none" as a single space.
  std::map<std::string, std::map<std::string, std::vector<std::string>>> tree;
  for (const std::string& p : paths) {
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? " " : p.substr(0, slash);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? " " : name.substr(dot + 1);
    if (dot != std::string::npos) name.resize(dot);
    tree[ext][dir].push_back(name);
  }
  std::string t;
  uint64_t offset = 0;
  for (const auto& [ext, dirs] : tree) {
    t += ext + '\0';
    for (const auto& [dir, names] : dirs) {
      t += dir + '\0';
      for (const std::string& name : names) {
        t += name + '\0';
        put(t, 0, 4);             // CRC
        put(t, 0, 2);             // preload bytes
        put(t, 0x7FFF, 2);        // in this file
        put(t, offset, 4);        // offset in the data section
        put(t, bytesEach, 4);     // length
        put(t, 0xFFFF, 2);        // terminator
        offset += bytesEach;
      }
      t += '\0';
    }
    t += '\0';
  }
  t += '\0';
  std::string out;
  put(out, 0x55AA1234, 4);
  put(out, 2, 4);
  put(out, t.size(), 4);
  put(out, offset, 4);  // file data section
  put(out, 0, 4);       // archive MD5 section
  put(out, 0, 4);       // other MD5 section
  put(out, 0, 4);       // signature section
  out += t;
  out.append(offset, 'x');
  return out;
}

}  // namespace tov::testing
