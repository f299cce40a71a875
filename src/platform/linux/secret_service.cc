// The sealing key kept by the Secret Service (gnome-keyring, KWallet and
// the like), reached through libsecret. libsecret and the GLib stack under
// it are loaded only when a key is first needed and a session bus is
// announced: a loader without a session bus (a server, a CI runner) never
// maps them, and the core library does not depend on them at all.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/log.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "platform/linux/sealing_keys.h"
#include "secrets/secrets.h"

#ifdef TOV_HAVE_SECRET
#include <libsecret/secret.h>
#endif

namespace tov::platform {

#ifdef TOV_HAVE_SECRET
namespace {

struct Secret {
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_free) free = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
};

template <typename F>
bool loadSymbol(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  return out != nullptr;
}

const Secret* loadSecret() {
  static Secret s;
  static bool ok = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = ::dlerror();
      Logf("keys: cannot load libsecret: {}", why != nullptr ? why : "unknown error");
      return;
    }
    ok = loadSymbol(lib, "secret_password_lookup_sync", s.lookup) &&
         loadSymbol(lib, "secret_password_store_sync", s.store) &&
         loadSymbol(lib, "secret_password_free", s.free) && loadSymbol(lib, "g_error_free", s.errorFree);
    if (!ok) Logf("keys: libsecret lacks a function the loader needs");
  });
  return ok ? &s : nullptr;
}

// The item's schema: one attribute that names what the key is for.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "org.tovrik.ModLoader.SealingKey";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}
constexpr const char* kPurpose = "repository-keys";
constexpr const char* kLabel = "Tovrik Mod Loader: key that seals repository keys";

// The GError's text, freed.
Error takeError(const Secret& s, GError* err, const char* what) {
  std::string text = err != nullptr && err->message != nullptr ? err->message : "unknown error";
  if (err != nullptr) s.errorFree(err);
  return Errorf("the keyring couldn't {}: {}", what, text);
}

// The keyring answered with a key that can't be the one that sealed.
Error damaged() { return Error::Wrap("the keyring's sealing key is damaged", secrets::ErrNoSealingKey); }

Result<std::string> unhex(const std::string& hex) {
  if (hex.size() != 64) return Fail(damaged());
  std::string out(32, '\0');
  for (size_t i = 0; i < out.size(); i++) {
    unsigned v = 0;
    for (size_t j = 0; j < 2; j++) {
      const char c = hex[2 * i + j];
      unsigned d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else {
        return Fail(damaged());
      }
      v = v * 16 + d;
    }
    out[i] = static_cast<char>(v);
  }
  return out;
}

Result<std::string> lookup(const Secret& s) {
  GError* err = nullptr;
  gchar* found = s.lookup(schema(), nullptr, &err, "purpose", kPurpose, nullptr);
  if (err != nullptr) return Fail(takeError(s, err, "be read"));
  if (found == nullptr) return std::string();
  std::string hex(found);
  s.free(found);
  return hex;
}

}  // namespace

bool SecretServiceOffered() {
  // "disabled:" is how an environment says on purpose that there is none.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0' || std::string_view(bus).starts_with("disabled:")) return false;
  return loadSecret() != nullptr;
}

Result<std::string> KeyFromSecretService(bool create) {
  const Secret* s = SecretServiceOffered() ? loadSecret() : nullptr;
  if (s == nullptr) return Fail(Error::New("no keyring on this session"));
  auto hex = lookup(*s);
  if (!hex) return Fail(hex.error());
  if (hex->empty()) {
    // Not a definite answer: a locked keyring whose unlock prompt was
    // dismissed answers the same as one that holds no key.
    if (!create) return Fail(Error::New("the keyring holds no sealing key or is locked"));
    const std::string fresh = fsutil::RandomHex(32);
    GError* err = nullptr;
    if (!s->store(schema(), SECRET_COLLECTION_DEFAULT, kLabel, fresh.c_str(), nullptr, &err, "purpose", kPurpose,
                  nullptr)) {
      return Fail(takeError(*s, err, "store a key"));
    }
    // Read back what the keyring holds, in case another process stored one.
    hex = lookup(*s);
    if (!hex) return Fail(hex.error());
  }
  return unhex(*hex);
}

#else

bool SecretServiceOffered() { return false; }
Result<std::string> KeyFromSecretService(bool) { return Fail(Error::New("built without keyring support")); }

#endif

}  // namespace tov::platform
