// The access token of the local API and the instance record a second start
// reads. Both files are private to the user (0600): the token is the only
// thing between another local program and the loader's operations.

#include <filesystem>

#include "base/crypto.h"
#include "base/log.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "server/internal.h"
#include "server/server.h"

namespace tov::server {

namespace {

constexpr size_t kMinToken = 32;

// Written whole and 0600 whatever the replaced file allowed: the token is
// the only thing between another local program and the loader's operations.
Error writePrivate(const std::string& path, std::string_view data) {
  return fsutil::WriteFileAtomic(path, data, fsutil::Access::kPrivate);
}

}  // namespace

bool TokenEqual(std::string_view a, std::string_view b) {
  return crypto::ConstantTimeEqual(a, b);
}

std::string LoaderProof(std::string_view token, std::string_view challenge, int port) {
  if (token.empty()) return "";
  const std::string msg = fmt::format("tovloader proof {} {}", port, challenge);
  return HexLower(crypto::HmacSha256(token, msg));
}

std::string ReadToken(const std::string& dataDir, bool folderWasOpen) {
  const std::string path = dataDir + "/token";
  // A token someone else could have written (or planted while the folder
  // was open to them) is theirs as much as ours.
  if (folderWasOpen || fsutil::OthersCouldWrite(path)) return "";
  auto text = fsutil::ReadFile(path);
  if (!text) return "";
  std::string t(TrimSpace(*text));
  return t.size() >= kMinToken ? t : "";
}

std::string LoadToken(const std::string& dataDir, bool folderWasOpen) {
  if (std::string t = ReadToken(dataDir, folderWasOpen); !t.empty()) return t;
  std::string t = fsutil::RandomHex(24);
  if (Error err = writePrivate(dataDir + "/token", t)) Logf("token: {}", err);
  return t;
}

std::string InstancePath(const std::string& dataDir) { return dataDir + "/instance.json"; }

Error WriteInstance(const std::string& dataDir, int port, int pid) {
  Json j = Json::object();
  j["port"] = port;
  j["pid"] = pid;
  return writePrivate(InstancePath(dataDir), DumpJSON(j));
}

namespace {

// One number of instance.json; 0 when missing or unreadable.
int readInstanceInt(const std::string& dataDir, const char* key) {
  auto text = fsutil::ReadFile(InstancePath(dataDir));
  if (!text) return 0;
  auto j = ParseJSON(*text);
  if (!j || !j->is_object()) return 0;
  int v = 0;
  if (ReadInt(*j, key, v)) return 0;
  return v;
}

}  // namespace

int ReadInstancePort(const std::string& dataDir) { return readInstanceInt(dataDir, "port"); }

void RemoveInstance(const std::string& dataDir, int pid) {
  const int recorded = readInstanceInt(dataDir, "pid");
  if (recorded != 0 && recorded != pid) return;
  std::error_code ec;
  std::filesystem::remove(InstancePath(dataDir), ec);
}

}  // namespace tov::server
