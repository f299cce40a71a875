// Clients that try to hold the server up or feed it without end: header
// blocks that never finish, crowds of idle connections, bodies that pause,
// bodies the server refuses, requests without a declared length. Real
// server, real loopback connections.
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "server/internal.h"
#include "server/raw_http.h"
#include "server/sockets.h"
#include "support/threads.h"

namespace tov::server {
namespace {

using testing::Connect;
using testing::ParseAnswer;
using testing::SendAll;
using sockets::Close;

const std::string kToken(48, 'c');

// What came back until the server closed the connection; closed is false
// when the wait (20 s) ran out first.
struct Drained {
  std::string raw;
  bool closed = false;
};

Drained readToClose(int fd) {
  Drained d;
  char buf[65536];
  for (;;) {
    ssize_t n = sockets::Recv(fd, buf, sizeof(buf));
    if (n > 0) {
      d.raw.append(buf, static_cast<size_t>(n));
      continue;
    }
    d.closed = n == 0 || testing::LastWasReset();
    return d;
  }
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

int threadCount() { return static_cast<int>(tov::testing::LiveThreads()); }

bool peerClosed(int fd) {
  sockets::PollItem p{fd, sockets::kIn | sockets::kHangup, 0};
  return sockets::Poll(&p, 1, 0) > 0 && (p.revents & sockets::kHangup) != 0;
}

class ConnectionLimits : public ::testing::Test {
 protected:
  void start(ConnLimits limits = {}) {
    auto api = std::make_shared<Mux>();
    api->Handle("GET /api/ping", [](Call& c) { writeJSON(c.res, Json{{"app", "TovLoader"}}); });
    api->Handle("POST /api/echo", jsonOp([this](Call&, const body& b) {
                  std::lock_guard lock(mu);
                  got = b;
                  calls++;
                  return Error();
                }));
    api->Handle("POST /api/mods/upload", [](Call& c) {
      handleUpload(c, UploadTarget{[] { return Result<std::string>(Fail(Error::New("no temp"))); },
                                   [](const Ctx&, const std::string&, const std::string&) { return Error::New("no add"); }});
    });
    auto l = ListenTCP("127.0.0.1", 0);
    ASSERT_TRUE(l);
    port = l->port;
    inst = Instance::Serve(*l, siteRoutes(Site{kToken, api, nullptr}), limits);
  }
  void TearDown() override {
    if (inst) inst->Shutdown(std::chrono::seconds(3));
  }
  std::string head(const std::string& method, const std::string& path) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  }

  std::shared_ptr<Instance> inst;
  int port = 0;
  std::mutex mu;
  body got;
  int calls = 0;
};

TEST_F(ConnectionLimits, BodyMayPauseLongerThanTheHeaderLimit) {
  start();
  const std::string body = R"({"id":")" + std::string(1000, 'x') + R"("})";
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, head("POST", "/api/echo") + "X-Tov-Token: " + kToken +
                              "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              body.substr(0, 500)));
  // A slow disk or share: the body stops for longer than a header may take
  // (10 s).
  std::this_thread::sleep_for(std::chrono::seconds(11));
  ASSERT_TRUE(SendAll(fd, body.substr(500)));
  auto d = readToClose(fd);
  Close(fd);
  EXPECT_EQ(ParseAnswer(d.raw).status, 200) << d.raw;
  std::lock_guard lock(mu);
  EXPECT_EQ(got.ID.size(), 1000u);
}

TEST_F(ConnectionLimits, HeaderThatNeverCompletesIsClosed) {
  ConnLimits limits;
  limits.headerTimeout = std::chrono::seconds(1);
  start(limits);
  for (bool trickle : {false, true}) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, head("GET", "/api/ping")));
    // Silent, or a header byte every 50 ms (each one well inside any
    // per-read time limit), for at most 30 s.
    bool closed = false;
    for (int i = 0; i < 600 && !closed; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      closed = peerClosed(fd) || (trickle && !SendAll(fd, "x"));
    }
    Close(fd);
    EXPECT_TRUE(closed) << (trickle ? "trickling" : "silent") << " header still open after 30 s";
  }
  EXPECT_EQ(testing::Request(port, "GET", "/api/ping", {{"X-Tov-Token", kToken}}).status, 200);
}

TEST_F(ConnectionLimits, EndlessHeaderIsRefusedWith431) {
  start();
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  testing::SendTimeout(fd, 20);
  constexpr size_t kOffered = 16 << 20;
  std::atomic<size_t> sent{0};
  std::thread sender([&] {
    if (!SendAll(fd, head("GET", "/api/ping"))) return;
    const std::string line = "X-Pad: " + std::string(8000, 'p') + "\r\n";
    while (sent < kOffered && SendAll(fd, line)) sent += line.size();
    sockets::ShutdownWrite(fd);
  });
  auto d = readToClose(fd);
  sender.join();
  Close(fd);
  auto a = ParseAnswer(d.raw);
  EXPECT_EQ(a.status, 431) << d.raw.substr(0, 200);
  EXPECT_TRUE(d.closed);
  // The server stopped reading soon after the limit: it never held more
  // than the limit of this header.
  EXPECT_LT(sent.load(), kOffered);
}

TEST_F(ConnectionLimits, IdleConnectionsAreCappedAndDoNotStarveARequest) {
  start();
  const int threadsBefore = threadCount();
  constexpr int kIdle = 300;
  const int cap = ConnLimits{}.maxConns;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; i++) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET /api/ping HTTP/1.1\r\n"));
    idle.push_back(fd);
  }
  auto a = testing::Request(port, "GET", "/api/ping", {{"X-Tov-Token", kToken}});
  EXPECT_EQ(a.status, 200);
  EXPECT_LE(threadCount(), threadsBefore + 4) << "waiting for a header costs no thread";
  int closed = 0;
  for (int fd : idle) {
    closed += peerClosed(fd);
    Close(fd);
  }
  // The request's own connection came on top of the idle ones.
  EXPECT_GE(closed, kIdle + 1 - cap) << "the longest waiting made room";
  EXPECT_LT(closed, kIdle);
}

TEST_F(ConnectionLimits, ClosingAnswersCloseTheirConnection) {
  start();
  // Bytes the server must never read as a request of their own.
  const std::string smuggled = "\r\n\r\nGET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tov-Token: " + kToken + "\r\n\r\n";
  const std::string overLimit = R"({"id":")" + std::string(70000, 'x') + R"("})" + smuggled;
  struct Case {
    std::string name, request;
    int status;
    std::string body;
  } cases[] = {
      {"body over the JSON limit",
       head("POST", "/api/echo") + "X-Tov-Token: " + kToken + "\r\nContent-Length: " + std::to_string(overLimit.size()) +
           "\r\n\r\n" + overLimit,
       400, "http: request body too large"},
      {"upload over 2 GiB",
       head("POST", "/api/mods/upload") + "X-Tov-Token: " + kToken +
           "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 3221225472\r\n\r\n--b" + smuggled,
       400, "http: request body too large"},
      {"unauthorised 5 GB body", head("POST", "/api/echo") + "Content-Length: 5000000000\r\n\r\n{" + smuggled, 401,
       "unauthorized: open the loader from TovLoader.exe"},
  };
  for (const auto& tc : cases) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, tc.request));
    auto d = readToClose(fd);
    Close(fd);
    auto a = ParseAnswer(d.raw);
    EXPECT_EQ(a.status, tc.status) << tc.name;
    EXPECT_NE(a.body.find(tc.body), std::string::npos) << tc.name << ": " << a.body;
    EXPECT_EQ(a.Header("connection"), "close") << tc.name;
    EXPECT_TRUE(d.closed) << tc.name;
    EXPECT_EQ(count(d.raw, "HTTP/1.1 "), 1u) << tc.name << ": one answer, then the connection ends:\n" << d.raw;
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(ConnectionLimits, PostWithoutLengthHasAnEmptyBody) {
  start();
  // No Content-Length and no chunks: the request has no body, even though
  // the client keeps the connection open.
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, head("POST", "/api/echo") + "X-Tov-Token: " + kToken + "\r\n\r\n"));
  std::string raw;
  char buf[4096];
  while (raw.find("\"ok\":true}\n") == std::string::npos) {
    ssize_t n = sockets::Recv(fd, buf, sizeof(buf));
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  Close(fd);
  EXPECT_EQ(ParseAnswer(raw).status, 200) << raw;
  EXPECT_EQ(ParseAnswer(raw).body, "{\"ok\":true}\n");
  std::lock_guard lock(mu);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tov::server
