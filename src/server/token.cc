// The access token of the local API and the instance record a second start
// reads. Both files are private to the user (0600): the token is the only
// thing between another local program and the loader's operations.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>

#include "base/log.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "server/internal.h"
#include "server/server.h"

namespace tov::server {

namespace {

constexpr size_t kMinToken = 32;

// Writes data to a private file. The atomic helper already creates its
// temporary file as 0600; the mode is set again so that a file left by an
// older run with wider rights is narrowed too.
Error writePrivate(const std::string& path, std::string_view data) {
  if (Error err = fsutil::WriteFileAtomic(path, data)) return err;
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return Errorf("chmod {}: {}", path, ec.message());
  return {};
}

}  // namespace

bool TokenEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string LoaderProof(std::string_view token, std::string_view challenge, int port) {
  if (token.empty()) return "";
  const std::string msg = fmt::format("tovloader proof {} {}", port, challenge);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()), reinterpret_cast<const unsigned char*>(msg.data()),
           msg.size(), md, &n) == nullptr) {
    return "";
  }
  std::string out;
  for (unsigned int i = 0; i < n; i++) out += fmt::format("{:02x}", md[i]);
  return out;
}

std::string LoadToken(const std::string& dataDir) {
  const std::string path = dataDir + "/token";
  if (auto text = fsutil::ReadFile(path)) {
    std::string t(TrimSpace(*text));
    if (t.size() >= kMinToken) return t;
  }
  std::string t = fsutil::RandomHex(24);
  if (Error err = writePrivate(path, t)) Logf("token: {}", err);
  return t;
}

std::string InstancePath(const std::string& dataDir) { return dataDir + "/instance.json"; }

Error WriteInstance(const std::string& dataDir, int port, int pid) {
  Json j = Json::object();
  j["port"] = port;
  j["pid"] = pid;
  return writePrivate(InstancePath(dataDir), DumpJSON(j));
}

int ReadInstancePort(const std::string& dataDir) {
  auto text = fsutil::ReadFile(InstancePath(dataDir));
  if (!text) return 0;
  auto j = ParseJSON(*text);
  if (!j || !j->is_object()) return 0;
  int port = 0;
  if (ReadInt(*j, "port", port)) return 0;
  return port;
}

}  // namespace tov::server
