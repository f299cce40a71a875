#include "server/http.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/log.h"
#include "server/disconnect.h"

namespace tov::server {

// ---------------------------------------------------------------------------
// Call

Call::Call(const httplib::Request& r, httplib::Response& s, const httplib::ContentReader* rd)
    : req(r), res(s), reader(rd) {}

Call::~Call() = default;

Ctx Call::ctx() {
  if (!ctx_) {
    auto [c, cancel] = Context::WithCancel(nullptr);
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

struct Instance::Conns {
  std::mutex mu;
  std::condition_variable cv;
  int active = 0;
  Duration limit = std::chrono::seconds(3);
};

// The library's server, handed a listener we made and given a task queue
// that runs each connection on a thread of its own: a request may hold its
// connection for a whole install, and the page's polls must never queue
// behind it.
class Instance::Http : public httplib::Server {
 public:
  void adopt(int fd) { svr_sock_ = fd; }
};

namespace {

class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ThreadPerConnection(std::shared_ptr<Instance::Conns> conns, std::weak_ptr<Instance> inst)
      : conns_(std::move(conns)), inst_(std::move(inst)) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(conns_->mu);
      conns_->active++;
    }
    auto conns = conns_;
    // The thread keeps the server alive: a request still running after a
    // shutdown gave up waiting must not outlive the object serving it.
    auto keep = inst_.lock();
    auto run = [fn = std::move(fn), conns, keep] {
      fn();
      {
        std::lock_guard lock(conns->mu);
        conns->active--;
      }
      conns->cv.notify_all();
    };
    try {
      std::thread(run).detach();
    } catch (const std::system_error& e) {
      // No thread to be had: serve this connection on the accept thread
      // rather than drop it.
      Logf("server: thread: {}", e.what());
      run();
    }
  }

  void shutdown() override {
    std::unique_lock lock(conns_->mu);
    conns_->cv.wait_for(lock, conns_->limit, [&] { return conns_->active == 0; });
  }

 private:
  std::shared_ptr<Instance::Conns> conns_;
  std::weak_ptr<Instance> inst_;
};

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

}  // namespace

std::shared_ptr<Instance> Instance::Serve(Listener l, Handler root) {
  std::shared_ptr<Instance> inst(new Instance());
  inst->port_ = l.port;
  inst->conns_ = std::make_shared<Conns>();
  inst->http_ = std::make_unique<Http>();
  Http& h = *inst->http_;
  std::weak_ptr<Instance> weak = inst;
  auto conns = inst->conns_;
  h.new_task_queue = [conns, weak] { return new ThreadPerConnection(conns, weak); };
  // Only the request headers are timed; an API call may run as long as its
  // operation does.
  h.set_read_timeout(10, 0);
  h.set_write_timeout(60, 0);
  h.set_keep_alive_max_count(1000);
  h.set_payload_max_length(std::numeric_limits<size_t>::max());

  auto plain = [root](const httplib::Request& req, httplib::Response& res) {
    Call c(req, res, nullptr);
    root(c);
    sendAsIs(res);
  };
  auto withBody = [root](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    Call c(req, res, &reader);
    root(c);
    if (!c.bodyRead) {
      // Answered without looking at the body (a refusal, a route that
      // takes none): read it away so keep-alive stays in step, or close
      // the connection when it is large.
      constexpr size_t kDrain = 1 << 20;
      size_t seen = 0;
      bool ok = reader([&](const char*, size_t n) {
        seen += n;
        return seen <= kDrain;
      });
      if (!ok) SetHeader(res, "Connection", "close");
    }
    sendAsIs(res);
  };
  // Every path goes to our router, which answers 404 and 405 itself.
  const std::string any = "[\\s\\S]*";
  h.Get(any, plain);
  h.Options(any, plain);
  h.Post(any, withBody);
  h.Put(any, withBody);
  h.Patch(any, withBody);
  h.Delete(any, withBody);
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

  h.adopt(l.fd);
  auto finished = inst->finished_;
  inst->serveThread_ = std::thread([&h, finished] {
    if (!h.listen_after_bind()) Logf("server: {}", "accept failed");
    finished->store(true);
  });
  // stop() only acts on a running server; wait until the loop has begun.
  for (int i = 0; i < 2000 && !h.is_running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return inst;
}

void Instance::Shutdown(Duration limit) {
  {
    std::lock_guard lock(conns_->mu);
    conns_->limit = limit;
  }
  // stop() only acts once the accept loop runs: wait for it to begin (or
  // to have ended), then stop it once.
  while (serveThread_.joinable() && !finished_->load()) {
    if (http_->is_running()) {
      http_->stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (serveThread_.joinable()) serveThread_.join();
}

int Instance::Active() const {
  std::lock_guard lock(conns_->mu);
  return conns_->active;
}

Instance::~Instance() {
  if (serveThread_.joinable()) Shutdown(std::chrono::seconds(0));
}

}  // namespace tov::server
