// Where this user's sealing key lives on Linux: the Secret Service (through
// libsecret, loaded at run time when a session bus is there) or a private
// key file outside the data folder, so that a copied state.json does not
// carry the key that opens it.
#pragma once

#include <string>

#include "base/error.h"

namespace tov::platform {

// $XDG_CONFIG_HOME/tovloader/sealing-key (default ~/.config).
Result<std::string> SealingKeyFilePath();

// The 32 bytes of the key file at path. With create, a missing file is made
// with fresh random bytes (mode 0600, its folder 0700); a file someone else
// could have written, or of another size, is refused.
Result<std::string> KeyFromFile(const std::string& path, bool create);

// Whether the session bus is announced and libsecret can be loaded.
bool SecretServiceOffered();
// The key kept by the Secret Service in the default collection; with create,
// a missing one is made and stored.
Result<std::string> KeyFromSecretService(bool create);

}  // namespace tov::platform
