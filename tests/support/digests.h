// Digests of test data in the forms the loader's manifests and checksums
// carry, through the same primitives on every system (the Windows build has
// no OpenSSL).
#pragma once

#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/strings.h"

namespace tov::testing {

inline std::string Sha256Hex(std::string_view data) {
  return HexLower(crypto::DigestOf(crypto::Digest::kSha256, data));
}
inline std::string Md5Hex(std::string_view data) { return HexLower(crypto::DigestOf(crypto::Digest::kMd5, data)); }
// The raw 16 bytes, as a VPK's tree stores them.
inline std::string Md5Raw(std::string_view data) { return crypto::DigestOf(crypto::Digest::kMd5, data); }

}  // namespace tov::testing
