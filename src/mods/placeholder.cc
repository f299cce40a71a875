#include "mods/placeholder.h"

#include <array>
#include <cstdint>

#include "base/crypto.h"
#include "base/strings.h"

namespace tov::mods {

namespace {

std::string digest(crypto::Digest d, std::string_view data) { return crypto::DigestOf(d, data); }

void putU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Header, a tree of one zero byte (no extensions), then the "other MD5"
// section: MD5 of the tree, MD5 of the (empty) archive MD5 section, and MD5
// of everything before it.
std::string build() {
  std::string b;
  putU32(b, vpkMagic);
  putU32(b, 2);   // version
  putU32(b, 1);   // tree size
  putU32(b, 0);   // file data section
  putU32(b, 0);   // archive MD5 section
  putU32(b, 48);  // other MD5 section
  putU32(b, 0);   // signature section
  b.push_back('\0');
  b += digest(crypto::Digest::kMd5, std::string_view("\0", 1));
  b += digest(crypto::Digest::kMd5, std::string_view());
  b += digest(crypto::Digest::kMd5, b);
  return b;
}

}  // namespace

const std::string& PlaceholderVPK() {
  static const std::string bytes = build();
  return bytes;
}

const std::string& PlaceholderHash() {
  static const std::string hash = HexLower(digest(crypto::Digest::kSha256, PlaceholderVPK()));
  return hash;
}

}  // namespace tov::mods
