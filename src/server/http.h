// The HTTP layer under the loader's routes: a method-and-path router with
// 404 and 405 answers, the per-request record handlers work on, and one
// serving instance on a listener, which serves requests on threads of a
// bounded set and stops gracefully within a time limit.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "server/connections.h"
#include "server/listener.h"

namespace tov::server {

class DisconnectWatch;

// One request as the handlers see it.
class Call {
 public:
  // stop: cancelled when the server stops and gives up waiting for its
  // requests (null: never).
  Call(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
       Ctx stop = nullptr);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const httplib::Request& req;
  httplib::Response& res;
  // Streams the request body; null for methods that carry none (GET, HEAD).
  const httplib::ContentReader* reader;
  // Path parameters of the matched pattern ("name" of "/fonts/{name}").
  std::map<std::string, std::string> params;

  // A context cancelled when the client goes away or the server stops
  // (made on first use).
  Ctx ctx();
  // A context cancelled only when the server stops and gives up waiting:
  // for work the client leaves to the loader (an upload's files are added
  // even when the page closes meanwhile), which must still stop with it.
  Ctx stopCtx() const { return stop_ ? stop_ : Context::Background(); }

  // Reads the whole body, failing with "http: request body too large" past
  // limit bytes. A request without a body reads as "".
  Result<std::string> ReadBody(size_t limit);
  // Whether a handler has read the body (the server drains it otherwise,
  // so the next request on the connection starts in the right place).
  bool bodyRead = false;

 private:
  Ctx stop_;
  Ctx ctx_;
  std::unique_ptr<DisconnectWatch> watch_;
};

using Handler = std::function<void(Call&)>;

// Replaces a response header (httplib's set_header adds another one).
void SetHeader(httplib::Response& res, const std::string& key, const std::string& value);
// The platform's plain-text error answer: the message and a line feed.
void PlainError(httplib::Response& res, int status, const std::string& msg);

// Routes by method and path. Patterns: "GET /favicon.ico" (exact),
// "GET /fonts/{name}" (one trailing path segment), "GET /{$}" (exactly "/"),
// "/api/" (every method, the whole subtree). A GET pattern answers HEAD
// too. The most specific matching pattern wins; a path no pattern matches
// gets 404 "404 page not found", a path that only other methods match gets
// 405 with "Allow". Paths with "." or ".." segments or empty segments
// match nothing (404).
class Mux {
 public:
  void Handle(const std::string& pattern, Handler h);
  void Serve(Call& c) const;

 private:
  struct Route {
    std::string method;  // empty: any
    std::string path;    // without "{$}" and wildcards
    bool subtree = false;
    std::string wildcard;  // name of the trailing segment parameter
    Handler h;
  };
  bool matchPath(const Route& r, const std::string& path, std::map<std::string, std::string>& params) const;
  std::vector<Route> routes_;
};

// One server serving one listener.
class Instance : public std::enable_shared_from_this<Instance> {
 public:
  // Serves l (taking ownership) with root on background threads.
  static std::shared_ptr<Instance> Serve(Listener l, Handler root, ConnLimits limits = {});
  ~Instance();
  int Port() const { return port_; }
  // Stops accepting, then waits for running requests up to limit; past it,
  // cancels their contexts and cuts their clients off, and waits for them
  // to end.
  void Shutdown(Duration limit);
  // Requests being served or waiting for a thread right now.
  int Active() const;

 private:
  Instance() = default;
  class Http;
  std::unique_ptr<Http> http_;
  std::unique_ptr<ConnServer> conns_;
  int port_ = 0;
  // Cancelled when a shutdown gives up waiting for the requests.
  Ctx stop_;
  std::function<void()> cancelStop_;
};

}  // namespace tov::server
