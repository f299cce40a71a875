/*
 * Runs an httplib server on its own thread and answers from tables that the test fills through
 * FakeServer. A request is recorded first, then offered to the routes; a GET that no route takes
 * spends a fault use, then goes on to redirects and files, where the fault shapes the answer.
 * Setters and connection threads share the tables under one mutex, which is not held while a
 * handler runs or body bytes are written. The destructor wakes stalled answers before it stops the
 * server, since stopping waits for the connections.
 */
#include "fakes/fake_server.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/task_group.h"

namespace tov::tools {

namespace {

// One thread per connection, so a stalled answer never holds up others.
// Finished connections are joined as new ones come, so a test that makes
// many requests can count the threads and memory it leaves behind.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { (void)tasks_.Go(std::move(fn)); }
  void shutdown() override { tasks_.Wait(); }

 private:
  TaskGroup tasks_;
};

struct File {
  // Shared and const, so an answer in progress keeps its bytes when SetFile replaces or RemoveFile
  // erases the entry.
  std::shared_ptr<const std::string> data;
  std::string contentType;
};

struct Route {
  std::string method, path;
  bool prefix = false;
  Handler h;
};

// "bytes=N-" (the only form the loader sends); -1 when absent or other.
int64_t rangeStart(const std::string& h) {
  if (h.rfind("bytes=", 0) != 0) return -1;
  std::string rest = h.substr(6);
  if (rest.empty() || rest.back() != '-') return -1;
  try {
    // "bytes=500-" gives 500. A closed range such as "bytes=0-99" was turned away above, and
    // "bytes=-" leaves an empty string, on which stoll throws.
    return std::stoll(rest.substr(0, rest.size() - 1));
  } catch (...) {
    return -1;
  }
}

}  // namespace

std::string Request::Param(const std::string& k) const {
  auto it = params.find(k);
  return it == params.end() ? "" : it->second;
}

struct FakeServer::Impl {
  httplib::Server svr;
  std::string host;
  int port = 0;
  std::thread th;

  // Guards the fields below; host and port are set by the constructor and then only read.
  mutable std::mutex mu;
  std::condition_variable cv;
  // Never reset, so after one ReleaseStalls later stalls end as soon as they reach their byte
  // limit.
  bool released = false;
  bool stopping = false;
  std::map<std::string, File> files;
  std::map<std::string, Fault> faults;
  std::map<std::string, std::pair<std::string, int>> redirects;
  std::vector<Route> routes;
  std::vector<Seen> seen;

  void record(const httplib::Request& req) {
    Seen s;
    s.method = req.method;
    s.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) s.query = req.target.substr(q + 1);
    s.range = req.get_header_value("Range");
    s.authorization = req.get_header_value("Authorization");
    s.userAgent = req.get_header_value("User-Agent");
    s.body = req.body;
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }

  // Takes one use of the fault for path, if any.
  std::optional<Fault> takeFault(const std::string& path) {
    std::lock_guard lock(mu);
    auto it = faults.find(path);
    if (it == faults.end()) return std::nullopt;
    Fault f = it->second;
    // Only positive values count down: with times 2 the second request erases the entry, while -1
    // holds until SetFault replaces it.
    if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
    return f;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    record(req);
    // Routes.
    Handler handler;
    {
      std::lock_guard lock(mu);
      // The route registered last wins, so a test can replace a default.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        const auto& r = *it;
        if (r.method != req.method) continue;
        if (r.prefix ? req.path.rfind(r.path, 0) == 0 : req.path == r.path) {
          // Copied out so that the handler runs without the lock: it may then call SetFile or
          // Requests on this server, which take the same non-recursive mutex, and a slow handler
          // doesn't block other connections.
          handler = r.h;
          break;
        }
      }
    }
    if (handler) {
      Request in;
      in.method = req.method;
      in.path = req.path;
      in.body = req.body;
      auto q = req.target.find('?');
      if (q != std::string::npos) in.query = req.target.substr(q + 1);
      // emplace keeps the entry already there, so of repeated parameters the first one counts.
      for (const auto& [k, v] : req.params) in.params.emplace(k, v);
      for (const auto& [k, v] : req.headers) in.headers.emplace(k, v);
      Reply out = handler(in);
      res.status = out.status;
      for (const auto& [k, v] : out.headers) res.set_header(k, v);
      res.set_content(out.body, out.contentType);
      return;
    }
    if (req.method != "GET") {
      res.status = 404;
      return;
    }
    // A use is spent here even if a redirect or a 404 then answers, or if statusOnlyForRange
    // leaves a plain request alone.
    std::optional<Fault> fault = takeFault(req.path);
    {
      std::lock_guard lock(mu);
      if (auto it = redirects.find(req.path); it != redirects.end()) {
        res.status = it->second.second;
        res.set_header("Location", it->second.first);
        return;
      }
    }
    File file;
    {
      std::lock_guard lock(mu);
      auto it = files.find(req.path);
      if (it == files.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      file = it->second;
    }
    const std::string rangeHeader = req.get_header_value("Range");
    const int64_t start = rangeStart(rangeHeader);
    // The range is handled here, so the library must not slice again.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (fault && fault->status != 0 && (!fault->statusOnlyForRange || start >= 0)) {
      res.status = fault->status;
      if (!fault->retryAfter.empty()) res.set_header("Retry-After", fault->retryAfter);
      return;
    }
    const int64_t size = static_cast<int64_t>(file.data->size());
    int64_t from = 0;
    if (start >= 0 && !(fault && fault->ignoreRange)) {
      // For a 10-byte file, "bytes=4-" gives 206 with "bytes 4-9/10" and a length of 6, while
      // "bytes=10-" gives 416. An empty file answers 416 to "bytes=0-" too.
      if (start >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      from = start;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                          std::to_string(size - 1) + "/" + std::to_string(size));
    } else {
      res.status = 200;
    }
    res.set_header("Accept-Ranges", "bytes");
    const int64_t length = size - from;
    const int64_t dropAfter = fault ? fault->dropAfter : -1;
    const int64_t stallAfter = fault ? fault->stallAfter : -1;
    const bool corrupt = fault && fault->corrupt;
    auto data = file.data;
    // httplib calls the provider after serve has returned, so the lambda holds its own data
    // pointer and copies of the fault's numbers. The declared length is the full one even with a
    // fault: returning false part way makes httplib close the connection, which the client sees as
    // a body cut short.
    res.set_content_provider(
        static_cast<size_t>(length), file.contentType,
        [this, data, from, length, dropAfter, stallAfter, corrupt](
            size_t offset, size_t, httplib::DataSink& sink) {
          int64_t sent = static_cast<int64_t>(offset);
          while (sent < length) {
            // Fault limits count body bytes, not file offsets: on a large file, "bytes=1000-" with
            // dropAfter 100000 writes 65536 and then 34464 bytes, starting at file offset 1000,
            // and then drops.
            int64_t n = std::min<int64_t>(length - sent, 65536);
            if (dropAfter >= 0) {
              if (sent >= dropAfter) return false;
              n = std::min(n, dropAfter - sent);
            }
            if (stallAfter >= 0) {
              if (sent >= stallAfter) {
                std::unique_lock lock(mu);
                // Ends early on ReleaseStalls or destruction; the 30 seconds bound the wait if
                // neither comes.
                cv.wait_for(lock, std::chrono::seconds(30), [&] { return released || stopping; });
                return false;
              }
              n = std::min(n, stallAfter - sent);
            }
            const char* p = data->data() + from + sent;
            // The changed byte is a temporary, so the stored file stays intact. The length stays
            // the same, so only a check of the content can tell.
            if (corrupt && sent == 0) {
              char first = static_cast<char>(p[0] ^ 0x5a);
              if (!sink.write(&first, 1)) return false;
              if (n > 1 && !sink.write(p + 1, static_cast<size_t>(n - 1))) return false;
            } else if (!sink.write(p, static_cast<size_t>(n))) {
              return false;
            }
            sent += n;
          }
          return true;
        });
  }
};

FakeServer::FakeServer(const std::string& host) : impl_(std::make_unique<Impl>()) {
  impl_->host = host;
  impl_->svr.new_task_queue = [] { return new ThreadPerConnection; };
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->serve(req, res);
  };
  impl_->svr.Get(".*", handler);
  impl_->svr.Post(".*", handler);
  impl_->svr.Put(".*", handler);
  impl_->svr.Delete(".*", handler);
  impl_->port = impl_->svr.bind_to_any_port(host);
  impl_->th = std::thread([this] { impl_->svr.listen_after_bind(); });
  // stop() before the loop runs would be lost and leave it waiting forever.
  while (impl_->port > 0 && !impl_->svr.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeServer::~FakeServer() {
  {
    std::lock_guard lock(impl_->mu);
    // Set under mu so that a stalled answer either sees it before waiting or is woken by the
    // notify. Without it, the join below could last as long as the stall's full timeout.
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->svr.stop();
  if (impl_->th.joinable()) impl_->th.join();
}

int FakeServer::Port() const { return impl_->port; }

std::string FakeServer::Base() const {
  return "http://" + impl_->host + ":" + std::to_string(impl_->port);
}

void FakeServer::SetFile(const std::string& path, std::string content,
                         const std::string& contentType) {
  std::lock_guard lock(impl_->mu);
  impl_->files[path] = File{std::make_shared<const std::string>(std::move(content)), contentType};
}

void FakeServer::RemoveFile(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->files.erase(path);
}

void FakeServer::SetFault(const std::string& path, const Fault& f) {
  std::lock_guard lock(impl_->mu);
  impl_->faults[path] = f;
}

void FakeServer::Redirect(const std::string& path, const std::string& location, int code) {
  std::lock_guard lock(impl_->mu);
  impl_->redirects[path] = {location, code};
}

void FakeServer::Handle(const std::string& method, const std::string& path, Handler h) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back({method, path, false, std::move(h)});
}

void FakeServer::HandlePrefix(const std::string& method, const std::string& prefix, Handler h) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back({method, prefix, true, std::move(h)});
}

std::vector<Seen> FakeServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  // A copy made under the lock, so the test can look through it while requests still come in.
  return impl_->seen;
}

std::vector<Seen> FakeServer::RequestsFor(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Seen> out;
  for (const auto& s : impl_->seen) {
    if (s.path == path) out.push_back(s);
  }
  return out;
}

void FakeServer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->seen.clear();
}

void FakeServer::ReleaseStalls() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->released = true;
  }
  impl_->cv.notify_all();
}

}  // namespace tov::tools
