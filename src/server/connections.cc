#include "server/connections.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.h"
#include "server/sockets.h"

namespace tov::server {

namespace {

using Clock = std::chrono::steady_clock;

// After a refusal or a closing answer the client may still be sending; the
// socket is read away for a while before it closes, since closing on unread
// data resets the connection and can take the answer with it.
constexpr Duration kLinger = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1 << 20;
// A thread done with its request waits this long for the next one before it
// ends: a page polling over a few connections is served by the same threads
// instead of starting one per request.
constexpr Duration kWorkerIdle = std::chrono::seconds(5);

int msUntil(Clock::time_point t) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

// Waits until fd is ready for events, up to limit.
bool waitFor(int fd, short events, Duration limit) {
  sockets::PollItem p{fd, events, 0};
  return sockets::Poll(&p, 1, msUntil(Clock::now() + limit)) > 0;
}

// Where the header block ends in buf (just past its empty line), looking
// from `from` on; 0 while it is incomplete. The library ends a header block
// at the first line that is exactly CRLF, which always follows a line feed,
// so the block it reads never reaches past this point.
size_t headerEnd(const std::string& buf, size_t from) {
  if (buf.starts_with("\r\n")) return 2;  // an empty request line: the library refuses it
  auto at = buf.find("\n\r\n", from);
  return at == std::string::npos ? 0 : at + 3;
}

// The HTTP library refuses a method it does not know (PROPFIND, MKCOL, ...)
// with a bare 400 while parsing, before the host check and the guard could
// answer. No route has such a method, so the request is passed on as TRACE,
// which no route has either: it meets the host check, the guard and the
// router like any other request and gets the same 403, 401, 404 or 405.
void passUnknownMethod(std::string& buf) {
  static const std::set<std::string_view> known = {"GET",     "HEAD",  "POST",  "PUT", "DELETE",
                                                    "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  const size_t sp = buf.find(' ');
  if (sp == 0 || sp == std::string::npos || sp > buf.find('\n')) return;
  if (!known.contains(std::string_view(buf.data(), sp))) buf.replace(0, sp, "TRACE");
}

const std::string& tooLargeAnswer() {
  static const std::string text = [] {
    const std::string body = "request header fields too large\n";
    return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }();
  return text;
}

struct Conn {
  int fd = -1;
  std::string buf;                // read ahead: the next request's start
  Clock::time_point since;        // waiting since (the oldest is pushed out first)
  Clock::time_point deadline;     // closed when its header is not whole by then
  bool lingering = false;         // answered and closing: read away, then close
  size_t lingered = 0;
};

void closeConn(Conn& c) {
  if (c.fd >= 0) sockets::Close(c.fd);
  c.fd = -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// ConnStream

bool ConnStream::is_readable() const {
  return used_ < ahead_.size() || waitFor(fd_, sockets::kIn, limits_.bodyIdle);
}

bool ConnStream::is_writable() const { return waitFor(fd_, sockets::kOut, limits_.writeIdle); }

ssize_t ConnStream::read(char* ptr, size_t size) {
  if (used_ < ahead_.size()) {
    size_t n = std::min(size, ahead_.size() - used_);
    std::memcpy(ptr, ahead_.data() + used_, n);
    used_ += n;
    return static_cast<ssize_t>(n);
  }
  if (!waitFor(fd_, sockets::kIn, limits_.bodyIdle)) return -1;
  return sockets::Recv(fd_, ptr, size);
}

ssize_t ConnStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  return sockets::Send(fd_, ptr, size);
}

void ConnStream::get_remote_ip_and_port(std::string& ip, int& port) const { sockets::Address(true, fd_, ip, port); }

void ConnStream::get_local_ip_and_port(std::string& ip, int& port) const { sockets::Address(false, fd_, ip, port); }

void ConnStream::KeepUnread() {
  ahead_.erase(0, used_);
  used_ = 0;
  if (ahead_.empty()) std::string().swap(ahead_);
}

// ---------------------------------------------------------------------------
// ConnServer

struct ConnServer::State : std::enable_shared_from_this<State> {
  ConnLimits limits;
  ServeRequest serve;
  int listenFd = -1;
  sockets::Waker waker;
  std::thread front;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;      // mu
  int running = 0;            // mu: threads serving requests or waiting for one
  int idle = 0;               // mu: of those, the ones waiting for a request
  std::deque<Conn> queued;    // mu: whole requests waiting for a thread
  std::vector<Conn> back;     // mu: connections done with a request
  std::list<std::thread> workers;       // mu: every request thread started
  std::set<int> serving;                // mu: connections a worker is answering
  std::vector<std::thread::id> ended;   // mu: workers that have returned

  void wake() { waker.Wake(); }

  // Hands a whole request to a thread, or queues it when all are busy.
  void dispatch(Conn c) {
    {
      std::lock_guard lock(mu);
      // A waiting thread takes it when one is free for it; otherwise a new
      // thread, so a request held open by a long operation never makes the
      // next one wait.
      const bool threadFree = static_cast<int>(queued.size()) < idle;
      if (threadFree || running >= limits.maxRunning) {
        queued.push_back(std::move(c));
        if (threadFree) cv.notify_all();
        return;
      }
      running++;
    }
    // Held apart from the thread's function, so that a thread that cannot
    // be had still leaves the connection to close.
    auto held = std::make_shared<Conn>(std::move(c));
    std::lock_guard lock(mu);
    serving.insert(held->fd);
    try {
      workers.emplace_back([self = shared_from_this(), held] { self->work(std::move(*held)); });
    } catch (const std::system_error& e) {
      Logf("server: thread: {}", e.what());
      serving.erase(held->fd);
      closeConn(*held);
      running--;
      cv.notify_all();
    }
  }

  // Joins the workers that have returned (mu not held).
  void joinEnded() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mu);
      for (auto id : ended) {
        auto it = std::find_if(workers.begin(), workers.end(),
                               [&](const std::thread& t) { return t.get_id() == id; });
        if (it == workers.end()) continue;
        done.push_back(std::move(*it));
        workers.erase(it);
      }
      ended.clear();
    }
    for (auto& t : done) t.join();
  }

  // Serves requests until none is queued: each connection goes back to the
  // front thread for its next request or to be closed.
  void work(Conn c) {
    for (;;) {
      bool keep = false;
      {
        ConnStream s(c.fd, c.buf, limits);
        keep = serve(s);
        s.KeepUnread();
      }
      std::unique_lock lock(mu);
      serving.erase(c.fd);
      if (stopping) {
        closeConn(c);
      } else {
        if (!keep) {
          sockets::ShutdownWrite(c.fd);
          c.lingering = true;
          std::string().swap(c.buf);
        }
        back.push_back(std::move(c));
        wake();
      }
      if (!stopping && queued.empty()) {
        idle++;
        cv.wait_for(lock, kWorkerIdle, [&] { return stopping || !queued.empty(); });
        idle--;
      }
      if (stopping || queued.empty()) {
        running--;
        ended.push_back(std::this_thread::get_id());
        cv.notify_all();
        wake();
        return;
      }
      c = std::move(queued.front());
      queued.pop_front();
      serving.insert(c.fd);
    }
  }

  void refuseTooLarge(Conn& c) {
    const std::string& a = tooLargeAnswer();
    [[maybe_unused]] auto n = sockets::SendNow(c.fd, a.data(), a.size());
    sockets::ShutdownWrite(c.fd);
    std::string().swap(c.buf);
    c.lingering = true;
    c.deadline = Clock::now() + kLinger;
  }

  // Reads what arrived on a waiting connection; false when it is done with
  // (closed, or handed on as a whole request).
  bool readSome(Conn& c) {
    char scratch[16384];
    if (c.lingering) {
      ssize_t n = sockets::RecvNow(c.fd, scratch, sizeof(scratch));
      if (n < 0 && sockets::WouldBlock()) return true;
      if (n <= 0 || (c.lingered += static_cast<size_t>(n)) > kLingerBytes) {
        closeConn(c);
        return false;
      }
      return true;
    }
    const size_t room = limits.headerMax + 1 - c.buf.size();
    ssize_t n = sockets::RecvNow(c.fd, scratch, std::min(room, sizeof(scratch)));
    if (n < 0 && sockets::WouldBlock()) return true;
    if (n <= 0) {
      closeConn(c);
      return false;
    }
    const size_t old = c.buf.size();
    c.buf.append(scratch, static_cast<size_t>(n));
    return !handOnIfWhole(c, old >= 2 ? old - 2 : 0);
  }

  // Dispatches c when its header block is whole, refuses it when the block
  // is too large; true when dispatched.
  bool handOnIfWhole(Conn& c, size_t from) {
    size_t end = headerEnd(c.buf, from);
    if (end > 0 && end <= limits.headerMax) {
      passUnknownMethod(c.buf);
      dispatch(std::move(c));
      c.fd = -1;
      return true;
    }
    if (c.buf.size() > limits.headerMax) refuseTooLarge(c);
    return false;
  }

  void frontLoop() {
    std::vector<Conn> waiting;
    std::vector<sockets::PollItem> fds;
    for (;;) {
      joinEnded();
      int inflight;
      std::vector<Conn> returned;
      {
        std::lock_guard lock(mu);
        if (stopping) break;
        returned.swap(back);
        inflight = running - idle + static_cast<int>(queued.size());
      }
      const auto now = Clock::now();
      for (auto& c : returned) {
        c.since = now;
        c.deadline = now + (c.lingering ? kLinger : limits.headerTimeout);
        // A connection back from a request may already hold the next one.
        if (!c.lingering && !c.buf.empty() && handOnIfWhole(c, 0)) continue;
        waiting.push_back(std::move(c));
      }

      const bool full = static_cast<int>(waiting.size()) + inflight >= limits.maxConns;
      const bool acceptNow = !full || !waiting.empty();
      fds.assign({{waker.Fd(), sockets::kIn, 0}, {acceptNow ? listenFd : -1, sockets::kIn, 0}});
      auto next = Clock::time_point::max();
      for (const auto& c : waiting) {
        fds.push_back({c.fd, sockets::kIn, 0});
        next = std::min(next, c.deadline);
      }
      int n = sockets::Poll(fds.data(), fds.size(), next == Clock::time_point::max() ? -1 : msUntil(next));
      if (n < 0) {
        Logf("server: poll: {}", sockets::LastError());
        break;
      }
      if (fds[0].revents != 0) waker.Drain();
      for (size_t i = 0; i < waiting.size(); i++) {
        if (fds[i + 2].revents != 0) readSome(waiting[i]);
      }
      const auto later = Clock::now();
      for (auto& c : waiting) {
        if (c.fd >= 0 && c.deadline <= later) closeConn(c);
      }
      std::erase_if(waiting, [](const Conn& c) { return c.fd < 0; });
      if (fds[1].revents != 0) acceptOne(waiting, full);
    }
    for (auto& c : waiting) closeConn(c);
    std::lock_guard lock(mu);
    for (auto& c : queued) closeConn(c);
    queued.clear();
    for (auto& c : back) closeConn(c);
    back.clear();
  }

  void acceptOne(std::vector<Conn>& waiting, bool full) {
    int fd = sockets::Accept(listenFd);
    if (fd < 0) return;
    if (full && !waiting.empty()) {
      // Make room: the connection that has waited longest for a request
      // is the likeliest to be idle or stalled.
      auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                     [](const Conn& a, const Conn& b) { return a.since < b.since; });
      closeConn(*oldest);
      waiting.erase(oldest);
    }
    Conn c;
    c.fd = fd;
    c.since = Clock::now();
    c.deadline = c.since + limits.headerTimeout;
    waiting.push_back(std::move(c));
  }
};

std::unique_ptr<ConnServer> ConnServer::Start(Listener l, ConnLimits limits, ServeRequest serve) {
  std::unique_ptr<ConnServer> s(new ConnServer());
  auto st = std::make_shared<State>();
  st->limits = limits;
  st->serve = std::move(serve);
  st->listenFd = l.fd;
  st->front = std::thread([st] {
    st->frontLoop();
    sockets::Close(st->listenFd);
  });
  s->state_ = std::move(st);
  return s;
}

void ConnServer::Shutdown(Duration limit, const std::function<void()>& pastLimit) {
  State& st = *state_;
  {
    std::lock_guard lock(st.mu);
    st.stopping = true;
  }
  st.cv.notify_all();  // threads waiting for a request end
  st.wake();
  if (st.front.joinable()) st.front.join();
  bool ended = false;
  {
    std::unique_lock lock(st.mu);
    ended = st.cv.wait_for(lock, limit, [&] { return st.running == 0; });
  }
  // Past the limit long work is told to stop at its next safe point (not
  // under the lock: cancelling runs the work's own stop functions).
  if (!ended && pastLimit) pastLimit();
  std::list<std::thread> workers;
  {
    std::lock_guard lock(st.mu);
    if (!ended) {
      // And the clients are cut off: a request still reading its body or
      // writing its answer ends now, any other when its work has stopped.
      Logf("server: cutting off {} request(s)", st.serving.size());
      for (int fd : st.serving) sockets::ShutdownBoth(fd);
    }
    workers.swap(st.workers);
    st.ended.clear();
  }
  // A request still running holds the application: it must end before
  // anything it uses goes away.
  for (auto& t : workers) t.join();
}

int ConnServer::Active() const {
  std::lock_guard lock(state_->mu);
  return state_->running - state_->idle + static_cast<int>(state_->queued.size());
}

ConnServer::~ConnServer() {
  if (state_->front.joinable()) Shutdown(Duration::zero());
}

}  // namespace tov::server
