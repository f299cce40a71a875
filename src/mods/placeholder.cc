#include "mods/placeholder.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

#include "base/strings.h"

namespace tov::mods {

namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), len);
}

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
  b += digest(EVP_md5(), std::string_view("\0", 1));
  b += digest(EVP_md5(), std::string_view());
  b += digest(EVP_md5(), b);
  return b;
}

}  // namespace

const std::string& PlaceholderVPK() {
  static const std::string bytes = build();
  return bytes;
}

const std::string& PlaceholderHash() {
  static const std::string hash = HexLower(digest(EVP_sha256(), PlaceholderVPK()));
  return hash;
}

}  // namespace tov::mods
