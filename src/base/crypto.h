// The few cryptographic primitives the loader uses: digests, HMAC-SHA-256,
// AES-256-GCM, random bytes and a constant-time compare. OpenSSL's libcrypto
// provides them on Linux and the system's CNG (BCrypt) on Windows, so the
// Windows program carries no OpenSSL.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tov::crypto {

enum class Digest { kSha256, kMd5 };

// A running digest. Results are raw bytes (HexLower for text).
class Hasher {
 public:
  explicit Hasher(Digest d);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void Update(std::string_view bytes);
  // The digest of everything so far; the running state is left alone.
  std::string Peek() const;
  // The digest, then starts over.
  std::string Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest of data, as raw bytes.
std::string DigestOf(Digest d, std::string_view data);
// HMAC-SHA-256 of msg under key, as raw bytes.
std::string HmacSha256(std::string_view key, std::string_view msg);

// Fills buf from the system's cryptographic random source; false when it
// failed.
bool RandomBytes(void* buf, size_t n);

// Compares without leaking where the first difference is.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag: the ciphertext with
// the tag after it; nothing when the primitive failed.
std::optional<std::string> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view aad,
                                      std::string_view plain);
// The plain text of ciphertext+tag; nothing when it does not authenticate.
std::optional<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view aad,
                                      std::string_view sealed);

// Standard Base64 with its padding.
std::string Base64Encode(std::string_view raw);
// Nothing for text that is not standard padded Base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tov::crypto
