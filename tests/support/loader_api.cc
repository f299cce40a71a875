/*
 * Reads the loader's files afresh on each call, so a result describes the loader recorded at that
 * moment.
 */
#include "support/loader_api.h"

#include "base/json.h"
#include "support/files.h"

namespace tov::testing {

int RecordedPID(const std::string& dataDir) {
  auto doc = ParseJSON(ReadTestFile(dataDir + "/instance.json"));
  return doc && doc->is_object() ? doc->value("pid", 0) : 0;
}

std::unique_ptr<httplib::Client> LoaderClient(const std::string& dataDir, int readTimeout) {
  auto doc = ParseJSON(ReadTestFile(dataDir + "/instance.json"));
  // Without a record the port is 0 and a client is still returned; the failure then shows at its
  // first request.
  const int port = doc && doc->is_object() ? doc->value("port", 0) : 0;
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_read_timeout(readTimeout);
  c->set_default_headers({{"X-Tov-Token", ReadTestFile(dataDir + "/token")}});
  return c;
}

}  // namespace tov::testing
