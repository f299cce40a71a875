// Pieces of the server shared by its files and its tests: the answer
// conventions, the request record of the JSON operations, the guards and
// the routing tree's outer layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "server/http.h"

namespace tov::app {
class App;
}

namespace tov::server {

// Body limit of JSON requests.
constexpr size_t kJSONLimit = 65536;
// Whole-request limit of uploads (2 GiB).
constexpr uint64_t maxUpload = 2147483648ull;

// Constant-time comparison; different lengths never match.
bool TokenEqual(std::string_view a, std::string_view b);

// The loader's answer to a second start's challenge: hex HMAC-SHA256 under
// the token of the challenge and the port it was sent to. Only the loader
// knows the token, and a program that relays the challenge to the loader on
// another port gets the proof for the wrong port; so a second start sends
// its token only after a listener has proved itself. "" without a token.
std::string LoaderProof(std::string_view token, std::string_view challenge, int port);

// The token of the token file when it can be trusted (see LoadToken); ""
// otherwise. Makes none.
std::string ReadToken(const std::string& dataDir, bool folderWasOpen);

// Writes instance.json (mode 0600): {"port":P,"pid":N}.
Error WriteInstance(const std::string& dataDir, int port, int pid);
// The port recorded in instance.json; 0 when missing or unreadable.
int ReadInstancePort(const std::string& dataDir);

// --- Answers ---
void writeJSON(httplib::Response& res, const Json& v);
void httpErr(httplib::Response& res, const Error& err);
void reply(httplib::Response& res, const Error& err);

// The request record of the JSON operations; missing keys read as empty.
struct body {
  std::string ID;
  std::vector<std::string> IDs;
  bool Enabled = false;
  std::string Path;
  std::string URL;
  int64_t FileID = 0;
  std::string Model;
  int64_t GBID = 0;
  std::string Key;
  std::string Repo;
  bool Force = false;
};
// Decodes the record from one JSON value (null reads as empty).
Error decodeBody(const Json& j, body& out);

// The first JSON value of a request body read with a limit. With
// allowEmpty, a body of nothing (or only white space) gives null.
Result<Json> readJSON(Call& c, size_t limit, bool allowEmpty);

// The request record from a JSON body (64 KiB); see readJSON for allowEmpty.
Result<body> readBody(Call& c, bool allowEmpty);

using Op = std::function<Error(Call& c, const body& b)>;
// The generic JSON operation: decodes body (empty allowed, 64 KiB), runs
// fn and answers reply of its error.
Handler jsonOp(Op fn);

// A route that decodes its own record: the body must hold a JSON value (an
// empty body is an error, 400), read with the given limit.
template <typename F>
Handler direct(size_t limit, F fn) {
  return [limit, fn](Call& c) {
    auto j = readJSON(c, limit, false);
    if (!j) {
      httpErr(c.res, j.error());
      return;
    }
    fn(c, *j);
  };
}

// --- Guards and the outer routing tree ---

// The outermost layer: 403 "forbidden host" unless Host names 127.0.0.1 or
// localhost; sets the loader's headers on every accepted request.
Handler hostCheck(Handler next);
// The token guard (header, then cookie) and the origin rule for non-GET.
Handler guard(std::string token, Handler next);

// What the outer routing tree serves.
struct Site {
  std::string token;
  std::shared_ptr<Mux> api;  // the routes below "/api/"
  Handler img;               // "GET /img"; null: 404
  // Exchanges a one-use browser code ("/?c=") for the token's cookie; null:
  // no codes are good.
  std::function<bool(const std::string& code)> redeemCode;
};
Handler siteRoutes(Site site);

// The page's Content-Security-Policy.
extern const char* const kCSP;

// Embedded web files by path ("web/index.html", "web/fonts/Jost-latin.woff2").
const std::string* EmbeddedFile(std::string_view path);

// The whole routing tree for the application object.
Handler routes(app::App& a);
// The routes of the mod library (routes_mods.cc).
void addModRoutes(Mux& m, app::App& a);
// The routes of the remote sources (GameBanana browser, catalog and
// GameBanana installs).
void addRemoteRoutes(Mux& m, app::App& a);
// The routes of the repair, the run without mods and start failures.
void addWatchRoutes(Mux& m, app::App& a);

// The routes of tovmod: links (routes_links.cc) and the handler of
// "GET /img", the page's pictures through the image cache.
void addLinkRoutes(Mux& m, app::App& a);
Handler imageHandler(app::App& a);
// The routes of the update checks (routes_updates.cc).
void addUpdateRoutes(Mux& m, app::App& a);
// The routes of the user's repositories (routes_repos.cc).
void addRepoRoutes(Mux& m, app::App& a);
// The loader's own update (routes_selfupdate.cc).
void addSelfUpdateRoutes(Mux& m, app::App& a);

// The routes of match alerts and phones (routes_alert.cc).
void addAlertRoutes(Mux& m, app::App& a);

// Start's steps with a ready routing tree: bind (preferredPort first, 0 for
// any free port), record (with this process's id), serve.
Error startServing(Handler root, const std::string& dataDir, int pid,
                   const std::function<void(const std::string&)>& setBaseURL, int preferredPort);

// The answer of one single-instance client request.
struct LocalAnswer {
  long status = 0;
  std::string loaderHeader;  // "X-Tov-Loader"
  std::string proof;         // "X-Tov-Proof"
  std::string body;
};
// One request to the loopback API without a body, with the token header
// and a 3-second overall limit.
Result<LocalAnswer> localCall(const std::string& method, const std::string& url, const std::string& token);

// Where uploaded files go: a new temporary file ("upload-*" in the data
// folder's tmp) and the operation that adds one as a local mod, stopping
// when ctx is cancelled.
struct UploadTarget {
  std::function<Result<std::string>()> tempFile;
  std::function<Error(const Ctx& ctx, const std::string& path, const std::string& name)> addLocal;
};
// The upload route: multipart parts streamed to temporary files, 2 GiB in all.
void handleUpload(Call& c, const UploadTarget& target);

// The application's errors the error answer reports (status and flags).
bool isUnknownPaks(const Error& err);
bool isGameRunning(const Error& err);
bool isStopped(const Error& err);

}  // namespace tov::server
