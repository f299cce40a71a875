// The primitives through the system's CNG (BCrypt). Algorithm providers are
// opened once and kept for the life of the process; they may be shared by
// threads.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <vector>

#include "base/crypto.h"

namespace tov::crypto {

namespace {

// Success and informational NTSTATUS codes are not negative; warnings and errors are.
bool ok(NTSTATUS s) { return s >= 0; }

// Null when the provider cannot be opened. Callers keep the result in a static, so a failure also
// lasts for the life of the process.
BCRYPT_ALG_HANDLE provider(LPCWSTR alg, ULONG flags = 0) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!ok(BCryptOpenAlgorithmProvider(&h, alg, nullptr, flags))) return nullptr;
  return h;
}

BCRYPT_ALG_HANDLE digestProvider(Digest d) {
  // Both providers are opened on the first call, whichever digest is asked for; C++ runs the
  // initialization of a local static once even when threads race.
  static BCRYPT_ALG_HANDLE sha256 = provider(BCRYPT_SHA256_ALGORITHM);
  static BCRYPT_ALG_HANDLE md5 = provider(BCRYPT_MD5_ALGORITHM);
  return d == Digest::kMd5 ? md5 : sha256;
}

size_t digestSize(Digest d) { return d == Digest::kMd5 ? 16 : 32; }

// CNG declares its input buffers without const. Use this for buffers the call only reads; outputs
// are cast from a mutable string's data() instead.
PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

// An AES key in GCM mode.
struct GcmKey {
  // Stays null when any step fails, so callers must check it before use.
  BCRYPT_KEY_HANDLE h = nullptr;
  explicit GcmKey(std::string_view key) {
    // The chaining mode is set on the provider before any key is made, because new keys take their
    // mode from it. A provider that refuses GCM is closed and null is kept in its place.
    static BCRYPT_ALG_HANDLE aes = [] {
      BCRYPT_ALG_HANDLE a = provider(BCRYPT_AES_ALGORITHM);
      if (a != nullptr && !ok(BCryptSetProperty(a, BCRYPT_CHAINING_MODE,
                                                reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                                sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
        BCryptCloseAlgorithmProvider(a, 0);
        a = nullptr;
      }
      return a;
    }();
    // The AES provider would also take 16 or 24 bytes and give a weaker key size, so the length is
    // checked here to hold to AES-256.
    if (aes == nullptr || key.size() != 32) return;
    if (!ok(BCryptGenerateSymmetricKey(aes, &h, nullptr, 0, bytes(key), static_cast<ULONG>(key.size()), 0))) h = nullptr;
  }
  ~GcmKey() {
    if (h != nullptr) BCryptDestroyKey(h);
  }
};

constexpr size_t kTag = 16;

// The mode information of one GCM operation over nonce, aad and tag.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO gcmInfo(std::string_view nonce, std::string_view aad, std::string& tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  // The macro clears the structure and fills in its size and version, so it must come before the
  // fields are set.
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytes(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : bytes(aad);
  info.cbAuthData = static_cast<ULONG>(aad.size());
  // The structure only points into nonce, aad and tag, so all three must outlive the cipher call
  // and tag must not be resized. Encryption writes the tag there; decryption reads the expected
  // one from it.
  info.pbTag = reinterpret_cast<PUCHAR>(tag.data());
  info.cbTag = static_cast<ULONG>(tag.size());
  return info;
}

// Does not destroy h; that stays with the caller. The output must be exactly the digest's size,
// and a null handle or a failure gives the empty string.
std::string finishHash(Digest d, BCRYPT_HASH_HANDLE h) {
  std::string out(digestSize(d), '\0');
  if (h == nullptr || !ok(BCryptFinishHash(h, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0))) {
    return "";
  }
  return out;
}

}  // namespace

struct Hasher::Impl {
  Digest d;
  BCRYPT_HASH_HANDLE h = nullptr;
  void start() {
    // A failed start leaves h null: Update then does nothing, and Peek and Finish return the empty
    // string.
    if (!ok(BCryptCreateHash(digestProvider(d), &h, nullptr, 0, nullptr, 0, 0))) h = nullptr;
  }
  void stop() {
    if (h != nullptr) BCryptDestroyHash(h);
    h = nullptr;
  }
};

Hasher::Hasher(Digest d) : impl_(new Impl{d}) { impl_->start(); }
Hasher::~Hasher() { impl_->stop(); }

void Hasher::Update(std::string_view b) {
  if (impl_->h != nullptr && !b.empty()) BCryptHashData(impl_->h, bytes(b), static_cast<ULONG>(b.size()), 0);
}

std::string Hasher::Peek() const {
  BCRYPT_HASH_HANDLE copy = nullptr;
  // Finishing ends a hash object, so a duplicate is finished and the running one can go on taking
  // data.
  if (impl_->h == nullptr || !ok(BCryptDuplicateHash(impl_->h, &copy, nullptr, 0, 0))) return "";
  std::string out = finishHash(impl_->d, copy);
  BCryptDestroyHash(copy);
  return out;
}

std::string Hasher::Finish() {
  std::string out = finishHash(impl_->d, impl_->h);
  // A finished hash object made without the reusable flag takes no more data, so it is replaced
  // with a new one. This happens even when finishing failed.
  impl_->stop();
  impl_->start();
  return out;
}

std::string DigestOf(Digest d, std::string_view data) {
  Hasher h(d);
  h.Update(data);
  return h.Finish();
}

std::string HmacSha256(std::string_view key, std::string_view msg) {
  static BCRYPT_ALG_HANDLE hmac = provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  BCRYPT_HASH_HANDLE h = nullptr;
  if (hmac == nullptr || !ok(BCryptCreateHash(hmac, &h, nullptr, 0, bytes(key), static_cast<ULONG>(key.size()), 0))) {
    return "";
  }
  std::string out;
  // An empty message skips the update and still gets its proper HMAC. The handle is destroyed on
  // either path below.
  if (msg.empty() || ok(BCryptHashData(h, bytes(msg), static_cast<ULONG>(msg.size()), 0))) {
    out = finishHash(Digest::kSha256, h);
  }
  BCryptDestroyHash(h);
  return out;
}

bool RandomBytes(void* buf, size_t n) {
  // The null algorithm handle goes with the system-preferred flag, so no provider has to be opened
  // here.
  return n == 0 ||
         ok(BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever the earlier ones were.
  unsigned char diff = 0;
  // Differences pile up in diff by OR: once a bit is set no later byte can clear it, so the loop
  // needs no early exit.
  for (size_t i = 0; i < a.size(); i++) diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

std::optional<std::string> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view aad,
                                      std::string_view plain) {
  GcmKey k(key);
  if (k.h == nullptr) return std::nullopt;
  std::string tag(kTag, '\0');
  auto info = gcmInfo(nonce, aad, tag);
  std::string out(plain.size(), '\0');
  ULONG n = 0;
  // One call encrypts everything and writes the tag through info, so tag is complete only after it
  // succeeds. The ciphertext has the length of the plain text.
  if (!ok(BCryptEncrypt(k.h, plain.empty() ? nullptr : bytes(plain), static_cast<ULONG>(plain.size()), &info, nullptr, 0,
                        plain.empty() ? nullptr : reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()),
                        &n, 0))) {
    return std::nullopt;
  }
  return out + tag;
}

std::optional<std::string> AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view aad,
                                      std::string_view sealed) {
  if (sealed.size() < kTag) return std::nullopt;
  GcmKey k(key);
  if (k.h == nullptr) return std::nullopt;
  const std::string_view ct = sealed.substr(0, sealed.size() - kTag);
  // A copy, since the mode information needs a mutable buffer.
  std::string tag(sealed.substr(ct.size()));
  auto info = gcmInfo(nonce, aad, tag);
  std::string plain(ct.size(), '\0');
  ULONG n = 0;
  // The tag is checked within this one call; a mismatch is a failing status, and plain is then
  // dropped.
  if (!ok(BCryptDecrypt(k.h, ct.empty() ? nullptr : bytes(ct), static_cast<ULONG>(ct.size()), &info, nullptr, 0,
                        ct.empty() ? nullptr : reinterpret_cast<PUCHAR>(plain.data()), static_cast<ULONG>(plain.size()),
                        &n, 0))) {
    return std::nullopt;
  }
  return plain;
}

std::string Base64Encode(std::string_view raw) {
  if (raw.empty()) return "";
  DWORD n = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // The first call only asks for the size, which counts the terminating NUL; the second sets n to
  // the length without it. For 5 raw bytes n is 9, then 8.
  if (!CryptBinaryToStringA(reinterpret_cast<const BYTE*>(raw.data()), static_cast<DWORD>(raw.size()), flags, nullptr, &n)) {
    return "";
  }
  std::string out(n, '\0');
  if (!CryptBinaryToStringA(reinterpret_cast<const BYTE*>(raw.data()), static_cast<DWORD>(raw.size()), flags, out.data(), &n)) {
    return "";
  }
  out.resize(n);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  // The system's decoder skips white space; standard text has none.
  if (text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  // The text's own length is more than the decoded bytes can need. The call sets n to the real
  // count, so "TQ==" starts with 4 and ends with 1.
  DWORD n = static_cast<DWORD>(text.size());
  std::string out(n, '\0');
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(out.data()), &n, nullptr, nullptr)) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

}  // namespace tov::crypto
