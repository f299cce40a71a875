/*
 * Seals short secrets into Base64 text and opens them again with AES-GCM. Seal takes the first
 * store that yields a key and writes that store's byte into the blob; Open reads the byte back to
 * ask the same store. Both get keys through keyOf, which caches them under mu_, so a Sealer asks
 * its source again only after a failure. Open's errors separate text that is lost for good from a
 * store that may answer later.
 */
#include "secrets/secrets.h"

#include "base/crypto.h"
#include "base/log.h"

namespace tov::secrets {

const Error ErrCannotOpen = Error::New(
    "the stored key can't be opened on this account or machine; enter the key again");

const Error ErrNoSealingKey = Error::New("the sealing key is gone");
const Error ErrStoreUnavailable = Error::New("the sealing key can't be had just now; the key stays stored");

namespace {

// Sealed text, before Base64: version, store, nonce, ciphertext, tag. The
// version and store bytes are authenticated along with this fixed text, so
// neither can be changed without the open failing.
constexpr unsigned char kVersion = 1;
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
constexpr size_t kKeyBytes = 32;
// Part of the authenticated data: changing it makes all text sealed earlier fail to open.
constexpr std::string_view kPurpose = "Tovrik Mod Loader repository key";

char storeByte(std::string_view store) { return store == kKeyring ? 'k' : 'f'; }

std::string storeName(char b) {
  if (b == 'k') return std::string(kKeyring);
  if (b == 'f') return std::string(kKeyFile);
  // Empty marks an unknown store byte, which Open rejects as an unknown format.
  return "";
}

std::string additionalData(unsigned char version, char store) {
  std::string aad(kPurpose);
  aad.push_back(static_cast<char>(version));
  aad.push_back(store);
  return aad;
}

// Standard Base64 with its padding; anything else is refused.
Result<std::string> decodeBase64(std::string_view text) {
  auto out = text.empty() ? std::nullopt : crypto::Base64Decode(text);
  if (!out) return Fail(Error::New("not Base64 text"));
  return *out;
}

// ErrCannotOpen with the reason after it.
Error cannotOpen(const std::string& why) {
  return Error::Wrap(fmt::format("{} ({})", ErrCannotOpen.text(), why), ErrCannotOpen);
}

Error unavailable(const std::string& why) {
  return Error::Wrap(fmt::format("{} ({})", ErrStoreUnavailable.text(), why), ErrStoreUnavailable);
}

}  // namespace

Result<std::string> Sealer::keyOf(const std::string& store, bool create) {
  {
    std::lock_guard lock(mu_);
    if (auto it = keys_.find(store); it != keys_.end()) return it->second;
  }
  // The lock is released here, so a slow store does not hold up callers whose key is already
  // cached.
  if (!source_.key) return Fail(Error::New("no place to keep a sealing key"));
  auto key = source_.key(store, create);
  if (!key) return key;
  if (key->size() != kKeyBytes) {
    return Fail(Error::Wrap(fmt::format("the {} sealing key has the wrong size", store), ErrNoSealingKey));
  }
  std::lock_guard lock(mu_);
  // emplace keeps an entry that another thread added meanwhile.
  keys_.emplace(store, *key);
  return key;
}

Result<std::string> Sealer::Seal(std::string_view plain) {
  if (plain.empty()) return std::string();
  std::vector<std::string> stores = source_.stores ? source_.stores() : std::vector<std::string>{};
  Error last = Error::New("no place to keep a sealing key");
  std::string store, key;
  for (const auto& s : stores) {
    auto k = keyOf(s, true);
    if (k) {
      store = s;
      key = *k;
      break;
    }
    Logf("keys: the {} store can't be used: {}", s, k.error());
    last = k.error();
  }
  // keyOf only returns 32-byte keys, so an empty one means that no store worked; the last store's
  // error is reported.
  if (key.empty()) return Fail(last);

  std::string blob;
  blob.push_back(static_cast<char>(kVersion));
  blob.push_back(storeByte(store));
  std::string nonce(kNonce, '\0');
  if (!crypto::RandomBytes(nonce.data(), kNonce)) return Fail(Error::New("no random numbers"));
  blob += nonce;
  const std::string aad = additionalData(kVersion, storeByte(store));
  auto sealed = crypto::AesGcmSeal(key, nonce, aad, plain);
  if (!sealed) return Fail(Error::New("encryption failed"));
  blob += *sealed;
  return crypto::Base64Encode(blob);
}

Result<std::string> Sealer::Open(std::string_view sealed) {
  if (sealed.empty()) return std::string();
  auto blob = decodeBase64(sealed);
  if (!blob) return Fail(cannotOpen("it isn't Base64 text"));
  // The shortest blob is 2 + 12 + 16 = 30 bytes. Length is tested first, so bytes 0 and 1 exist
  // when they are read.
  if (blob->size() < 2 + kNonce + kTag || static_cast<unsigned char>((*blob)[0]) != kVersion ||
      storeName((*blob)[1]).empty()) {
    return Fail(cannotOpen("its format is unknown"));
  }
  const std::string store = storeName((*blob)[1]);
  // Never creates a key here: a new one could not open text sealed under the old.
  auto key = keyOf(store, false);
  if (!key) {
    if (key.error().Is(ErrNoSealingKey)) return Fail(cannotOpen(key.error().text()));
    return Fail(unavailable(key.error().text()));
  }
  const std::string_view all(*blob);
  const std::string_view nonce = all.substr(2, kNonce);
  const std::string aad = additionalData(kVersion, (*blob)[1]);
  // The rest, from byte 14 on, is the ciphertext with its tag.
  auto plain = crypto::AesGcmOpen(*key, nonce, aad, all.substr(2 + kNonce));
  if (!plain) return Fail(cannotOpen("it was sealed with another key"));
  return *plain;
}

}  // namespace tov::secrets
