// Sealing of the repositories' access keys before they are written into
// state.json. A key is encrypted with AES-256-GCM under a 32-byte sealing
// key that the operating system keeps for the user (the Secret Service, or
// a private key file); the sealed text is Base64. The sealed text names the
// store whose key sealed it, so a text sealed for another user, another
// machine or with a lost key file fails to open with a clear error instead
// of giving a wrong key.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tov::secrets {

// Stores of sealing keys, by name: "keyring" (the Secret Service) and
// "file" (a private key file).
inline constexpr std::string_view kKeyring = "keyring";
inline constexpr std::string_view kKeyFile = "file";

// Where the sealing keys come from (the platform answers).
struct KeySource {
  // The stores new keys are sealed with, best first; each is tried in turn.
  std::function<std::vector<std::string>()> stores;
  // The store's 32-byte key; with create, one is made when missing.
  std::function<Result<std::string>(const std::string& store, bool create)> key;
};

// The text a sealed key that cannot be opened gives; the user enters the
// key again. Only a definite answer gives it: the text is damaged, it was
// sealed under another key, or the store answered that the sealing key is
// gone (ErrNoSealingKey).
extern const Error ErrCannotOpen;
// What a key source answers (wrapped) when the store was reached and holds
// no sealing key, or only a damaged one: what it sealed never opens again.
extern const Error ErrNoSealingKey;
// A sealed key whose store could not be reached this time (no keyring on
// the session yet, a locked keyring, a bus error, an unreadable key file):
// the sealed text stays good, and a later try may open it.
extern const Error ErrStoreUnavailable;

class Sealer {
 public:
  explicit Sealer(KeySource source) : source_(std::move(source)) {}

  // The key sealed and Base64-encoded; "" for an empty key.
  Result<std::string> Seal(std::string_view key);
  // The key from its sealed text; "" for an empty text. A text that was not
  // sealed with this user's key gives ErrCannotOpen (wrapped), one whose
  // sealing key can't be had just now ErrStoreUnavailable (wrapped).
  Result<std::string> Open(std::string_view sealed);

 private:
  // The store's key, fetched once and then kept (a keyring lookup is a
  // round trip over the session bus).
  Result<std::string> keyOf(const std::string& store, bool create);

  const KeySource source_;
  std::mutex mu_;
  std::map<std::string, std::string> keys_;  // mu_
};

}  // namespace tov::secrets
