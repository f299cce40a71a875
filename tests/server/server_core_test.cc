// The server's outer layers attacked the way a hostile web page or another
// local program would: real server, real loopback connections.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fsutil/fsutil.h"
#include "icon/icon.h"
#include "server/internal.h"
#include "server/raw_http.h"
#include "server/server.h"
#include "server/sockets.h"
#include "support/files.h"

namespace tov::server {
namespace {

using testing::Request;

#ifndef _WIN32
// The struct starts zeroed, so a path that cannot be read gives 0, which matches none of the modes
// expected below.
int fileMode(const std::string& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits, so a regular file's mode can be compared with 0600
  // directly.
  return st.st_mode & 0777;
}
#endif

// Each test gets its own server on a free port and a fresh data folder. The handlers registered in
// SetUp run on the server's threads and report back through the counters below, which they change
// under mu; tests wait on cv for a count to be reached instead of guessing how long a request
// needs.
class ServerCore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path();
    // In the still empty folder this creates the token. It has to come before the site is built,
    // since the guard and the tests must agree on one value.
    token = LoadToken(dir);
    auto api = std::make_shared<Mux>();
    api->Handle("GET /api/ping", [](Call& c) { writeJSON(c.res, Json{{"app", "TovLoader"}}); });
    // Keeping the decoded body and a count lets tests tell an operation that ran from a request
    // refused on the way. The empty Error makes the answer a 200 with ok true.
    api->Handle("POST /api/echo", jsonOp([this](Call&, const body& b) {
                  std::lock_guard lock(mu);
                  got = b;
                  calls++;
                  return Error();
                }));
    // The angle brackets are there so that the test can see them escaped in the JSON answer.
    api->Handle("POST /api/fail", jsonOp([](Call&, const body&) { return Error::New("it broke <here>"); }));
    // Stays inside the handler until the test sets release, the request's context is cancelled or
    // 20 seconds pass, so that tests can act while a request is known to be in progress.
    api->Handle("GET /api/hold", [this](Call& c) {
      Ctx ctx = c.ctx();
      {
        // Looks at the context now and then rather than being woken by it:
        // a held request may outlive the server, and its wake-up call must
        // not reach into a finished test.
        std::unique_lock lock(mu);
        // Counted and announced under mu, so a test that sees held reach its number knows that
        // many requests have entered the handler.
        held++;
        cv.notify_all();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!release && !ctx->Cancelled() && std::chrono::steady_clock::now() < until) {
          cv.wait_for(lock, std::chrono::milliseconds(10));
        }
      }
      // The block above has given up its lock by now; mu is not recursive, so locking it again
      // inside that block would deadlock. A request ended by release alone does not count as
      // cancelled.
      if (ctx->Cancelled()) {
        std::lock_guard lock(mu);
        cancelled++;
        cv.notify_all();
      }
      writeJSON(c.res, Json{{"ok", true}});
    });
    // Work the client leaves to the loader (an upload's unpacking): only
    // the server's stop ends it.
    api->Handle("GET /api/work", [this](Call& c) {
      // Unlike /api/hold, this loop ignores release, so TearDown's flag does not end it: it takes
      // the stop context or the 20-second limit.
      Ctx ctx = c.stopCtx();
      // Held until the handler returns, except while wait_for sleeps. Those gaps let a test lock
      // mu and read the counters, and the increment of stopped at the end is still guarded.
      std::unique_lock lock(mu);
      held++;
      cv.notify_all();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!ctx->Cancelled() && std::chrono::steady_clock::now() < until) {
        cv.wait_for(lock, std::chrono::milliseconds(10));
      }
      if (ctx->Cancelled()) stopped++;
    });
    Site site{token, api, nullptr};
    // The last argument is the preferred port; 0 lets the system choose a free one, so tests
    // running side by side do not collide. The made-up process id 4321 is expected again in
    // instance.json. An Error counts as true when something failed, hence ASSERT_FALSE.
    ASSERT_FALSE(startServing(siteRoutes(site), dir, 4321, [this](const std::string& u) { base = u; }, 0));
    // The system chose the port, so the test learns it the way a second start would, from
    // instance.json.
    port = ReadInstancePort(dir);
    ASSERT_GT(port, 0);
  }
  // Held requests are released before Stop, which would otherwise have to wait for them up to its
  // limit. The folder goes last, when the server no longer runs. Tests that have already called
  // Stop may come through here too.
  void TearDown() override {
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    Stop();
    std::filesystem::remove_all(dir);
  }
  // The header that passes the token guard; tests leave it out to meet the guard itself.
  std::map<std::string, std::string> auth() { return {{"X-Tov-Token", token}}; }

  tov::testing::TempDir tmp;
  std::string dir, token, base;
  int port = 0;
  std::mutex mu;
  std::condition_variable cv;
  // Holds the last body that /api/echo accepted. Tests look at it once the answer has arrived,
  // which is after the operation has stored it.
  body got;
  int calls = 0, held = 0, cancelled = 0, stopped = 0;
  bool release = false;
};

TEST_F(ServerCore, TokenAndInstanceFilesArePrivateAndKept) {
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // (Windows files take the access rules of their folder: no modes there.)
#ifndef _WIN32
  EXPECT_EQ(fileMode(dir + "/token"), 0600);
#endif
  EXPECT_EQ(LoadToken(dir), token) << "kept across runs";
#ifndef _WIN32
  EXPECT_EQ(fileMode(InstancePath(dir)), 0600);
#endif
  // The whole file is compared, so key order and the lack of spaces or a final newline count: port
  // 5000 would give {"port":5000,"pid":4321}.
  EXPECT_EQ(*fsutil::ReadFile(InstancePath(dir)), fmt::format("{{\"port\":{},\"pid\":4321}}", port))
      << "the process id it was given";
  EXPECT_EQ(base, fmt::format("http://127.0.0.1:{}", port));

  // Surrounding white space is ignored; a damaged (short) token is replaced.
  ASSERT_FALSE(fsutil::WriteFileAtomic(dir + "/token", "  " + token + "\n"));
  EXPECT_EQ(LoadToken(dir), token);
  // Three characters instead of 48 cannot be a whole token, so a new one is made. It must also
  // reach the file, or the next LoadToken would return a different one.
  ASSERT_FALSE(fsutil::WriteFileAtomic(dir + "/token", "abc"));
  std::string fresh = LoadToken(dir);
  EXPECT_EQ(fresh.size(), 48u);
  EXPECT_EQ(*fsutil::ReadFile(dir + "/token"), fresh);
}

TEST_F(ServerCore, HostCheck) {
  const std::string p = std::to_string(port);
  struct Case {
    std::string host;
    int want;
  } cases[] = {
      {"127.0.0.1:" + p, 200}, {"127.0.0.1", 200},          {"localhost:" + p, 200},
      {"LOCALHOST:" + p, 200}, {"LocalHost", 200},          {"[::1]:" + p, 403},
      {"[::1]", 403},          {"::1", 403},                {"192.168.1.20:" + p, 403},
      {"10.0.0.1", 403},       {"evil.example:" + p, 403},  {"127.0.0.1.evil.example", 403},
      {"localhost.evil.example:" + p, 403}, {"127.0.0.2:" + p, 403}, {"0.0.0.0:" + p, 403},
      {"127.1:" + p, 403},     {"", 403},
  };
  for (const auto& tc : cases) {
    auto a = Request(port, "GET", "/api/ping", {{"Host", tc.host}, {"X-Tov-Token", token}});
    EXPECT_EQ(a.status, tc.want) << "Host: " << tc.host;
    if (tc.want == 403) {
      EXPECT_EQ(a.body, "forbidden host\n");
      // The header that marks a loader is missing from this refusal, whereas a 401 from the token
      // guard carries it.
      EXPECT_FALSE(a.Has("x-tov-loader"));
    } else {
      EXPECT_EQ(a.Header("x-tov-loader"), "1");
      EXPECT_EQ(a.Header("x-content-type-options"), "nosniff");
      EXPECT_EQ(a.Header("x-frame-options"), "DENY");
      EXPECT_EQ(a.Header("cache-control"), "no-store");
    }
  }
  // A request with no Host header at all (HTTP/1.0).
  auto a = testing::RawRequest(port, "GET /favicon.ico HTTP/1.0\r\n\r\n");
  EXPECT_EQ(a.status, 403);
}

// A header that is not empty decides alone: a wrong one gives 401 even beside the right cookie.
// The cookie counts only when the header is missing or empty. The comparison covers the full
// length and the letter case, so 47 or 49 characters fail against a token of 48.
TEST_F(ServerCore, TokenGuard) {
  const std::string cookie = "tovloader_token=" + token;
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    int want;
  } cases[] = {
      {"none", {}, 401},
      {"header", {{"X-Tov-Token", token}}, 200},
      {"cookie", {{"Cookie", cookie}}, 200},
      {"cookie among others", {{"Cookie", "a=b; " + cookie + "; c=d"}}, 200},
      {"wrong header wins over right cookie", {{"X-Tov-Token", std::string(48, 'a')}, {"Cookie", cookie}}, 401},
      {"empty header falls back to cookie", {{"X-Tov-Token", ""}, {"Cookie", cookie}}, 200},
      {"partial", {{"X-Tov-Token", token.substr(0, 47)}}, 401},
      {"over-long", {{"X-Tov-Token", token + "0"}}, 401},
      {"far over-long", {{"X-Tov-Token", std::string(4000, 'f')}}, 401},
      {"upper case", {{"X-Tov-Token", [&] {
         std::string u = token;
         for (auto& ch : u) ch = static_cast<char>(std::toupper(ch));
         return u;
       }()}}, 401},
      {"wrong cookie", {{"Cookie", "tovloader_token=" + std::string(48, '0')}}, 401},
      {"cookie with another name", {{"Cookie", "tovloader_token2=" + token}}, 401},
  };
  for (const auto& tc : cases) {
    // Upper-casing leaves a token without letters unchanged, and the server would rightly answer
    // 200 to it.
    if (tc.name == "upper case" && tc.headers.begin()->second == token) continue;  // all digits
    auto a = Request(port, "GET", "/api/ping", tc.headers);
    EXPECT_EQ(a.status, tc.want) << tc.name;
    if (tc.want == 401) {
      EXPECT_EQ(a.body, "unauthorized: open the loader from TovLoader.exe\n") << tc.name;
    }
    EXPECT_EQ(a.Header("x-tov-loader"), "1") << tc.name;
  }
  // Nothing guarded runs without the token: the operation never ran.
  auto a = Request(port, "POST", "/api/echo", {{"X-Tov-Token", "x"}}, R"({"id":"a"})");
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(calls, 0);
}

TEST_F(ServerCore, OriginRuleForNonGET) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string method, path, origin;
    int want;
  } cases[] = {
      {"POST", "/api/echo", "http://" + host, 200},
      {"POST", "/api/echo", "", 200},
      {"POST", "/api/echo", "http://localhost:" + std::to_string(port), 403},
      {"POST", "/api/echo", "https://" + host, 403},
      {"POST", "/api/echo", "http://evil.example", 403},
      {"POST", "/api/echo", "null", 403},
      {"GET", "/api/ping", "http://evil.example", 200},
  };
  for (const auto& tc : cases) {
    std::map<std::string, std::string> h{{"X-Tov-Token", token}, {"Host", host}};
    // An empty origin in the table means that the header is not sent at all, not that it is sent
    // empty.
    if (!tc.origin.empty()) h["Origin"] = tc.origin;
    auto a = Request(port, tc.method, tc.path, h, tc.method == "POST" ? "{}" : "");
    EXPECT_EQ(a.status, tc.want) << tc.method << " Origin: " << tc.origin;
    if (tc.want == 403) { EXPECT_EQ(a.body, "cross-origin request refused\n"); }
  }
  // Six of the seven cases are posts, and just the first two of them are let through.
  EXPECT_EQ(calls, 2) << "refused posts never reached the operation";
}

// The start address carries the token once; the server turns it into a cookie and redirects to
// "/", so the token does not stay in the address shown.
TEST_F(ServerCore, PageHandOffAndSecurityPolicy) {
  auto a = Request(port, "GET", "/?t=" + token);
  EXPECT_EQ(a.status, 302);
  EXPECT_EQ(a.Header("location"), "/");
  EXPECT_EQ(a.Header("set-cookie"), "tovloader_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");

  // One character short: the redirect is the same, but no cookie is handed out.
  a = Request(port, "GET", "/?t=" + token.substr(1));
  EXPECT_EQ(a.status, 302);
  EXPECT_FALSE(a.Has("set-cookie"));

  // The page itself is served without a token; the guard covers the API calls it makes.
  a = Request(port, "GET", "/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.Header("content-security-policy"), kCSP);
  EXPECT_NE(a.body.find("<html"), std::string::npos);
  EXPECT_FALSE(a.Has("set-cookie"));

  a = Request(port, "HEAD", "/");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body.empty());

  // What a browser accepts: answers still go out as they are, since
  // compressing on every poll costs far more than a loopback transfer.
  const std::string page = Request(port, "GET", "/").body;
  for (const std::string path : {"/", "/api/ping"}) {
    a = Request(port, "GET", path, {{"Accept-Encoding", "gzip, deflate, br"}, {"X-Tov-Token", token}});
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_FALSE(a.Has("content-encoding")) << path;
    // Repeated headers are kept apart in the answer, so a count of one shows that the type was not
    // set twice.
    EXPECT_EQ(a.headers.count("content-type"), 1u) << path;
    EXPECT_EQ(a.Header("content-length"), std::to_string(a.body.size())) << path;
  }
  a = Request(port, "GET", "/", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(a.body, page);
}

TEST_F(ServerCore, FontsFaviconAndPathTricks) {
  auto a = Request(port, "GET", "/fonts/Jost-latin.woff2");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("content-type"), "font/woff2");
  // Replaces the no-store that other answers carry, so the browser can keep the font.
  EXPECT_EQ(a.Header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(a.headers.count("cache-control"), 1u) << "replaced, not added";
  EXPECT_EQ(a.body, *fsutil::ReadFile(std::string(TOV_SOURCE_DIR) + "/web/fonts/Jost-latin.woff2"));

  // Font names have to match exactly. Changed letter case, doubled slashes, encoded dots, slashes
  // and backslashes, and an encoded zero byte all end in the same plain 404.
  for (std::string path : {"/fonts/OFL.txt", "/fonts/jost-latin.woff2", "/fonts/", "/fonts",
                           "/fonts/../index.html", "/fonts/..%2findex.html", "/fonts/%2e%2e/%2e%2e/etc/passwd",
                           "/fonts/x/Jost-latin.woff2", "/fonts//Jost-latin.woff2", "/fonts/./Jost-latin.woff2",
                           "/fonts/Jost-latin.woff2%00.txt", "/fonts/..%5cindex.html", "/web/index.html",
                           "/fonts/Jost-latin.woff2/"}) {
    // No token is sent: these paths lie outside the API, so the answer is 404 and not 401.
    a = Request(port, "GET", path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, "404 page not found\n") << path;
  }

  a = Request(port, "GET", "/favicon.ico");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("content-type"), "image/x-icon");
  EXPECT_EQ(a.body, icon::Favicon());
}

TEST_F(ServerCore, NotFoundAndMethodNotAllowed) {
  auto a = Request(port, "GET", "/nothing");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found\n");
  a = Request(port, "POST", "/");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.Header("allow"), "GET, HEAD");
  a = Request(port, "DELETE", "/favicon.ico");
  EXPECT_EQ(a.status, 405);
  // Inside the API the guard comes first, then 404 and 405.
  EXPECT_EQ(Request(port, "POST", "/api/ping").status, 401);
  a = Request(port, "POST", "/api/ping", auth());
  EXPECT_EQ(a.status, 405);
  // Only GET was registered for this path; the router adds HEAD by itself.
  EXPECT_EQ(a.Header("allow"), "GET, HEAD");
  a = Request(port, "GET", "/api/echo", auth());
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.Header("allow"), "POST");
  EXPECT_EQ(Request(port, "GET", "/api/nothing", auth()).status, 404);
  // Without the token an unknown API path looks just like a known one, so the answer does not tell
  // which operations exist.
  EXPECT_EQ(Request(port, "GET", "/api/nothing").status, 401);
  EXPECT_EQ(Request(port, "GET", "/img", auth()).status, 404) << "no image route in this site";
}

// The cases show the order of the layers. PROPFIND on /api/ping gives 403 with a foreign host even
// though the token is right, 401 with a good host but no token, and 405 once both are right.
// Outside the API the token plays no part, so MKCOL on "/" is 405 without one.
TEST_F(ServerCore, EveryMethodPassesTheSameGuard) {
  // Methods the HTTP library has no handler list for, and DELETE without a
  // body, meet the host check, the token guard and the router like any other.
  const std::string evil = "evil.example";
  struct Case {
    std::string method, path;
    bool token;
    std::string host;  // empty: 127.0.0.1 with the port
    int want;
    std::string allow;
  } cases[] = {
      {"PROPFIND", "/api/ping", false, "", 401, ""},  {"PROPFIND", "/api/ping", true, "", 405, "GET, HEAD"},
      {"PROPFIND", "/api/ping", true, evil, 403, ""}, {"MKCOL", "/", false, "", 405, "GET, HEAD"},
      {"BREW", "/nothing", false, "", 404, ""},       {"PROPFIND", "/favicon.ico", false, evil, 403, ""},
      {"DELETE", "/api/echo", false, "", 401, ""},    {"DELETE", "/api/echo", true, "", 405, "POST"},
  };
  for (const auto& tc : cases) {
    std::map<std::string, std::string> h;
    if (tc.token) h["X-Tov-Token"] = token;
    if (!tc.host.empty()) h["Host"] = tc.host;
    auto a = Request(port, tc.method, tc.path, h);
    EXPECT_EQ(a.status, tc.want) << tc.method << " " << tc.path;
    EXPECT_EQ(a.Header("allow"), tc.allow) << tc.method << " " << tc.path;
    EXPECT_EQ(a.Has("x-tov-loader"), tc.want != 403) << tc.method << " " << tc.path;
  }
}

TEST_F(ServerCore, JSONOperationDecodingAndLimit) {
  auto a = Request(port, "POST", "/api/echo", auth(), "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  EXPECT_EQ(a.Header("content-type"), "application/json");
  EXPECT_EQ(calls, 1) << "an empty body runs the operation";

  // Sets each known field to its own value, so a mix-up between two keys would show. The unknown
  // key "other" is ignored rather than refused.
  a = Request(port, "POST", "/api/echo", auth(),
              R"({"id":"x","ids":["a","b"],"enabled":true,"path":"/p","url":"u","fileId":7,"model":"Mod","gbId":9,"key":"k","repo":"r","force":true,"other":1})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(got.ID, "x");
  EXPECT_EQ(got.IDs, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(got.Enabled && got.Force);
  EXPECT_EQ(got.FileID, 7);
  EXPECT_EQ(got.GBID, 9);
  // Checks five strings at once, in this order: Mod, k, r, /p and u join to "Modkr/pu".
  EXPECT_EQ(got.Model + got.Key + got.Repo + got.Path + got.URL, "Modkr/pu");

  std::string big = R"({"id":")" + std::string(70000, 'x') + R"("})";
  // In order: cut-off JSON, a number where a string belongs, an array instead of an object, a
  // fraction for a whole number, and a body of 70009 bytes, which is over the size limit.
  for (std::string bad : {std::string("{\"id\":"), std::string("{\"id\":5}"), std::string("[1]"),
                          std::string("{\"fileId\":1.5}"), big}) {
    a = Request(port, "POST", "/api/echo", auth(), bad);
    EXPECT_EQ(a.status, 400) << bad.substr(0, 20);
    auto j = ParseJSON(a.body);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["ok"], false);
  }
  a = Request(port, "POST", "/api/echo", auth(), big);
  EXPECT_EQ((*ParseJSON(a.body))["error"], "http: request body too large");
  // Still the two accepted requests from above; none of the refused bodies reached the operation.
  EXPECT_EQ(calls, 2);

  a = Request(port, "POST", "/api/fail", auth(), "{}");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"error\":\"it broke \\u003chere\\u003e\",\"gameRunning\":false,\"ok\":false,\"stopped\":false}\n");
}

TEST_F(ServerCore, KeepAliveSurvivesUnreadAndRefusedBodies) {
  // Two requests on one connection: the first is refused before its body
  // is read; the second must still be parsed from the right place.
  int fd = testing::Connect(port);
  ASSERT_GE(fd, 0);
  std::string body = R"({"id":"first"})";
  ASSERT_TRUE(testing::SendAll(fd, "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body));
  std::string raw;
  char buf[4096];
  // The connection stays open after the 401, so reading until its end would block; the last words
  // of the refusal mark where the answer stops. A connection closed too early fails the assertion
  // inside the loop.
  while (raw.find("TovLoader.exe\n") == std::string::npos) {
    ssize_t n = sockets::Recv(fd, buf, sizeof(buf));
    ASSERT_GT(n, 0) << raw;
    raw.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(raw.find("HTTP/1.1 401"), 0u) << raw;
  std::string body2 = R"({"id":"second"})";
  // Connection: close lets the loop below read until the server ends the connection.
  ASSERT_TRUE(testing::SendAll(fd, "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tov-Token: " + token +
                                       "\r\nConnection: close\r\nContent-Length: " + std::to_string(body2.size()) +
                                       "\r\n\r\n" + body2));
  raw.clear();
  for (ssize_t n; (n = sockets::Recv(fd, buf, sizeof(buf))) > 0;) raw.append(buf, static_cast<size_t>(n));
  sockets::Close(fd);
  // Had the first body been left in the stream, its {"id":"first"} would have been taken for the
  // start of this request, and the answer would not be 200.
  EXPECT_EQ(raw.find("HTTP/1.1 200"), 0u) << raw;
  EXPECT_EQ(got.ID, "second");
}

TEST_F(ServerCore, EveryRequestHasItsOwnThreadAndDisconnectCancels) {
  // Far more held requests than any fixed pool: all of them run at once.
  constexpr int kHeld = 24;
  std::vector<int> fds;
  const std::string req = "GET /api/hold HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tov-Token: " + token + "\r\n\r\n";
  for (int i = 0; i < kHeld; i++) {
    int fd = testing::Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testing::SendAll(fd, req));
    fds.push_back(fd);
  }
  {
    std::unique_lock lock(mu);
    // No handler returns before release is set, a client leaves or 20 seconds pass, so a count of
    // 24 means that all of them are inside at once. With a smaller pool the rest would wait in
    // line and the count would stop short.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held == kHeld; })) << held;
  }
  // Meanwhile another request is answered at once.
  EXPECT_EQ(Request(port, "GET", "/api/ping", auth()).status, 200);
  // A client that goes away cancels its request's context.
  sockets::Close(fds.back());
  fds.pop_back();
  {
    std::unique_lock lock(mu);
    // Only one connection was closed, so a count of exactly one also shows that the other held
    // requests were not cancelled with it.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return cancelled == 1; }));
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The 23 clients that stayed connected must still get an answer after the release.
  for (int fd : fds) {
    char buf[256];
    EXPECT_GT(sockets::Recv(fd, buf, sizeof(buf)), 0);
    sockets::Close(fd);
  }
}

TEST_F(ServerCore, StopIsBoundedAndStartServesAgain) {
  int fd = testing::Connect(port);
  ASSERT_TRUE(testing::SendAll(fd, "GET /api/hold HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tov-Token: " + token + "\r\n\r\n"));
  {
    // Stop may only be called once the request is inside the handler; otherwise there might be
    // nothing for it to wait for.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held == 1; }));
  }
  auto t0 = std::chrono::steady_clock::now();
  Stop();
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(10)) << "the 3-second limit, with room for a slow machine";
  Stop();  // harmless
  EXPECT_EQ(testing::Connect(port), -1) << "no longer accepting";
  // Closed only after Stop, so that the request could not end early because its client had left.
  sockets::Close(fd);

  // Starts again in the same process with a site that has no API. The system may choose another
  // port, so it is read from instance.json again.
  ASSERT_FALSE(startServing(siteRoutes(Site{token, nullptr, nullptr}), dir, 4321, [this](const std::string& u) { base = u; }, 0));
  int again = ReadInstancePort(dir);
  EXPECT_EQ(base, fmt::format("http://127.0.0.1:{}", again));
  EXPECT_EQ(Request(again, "GET", "/favicon.ico").status, 200);

  // The request held through the stop ends once its client is gone; it
  // must be done with this test's fields before they go away.
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return cancelled == 1; }));
}

TEST_F(ServerCore, StopEndsWorkLeftToTheLoaderOnceItsLimitPassed) {
  int fd = testing::Connect(port);
  ASSERT_TRUE(testing::SendAll(fd, "GET /api/work HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tov-Token: " + token + "\r\n\r\n"));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held == 1; }));
  }
  sockets::Close(fd);
  // Gives the server time to notice the closed connection; without the pause, a stopped count of 0
  // would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(stopped, 0) << "the client going away leaves the work running";
  }
  auto t0 = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << "3 s, then the work stops";
  std::lock_guard lock(mu);
  // The count is already there when Stop returns, so Stop has waited for the handler to see the
  // cancelled context and finish.
  EXPECT_EQ(stopped, 1);
}

TEST_F(ServerCore, TakenPreferredPortFallsBackToAFreeOne) {
  // The fixture's own server has to end first, since this test starts another one with a preferred
  // port of its choosing.
  Stop();
  // Port 0 yields some free port that this listener then holds, so the test needs no fixed number
  // to find a taken one.
  auto squatter = ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(squatter);
  ASSERT_FALSE(startServing(siteRoutes(Site{token, nullptr, nullptr}), dir, 4321, nullptr, squatter->port));
  // This local number hides the fixture's field got, which this test does not use.
  int got = ReadInstancePort(dir);
  EXPECT_NE(got, squatter->port);
  EXPECT_EQ(Request(got, "GET", "/favicon.ico").status, 200);
  CloseListener(*squatter);
}

}  // namespace
}  // namespace tov::server
