// The sealing key on Windows: 32 random bytes kept in the data folder's
// "sealing-key" file, protected by DPAPI for the current user. Only this
// user on this machine can unprotect it, so a copied state.json (or the key
// file with it) opens nowhere else.
#include <windows.h>
#include <dpapi.h>

#include <filesystem>

#include "base/crypto.h"
#include "base/wide_windows.h"
#include "fsutil/fsutil.h"
#include "platform/windows/windows_platform.h"
#include "secrets/secrets.h"

namespace tov::platform {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr wchar_t kDescription[] = L"Tovrik Mod Loader repository key";
// Fixed for every version of the program: a key protected by one opens in
// the next.
constexpr char kEntropy[] = "TovrikModLoader-sealkey-1";
static_assert(sizeof(kEntropy) - 1 == 25);

DATA_BLOB blobOf(std::string_view s) {
  return DATA_BLOB{static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

std::string takeBlob(DATA_BLOB& b) {
  std::string out(reinterpret_cast<const char*>(b.pbData), b.cbData);
  SecureZeroMemory(b.pbData, b.cbData);
  LocalFree(b.pbData);
  return out;
}

Result<std::string> protect(std::string_view plain) {
  DATA_BLOB in = blobOf(plain), entropy = blobOf(std::string_view(kEntropy, sizeof(kEntropy) - 1)), out{};
  if (!CryptProtectData(&in, kDescription, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Fail(Errorf("CryptProtectData: {}", Win32Message(GetLastError())));
  }
  return takeBlob(out);
}

Result<std::string> unprotect(std::string_view sealed) {
  DATA_BLOB in = blobOf(sealed), entropy = blobOf(std::string_view(kEntropy, sizeof(kEntropy) - 1)), out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Fail(Errorf("CryptUnprotectData: {}", Win32Message(GetLastError())));
  }
  return takeBlob(out);
}

}  // namespace

std::vector<std::string> WindowsPlatform::SealStores() { return {"file"}; }

Result<std::string> WindowsPlatform::SealingKey(const std::string& store, bool create) {
  if (store != "file") return Fail(Errorf("unknown key store {}", store));
  auto base = UserDataBase();
  if (!base) return base;
  const std::string path = (std::filesystem::path(*base) / "TovLoader" / "sealing-key").string();
  if (auto sealed = fsutil::ReadFile(path)) {
    auto key = unprotect(*sealed);
    if (!key) {
      return Fail(Error::Wrap(fmt::format("the key file {} can't be opened by this user: {}", path, key.error().text()),
                              secrets::ErrNoSealingKey));
    }
    if (key->size() != kKeyBytes) {
      return Fail(Error::Wrap(fmt::format("the key file {} is damaged", path), secrets::ErrNoSealingKey));
    }
    return key;
  }
  // A file that is there but can't be read just now is no answer.
  std::error_code there;
  if (std::filesystem::exists(path, there) || there) {
    return Fail(Errorf("the key file {} can't be read just now", path));
  }
  if (!create) return Fail(Error::Wrap(fmt::format("the key file {} is missing", path), secrets::ErrNoSealingKey));
  std::string key(kKeyBytes, '\0');
  if (!crypto::RandomBytes(key.data(), key.size())) return Fail(Error::New("the system's random source failed"));
  auto sealed = protect(key);
  if (!sealed) return Fail(sealed.error());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // Created exclusively: a key made meanwhile by another loader wins, and
  // is the one read back.
  auto fresh = fsutil::CreatePrivateFile(path);
  if (!fresh) return Fail(fresh.error());
  if (*fresh) {
    if (Error err = fsutil::WriteFileAtomic(path, *sealed, fsutil::Access::kPrivate)) return Fail(err);
    return key;
  }
  return SealingKey(store, false);
}

}  // namespace tov::platform
