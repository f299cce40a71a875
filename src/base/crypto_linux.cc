// The primitives through OpenSSL's libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/crypto.h"

namespace tov::crypto {

namespace {

const EVP_MD* mdOf(Digest d) { return d == Digest::kMd5 ? EVP_md5() : EVP_sha256(); }

// The casts only change the pointer type; the bytes still belong to the string, which must outlive
// the call.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
constexpr size_t kTag = 16;

}  // namespace

struct Hasher::Impl {
  // A static object of the library, so it is never freed; ctx is owned and goes in ~Hasher.
  const EVP_MD* md;
  EVP_MD_CTX* ctx;
};

Hasher::Hasher(Digest d) : impl_(new Impl{mdOf(d), EVP_MD_CTX_new()}) {
  EVP_DigestInit_ex(impl_->ctx, impl_->md, nullptr);
}
Hasher::~Hasher() { EVP_MD_CTX_free(impl_->ctx); }

void Hasher::Update(std::string_view b) { EVP_DigestUpdate(impl_->ctx, b.data(), b.size()); }

// Finalizing ends a context, so it is done on a copy and the running one can still take updates.
std::string Hasher::Peek() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, impl_->ctx);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(copy, out, &n);
  EVP_MD_CTX_free(copy);
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string Hasher::Finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &n);
  // A finalized context takes no more data until it is initialized again.
  EVP_DigestInit_ex(impl_->ctx, impl_->md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string DigestOf(Digest d, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, mdOf(d), nullptr);
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string HmacSha256(std::string_view key, std::string_view msg) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A failure gives the empty string, which cannot be mistaken for a real result of 32 bytes.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(msg), msg.size(), out, &n) == nullptr) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(out), n);
}

bool RandomBytes(void* buf, size_t n) {
  // RAND_bytes reports failure as 0 or -1, hence the test for exactly 1. With n == 0 buf is not
  // touched.
  return n == 0 || RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(n)) == 1;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Different lengths return at once; the constant-time comparison covers the contents of inputs
  // of equal length.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view aad,
                                      std::string_view plain) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // GCM ciphertext is as long as the plain text, so 10 bytes give a buffer of 26 with the tag at
  // offsets 10 to 25.
  std::string out(plain.size() + kTag, '\0');
  int n = 0, fin = 0;
  // The order matters: key and nonce, then aad (a null output marks it as authenticated only),
  // then the plain text. The tag can be read only after the final step. The first call that fails
  // ends the chain.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out), &n, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), bytes(out) + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view aad,
                                      std::string_view sealed) {
  if (sealed.size() < kTag) return std::nullopt;
  // 20 sealed bytes split into 4 of ciphertext and 16 of tag; exactly 16 is a sealed empty text.
  const std::string_view ct = sealed.substr(0, sealed.size() - kTag);
  std::string tag(sealed.substr(ct.size()));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(ct.size(), '\0');
  int n = 0, fin = 0;
  // The expected tag must be set before the final step, which is where it is compared. plain is
  // already filled by then, so it is dropped on failure and unauthenticated bytes never reach the
  // caller.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &n, bytes(ct), static_cast<int>(ct.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + n, &fin) != 1) {
    return std::nullopt;
  }
  return plain;
}

std::string Base64Encode(std::string_view raw) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte: 5 raw bytes need 4 * 2 +
  // 1 = 9, and the resize to the returned 8 drops it.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(bytes(out), bytes(raw), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(bytes(out), bytes(text), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // For "TQ==" n is 3, and taking off 2 leaves the single real byte.
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.ends_with("==")) {
    len -= 2;
  } else if (text.ends_with("=")) {
    len -= 1;
  }
  out.resize(len);
  return out;
}

}  // namespace tov::crypto
