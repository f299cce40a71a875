#include "server/http.h"

#include <cstdlib>
#include <limits>
#include <set>

#include "base/log.h"
#include "server/disconnect.h"

namespace tov::server {

// ---------------------------------------------------------------------------
// Call

Call::Call(const httplib::Request& r, httplib::Response& s, const httplib::ContentReader* rd, Ctx stop)
    : req(r), res(s), reader(rd), stop_(std::move(stop)) {}

Call::~Call() = default;

Ctx Call::ctx() {
  if (!ctx_) {
    auto [c, cancel] = Context::WithCancel(stop_);
    ctx_ = c;
    watch_ = DisconnectWatch::Start(req, cancel);
  }
  return ctx_;
}

Result<std::string> Call::ReadBody(size_t limit) {
  bodyRead = true;
  std::string out;
  if (reader == nullptr) return out;
  bool tooLarge = false;
  bool ok = (*reader)([&](const char* data, size_t n) {
    if (out.size() + n > limit) {
      tooLarge = true;
      return false;
    }
    out.append(data, n);
    return true;
  });
  if (tooLarge) {
    // The rest of the body stays unread: the connection cannot carry
    // another request.
    SetHeader(res, "Connection", "close");
    return Fail(Error::New("http: request body too large"));
  }
  if (!ok) return Fail(Error::New("unexpected EOF"));
  return out;
}

void SetHeader(httplib::Response& res, const std::string& key, const std::string& value) {
  res.headers.erase(key);
  res.set_header(key, value);
}

void PlainError(httplib::Response& res, int status, const std::string& msg) {
  res.status = status;
  res.set_content(msg + "\n", "text/plain; charset=utf-8");
}

// ---------------------------------------------------------------------------
// Mux

void Mux::Handle(const std::string& pattern, Handler h) {
  Route r;
  std::string path = pattern;
  if (auto sp = pattern.find(' '); sp != std::string::npos) {
    r.method = pattern.substr(0, sp);
    path = pattern.substr(sp + 1);
  }
  if (path.ends_with("{$}")) {
    path.resize(path.size() - 3);
  } else if (path.ends_with("}")) {
    auto open = path.rfind('{');
    r.wildcard = path.substr(open + 1, path.size() - open - 2);
    path.resize(open);
  } else if (path.ends_with("/")) {
    r.subtree = true;
  }
  r.path = std::move(path);
  r.h = std::move(h);
  routes_.push_back(std::move(r));
}

bool Mux::matchPath(const Route& r, const std::string& path, std::map<std::string, std::string>& params) const {
  if (r.subtree) return path.starts_with(r.path);
  if (!r.wildcard.empty()) {
    if (!path.starts_with(r.path)) return false;
    std::string rest = path.substr(r.path.size());
    if (rest.empty() || rest.find('/') != std::string::npos) return false;
    params[r.wildcard] = std::move(rest);
    return true;
  }
  return path == r.path;
}

namespace {

// A path with "." or ".." segments or doubled slashes is never a route; such
// paths are answered 404 rather than cleaned, so no trick reaches a handler.
bool cleanPath(const std::string& p) {
  if (p.empty() || p[0] != '/') return false;
  size_t i = 1;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string_view seg(p.data() + i, j - i);
    if (seg == "." || seg == "..") return false;
    if (seg.empty() && j != p.size()) return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

void Mux::Serve(Call& c) const {
  const std::string& path = c.req.path;
  const std::string& method = c.req.method;
  if (!cleanPath(path)) {
    PlainError(c.res, 404, "404 page not found");
    return;
  }
  const Route* best = nullptr;
  std::map<std::string, std::string> bestParams;
  std::set<std::string> allow;
  bool anyPath = false;
  auto score = [](const Route& r) { return std::pair{r.subtree ? 0 : 1, r.path.size()}; };
  for (const auto& r : routes_) {
    std::map<std::string, std::string> params;
    if (!matchPath(r, path, params)) continue;
    anyPath = true;
    const bool methodOK =
        r.method.empty() || r.method == method || (r.method == "GET" && method == "HEAD");
    if (!methodOK) {
      allow.insert(r.method);
      if (r.method == "GET") allow.insert("HEAD");
      continue;
    }
    if (best == nullptr || score(r) > score(*best)) {
      best = &r;
      bestParams = std::move(params);
    }
  }
  if (best != nullptr) {
    c.params = std::move(bestParams);
    best->h(c);
    return;
  }
  if (!anyPath) {
    PlainError(c.res, 404, "404 page not found");
    return;
  }
  std::string list;
  for (const auto& m : allow) list += (list.empty() ? "" : ", ") + m;
  SetHeader(c.res, "Allow", list);
  PlainError(c.res, 405, "Method Not Allowed");
}

// ---------------------------------------------------------------------------
// Instance

namespace {

// What the handlers decided about the connection of the request being
// served on this thread: whether the answer came from them, and whether
// the connection can carry another request afterwards.
struct Verdict {
  bool answered = false;
  bool keep = false;
};
thread_local Verdict* tlVerdict = nullptr;

bool declaresBody(const httplib::Request& req) {
  return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
}

// Reads away a small body the handler left unread, so that the next
// request on the connection starts in the right place; false when the body
// is large, of unknown length or cut off (the connection must close then).
bool drainSmall(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
  constexpr unsigned long long kDrain = 1 << 20;
  const std::string len = req.get_header_value("Content-Length");
  char* end = nullptr;
  const unsigned long long n = std::strtoull(len.c_str(), &end, 10);
  if (len.empty() || *end != '\0' || n > kDrain || req.has_header("Transfer-Encoding")) return false;
  // A failed read sets the library's 400 over the handler's answer.
  const int status = res.status;
  const bool ok = reader([](const char*, size_t) { return true; });
  res.status = status;
  return ok;
}

// Records whether the connection stays open after this answer, and tells
// the client when it does not.
void settle(httplib::Response& res, bool bodyLeft) {
  if (bodyLeft) SetHeader(res, "Connection", "close");
  const bool keep = res.get_header_value("Connection") != "close";
  if (tlVerdict != nullptr) *tlVerdict = Verdict{true, keep};
}

// The library compresses a body for every client that accepts gzip or
// brotli, brotli at its slowest setting: some 40 ms for one status document,
// on every poll of the page, to save nothing on a loopback connection. A
// body handed over as content of known length goes out as it is.
void sendAsIs(httplib::Response& res) {
  if (res.body.empty()) return;
  auto body = std::make_shared<const std::string>(std::move(res.body));
  res.body.clear();
  const std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(body->data() + offset, length);
  });
}

bool bodyMethod(const std::string& m) { return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE"; }

}  // namespace

// The library's server without its own accepting and header reading: the
// connection layer hands it requests whose header block is already whole.
class Instance::Http : public httplib::Server {
 public:
  // The library writes a body only while it believes it is listening
  // (a listening socket of its own is set); it never uses the socket.
  explicit Http(int listenFd) { svr_sock_ = listenFd; }

  // Serves one request; true when the connection may carry another.
  bool serveOne(httplib::Stream& s) {
    Verdict v;
    tlVerdict = &v;
    bool closed = false;
    const bool ok = process_request(s, false, closed, nullptr);
    tlVerdict = nullptr;
    // An answer the library made itself (a request it could not parse)
    // leaves the connection in an unknown place: it closes.
    return ok && !closed && v.answered && v.keep;
  }
};

std::shared_ptr<Instance> Instance::Serve(Listener l, Handler root, ConnLimits limits) {
  std::shared_ptr<Instance> inst(new Instance());
  inst->port_ = l.port;
  inst->http_ = std::make_unique<Http>(l.fd);
  Http& h = *inst->http_;
  h.set_payload_max_length(std::numeric_limits<size_t>::max());
  // Only what the answers' Keep-Alive header tells the client: the
  // connection layer closes a connection idle for the header time limit.
  h.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.headerTimeout).count());
  h.set_keep_alive_max_count(1000);

  auto [stop, cancelStop] = Context::WithCancel(nullptr);
  inst->stop_ = stop;
  inst->cancelStop_ = cancelStop;
  auto plain = [root, stop](const httplib::Request& req, httplib::Response& res) {
    Call c(req, res, nullptr, stop);
    root(c);
    settle(res, declaresBody(req));
    sendAsIs(res);
  };
  auto withBody = [root, stop](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
    // A request that declares no length and no chunks has no body (it
    // does not run to the end of the connection).
    const bool hasBody = declaresBody(req);
    Call c(req, res, hasBody ? &reader : nullptr, stop);
    root(c);
    // Answered without looking at the body (a refusal, a route that takes
    // none): read a small one away, close the connection on a large one.
    settle(res, hasBody && !c.bodyRead && !drainSmall(req, res, reader));
    sendAsIs(res);
  };
  // Every request goes to our router, whatever its method: the library
  // would answer a method it does not know with a bare 400, before the host
  // check. Only bodies of the usual methods are streamed to the handlers.
  h.set_pre_routing_handler([plain](const httplib::Request& req, httplib::Response& res) {
    if (bodyMethod(req.method) && declaresBody(req)) return httplib::Server::HandlerResponse::Unhandled;
    plain(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  const std::string any = "[\\s\\S]*";
  h.Post(any, withBody);
  h.Put(any, withBody);
  h.Patch(any, withBody);
  h.Delete(any, withBody);
  h.Delete(any, plain);
  h.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    Logf("server: handler: {}", what);
    PlainError(res, 500, "internal error");
  });

  // A request still running after a shutdown gave up waiting holds the
  // server, so it never outlives the object serving it.
  std::weak_ptr<Instance> weak = inst;
  inst->conns_ = ConnServer::Start(l, limits, [weak](ConnStream& s) {
    auto self = weak.lock();
    return self && self->http_->serveOne(s);
  });
  return inst;
}

void Instance::Shutdown(Duration limit) { conns_->Shutdown(limit, cancelStop_); }

int Instance::Active() const { return conns_->Active(); }

Instance::~Instance() = default;

}  // namespace tov::server
