// One GET on libcurl with the loader's own redirect handling (so the
// Authorization header is decided per hop), and the retry loop around it.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/strings.h"
#include "fetch/internal.h"

namespace tov::fetch {

// The cap counts for each hop and each retry, because getOnce makes a new curl handle every time
// round its loop.
const HTTPClient Client{std::chrono::minutes(10)};
// A zero timeout leaves CURLOPT_TIMEOUT_MS unset, so a long download has no total limit; only a
// sink's stall span can then end a silent one.
const HTTPClient DownloadClient{Duration(0)};

const Error errBadFile = Error::New("bad file");
const Error ErrUnexpectedEOF = Error::New("unexpected EOF");
const Error ErrTooManyRedirects = Error::New("too many redirects");

namespace {

// Parent of every per-code sentinel; StatusCode tests for it first to tell an HTTP answer from
// other failures.
const Error errStatus = Error::New("unexpected HTTP status");
// Wrapped by netError for transport failures worth another try; retryable looks for this one, not
// for its namesake in netError.
const Error errNetRetry = Error::New("network error");
// The sink has all it wants; the transfer ends without an error.
const Error errEnough = Error::New("enough");

// Guards the map below, which StatusError fills and StatusCode walks, possibly from different
// threads.
std::mutex statusMu;
std::map<int, Error>& statusSentinels() {
  static std::map<int, Error> m;
  return m;
}

// Gives the one sentinel kept for a code, making it on first use. StatusCode finds a code by
// matching these stored errors, so a status error built without this function would not be
// recognised.
Error statusSentinel(int code) {
  std::lock_guard lock(statusMu);
  auto& m = statusSentinels();
  auto it = m.find(code);
  if (it != m.end()) return it->second;
  Error e = Error::Wrap(fmt::format("HTTP {}", code), errStatus);
  m.emplace(code, e);
  return e;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What surrounds a header value in the raw line: HTTP's blanks and the line
// end. Other control bytes belong to the value.
constexpr std::string_view kHeaderSpace = " \t\r\n";

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One HTTP exchange (no redirects followed).
struct Exchange {
  // Stays kNone until the blank line after a final header block; header() then picks one of the
  // others, and write() takes bytes only under kAccept.
  enum Verdict { kNone, kRedirect, kReject, kAccept };

  CURL* curl = nullptr;
  int64_t offset = 0;
  internal::Sink* sink = nullptr;
  Response head;
  // -1 means the length is unknown.
  int64_t contentLength = -1;
  Verdict verdict = kNone;
  // Kept here because curl itself only learns that a callback returned too little and reports a
  // write error.
  Error sinkErr;

  static size_t onHeader(char* p, size_t size, size_t n, void* self) {
    return static_cast<Exchange*>(self)->header(std::string_view(p, size * n));
  }
  static size_t onWrite(char* p, size_t size, size_t n, void* self) {
    return static_cast<Exchange*>(self)->write(p, size * n);
  }

  // curl hands over one header line per call. Lines are collected until the blank one, where the
  // verdict is reached. Returning less than the line's size makes curl abort the transfer, which
  // is how unwanted bodies are skipped.
  size_t header(std::string_view line) {
    // A status line opens a new block. After an interim 100 answer, its headers must not mix with
    // those of the real one.
    if (line.starts_with("HTTP/")) {
      head.Headers.clear();
      contentLength = -1;
      return line.size();
    }
    if (line != "\r\n" && line != "\n") {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        // Names are stored in lower case for Response::Header; a repeated header keeps its last
        // value.
        head.Headers[AsciiLower(std::string(line.substr(0, colon)))] = std::string(Trim(line.substr(colon + 1), kHeaderSpace));
      }
      return line.size();
    }
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return line.size();  // an interim answer; the real one follows
    head.Status = static_cast<int>(code);
    if (auto cl = head.Header("content-length"); !cl.empty()) {
      // stoll throws on text that is no number or does not fit, and the length then counts as
      // unknown.
      try {
        contentLength = std::stoll(cl);
      } catch (...) {
        contentLength = -1;
      }
    }
    // A redirect status without a Location falls through to kReject and becomes an ordinary status
    // error.
    if (isRedirect(head.Status) && !head.Header("location").empty()) {
      verdict = kRedirect;
      return 0;  // the body of a redirect is not wanted
    }
    // A 206 counts only when a range was asked for. A 200 is accepted even then: the server
    // ignored the range and sends the whole body, which the sink can tell from the status.
    if (head.Status == 200 || (head.Status == 206 && offset > 0)) {
      verdict = kAccept;
      if (sink->onResponse) {
        // Runs before the first body byte, so the sink can prepare or refuse.
        sinkErr = sink->onResponse(head, contentLength);
        if (sinkErr) return 0;
      }
      return line.size();
    }
    verdict = kReject;
    return 0;
  }

  size_t write(const char* p, size_t n) {
    if (verdict != kAccept) return 0;
    // For an empty chunk 0 is the full count, so curl does not take it as an abort.
    if (n == 0) return 0;
    if (sink->onData) {
      sinkErr = sink->onData(p, n);
      if (sinkErr) return 0;
    }
    return n;
  }
};

// Failures that may pass by themselves. Anything not listed, such as a certificate error, is
// final.
bool retryableCode(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

struct OnceResult {
  Error err;
  // True once an answer was accepted and the sink may have seen it, not merely when a socket
  // opened; get does not retry after that.
  bool connected = false;
  // Zero when the server named no wait.
  Duration retryAfter{0};
};

// getOnce: one request with its redirect chain.
OnceResult getOnce(const Ctx& ctx, const FetchConfig& cfg, const HTTPClient& client,
                   const std::string& address,
                   const Auth* auth, int64_t offset, internal::Sink& sink) {
  globalInit();
  auto parsed = ParseURL(address);
  if (!parsed) return {Errorf("Get {:?}: {}", address, parsed.error()), false, {}};
  URL current = *parsed;
  std::string currentText = address;
  // Each turn is one hop with a fresh handle and Exchange, so no header or verdict carries over
  // from the hop before.
  for (int requests = 1;; requests++) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return {Error::New("curl: out of memory"), false, {}};
    Exchange ex;
    ex.curl = curl.get();
    ex.offset = offset;
    ex.sink = &sink;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    if (auth) {
      // Asked again with each hop's own address, so the header is never simply carried along to a
      // redirect target.
      if (auto value = auth->Apply(current)) {
        headers = curl_slist_append(headers, ("Authorization: " + *value).c_str());
      }
    }
    // curl does not copy the list, so it must live until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                          &curl_slist_free_all);
    CURL* c = curl.get();
    // curl refuses a space in an address; the server gets it escaped.
    const std::string wire = EscapeUnsafe(currentText);
    curl_easy_setopt(c, CURLOPT_URL, wire.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // With curl following redirects itself, neither the per-hop Authorization nor sink.onRedirect
    // would work.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, cfg.userAgent.c_str());
    // Keeps curl from using signals for its timeouts, which does not mix with threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 262144L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (sink.stall.count() > 0) {
      // Less than a byte a second over the whole span: nothing came.
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
      // Whole seconds, rounded down: 1500 ms gives 1. The floor of 1 matters for spans under a
      // second, since 0 would switch the check off.
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(std::max<int64_t>(
                           1, std::chrono::duration_cast<std::chrono::seconds>(sink.stall).count())));
    }
    if (offset > 0) {
      // An offset of 1000 gives "1000-", everything from byte 1000 to the end. curl copies the
      // string, so it may go out of scope here.
      std::string range = std::to_string(offset) + "-";
      curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    }
    if (client.timeout.count() > 0) {
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(client.timeout)
                               .count()));
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

    bool cancelled = false;
    CURLcode rc = internal::perform(ctx, c, cancelled);
    const bool connected = ex.verdict == Exchange::kAccept;

    // Must come before the checks below: perform leaves its result at CURLE_OK when cancelled.
    if (cancelled) return {Wrapf(ErrCanceled, "Get {:?}: {}", currentText), connected, {}};
    // The callbacks stop a transfer by returning 0, which makes rc a write error. The sink's error
    // and the verdict are therefore looked at before rc.
    if (ex.sinkErr) {
      if (ex.sinkErr.Is(errEnough)) return {Error(), true, {}};
      return {ex.sinkErr, connected, {}};
    }
    if (ex.verdict == Exchange::kRedirect) {
      // The tenth answer may not be another redirect, so one call sends at most ten requests and
      // follows nine redirects.
      if (requests >= 10) {
        return {Wrapf(ErrTooManyRedirects, "Get {:?}: {}", currentText), false, {}};
      }
      // Location may be relative; it is resolved against the hop that sent it.
      auto next = ResolveURL(current, ex.head.Header("location"));
      if (!next) return {Errorf("Get {:?}: {}", currentText, next.error()), false, {}};
      if (next->Scheme != "http" && next->Scheme != "https") {
        return {Errorf("Get {:?}: unsupported protocol scheme {:?}", next->String(), next->Scheme),
                false,
                {}};
      }
      // The sink sees the target before any request goes to it.
      if (sink.onRedirect) {
        if (Error refused = sink.onRedirect(*next)) {
          return {Errorf("Get {:?}: redirect refused: {}", next->String(), refused), false, {}};
        }
      }
      current = *next;
      currentText = current.String();
      continue;
    }
    if (ex.verdict == Exchange::kReject) {
      Duration wait = internal::retryAfterOf(ex.head.Header("retry-after"), Time::Now().Unix());
      // Named by the address asked for: a redirect target means little to
      // the person who saw the first one.
      return {StatusError(address, ex.head.Status), false, wait};
    }
    if (rc == CURLE_OK) {
      // curl was content, yet no final header block was accepted.
      if (!connected) return {Errorf("Get {:?}: no answer", currentText), false, {}};
      return {Error(), true, {}};
    }
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // The body ended before its announced length. The error goes back with connected set, so get
    // leaves any resumption to its caller.
    if (rc == CURLE_PARTIAL_FILE && connected) return {ErrUnexpectedEOF, true, {}};
    Error err = internal::netError(fmt::format("Get {:?}: {}", currentText, why), retryableCode(rc));
    return {err, connected, {}};
  }
}

// Waits d; true when ctx ended first, also through a CancelTimer's moment.
bool waitEnded(const Ctx& ctx, Duration d) {
  // Without a context nothing can end the wait early.
  if (!ctx) {
    std::this_thread::sleep_for(d);
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + d;
  for (;;) {
    if (CancelTimer::Poll(ctx)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    Duration step = until - now;
    if (auto left = CancelTimer::Remaining(ctx)) {
      // Sleeps no longer than the nearest timer allows, so that Poll can fire it on time: with 30
      // s to wait and a timer due in 4 s, the step is 4 s. The floor of 0 covers a deadline that
      // passed since the Poll above.
      step = std::min(step, std::max(*left, Duration(0)));
    }
    if (ctx->WaitFor(step)) return true;
  }
}

}  // namespace

Error StatusError(const std::string& url, int code) {
  return Error::Wrap(fmt::format("{}: HTTP {}", url, code), statusSentinel(code));
}

// Matches the error against each stored sentinel; errors that are not status errors leave before
// the lock is taken.
std::optional<int> StatusCode(const Error& err) {
  if (!err.Is(errStatus)) return std::nullopt;
  std::lock_guard lock(statusMu);
  for (const auto& [code, sentinel] : statusSentinels()) {
    if (err.Is(sentinel)) return code;
  }
  return std::nullopt;
}

// Case does not matter in the name. A missing header and an empty one both give "".
std::string Response::Header(const std::string& name) const {
  auto it = Headers.find(AsciiLower(name));
  return it == Headers.end() ? "" : it->second;
}

namespace internal {

// Runs one exchange to completion, polling so that a cancelled context (or
// a CancelTimer's passed moment) ends it within a few tens of milliseconds.
CURLcode perform(const Ctx& ctx, CURL* curl, bool& cancelled) {
  // The multi interface returns between steps, which leaves room to poll for cancellation; a plain
  // curl_easy_perform would block to the end.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  curl_multi_add_handle(multi.get(), curl);
  CURLcode result = CURLE_OK;
  cancelled = false;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      // Not among the codes in retryableCode, so a failure of the multi handle itself is final.
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      // A finished transfer leaves its result only in this queue.
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    if (CancelTimer::Poll(ctx)) {
      cancelled = true;
      break;
    }
    // Wakes early when the socket has work; the 50 ms bound how late a cancellation is noticed.
    curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    if (CancelTimer::Poll(ctx)) {
      cancelled = true;
      break;
    }
  }
  // The easy handle belongs to the caller and must be detached before the multi handle is cleaned
  // up.
  curl_multi_remove_handle(multi.get(), curl);
  return result;
}

// Both kinds read the same to a user; only the wrapped sentinel tells retryable whether to go on.
Error netError(const std::string& text, bool retry) {
  static const Error final = Error::New("network error");
  return Error::Wrap(text, retry ? errNetRetry : final);
}

bool retryable(const Error& err) {
  if (auto code = StatusCode(err)) {
    // Overload and gateway answers may pass; others, such as 404 or 500, are final.
    return *code == 429 || *code == 502 || *code == 503 || *code == 504;
  }
  if (err.Is(ErrUnexpectedEOF)) return true;
  return err.Is(errNetRetry);
}

// Takes both forms of the header: "120" gives 120 s, and a date 30 s after nowUnix gives 30 s.
// Empty, unreadable or past values give zero, and get then uses its own delay.
Duration retryAfterOf(const std::string& header, int64_t nowUnix) {
  std::string h(Trim(header, kHeaderSpace));
  if (h.empty()) return Duration(0);
  if (std::all_of(h.begin(), h.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // Also keeps stoll from overflowing on a long run of digits.
    if (h.size() > 9) return std::chrono::hours(24 * 365);  // far more than any cap
    return std::chrono::seconds(std::stoll(h));
  }
  time_t when = curl_getdate(h.c_str(), nullptr);
  if (when == -1) return Duration(0);
  if (when <= nowUnix) return Duration(0);
  return std::chrono::seconds(when - nowUnix);
}

Outcome get(const Ctx& ctx, const FetchConfig& cfg, const HTTPClient& client,
            const std::string& url, const Auth* auth, int64_t offset, Sink& sink) {
  // The attempt number indexes retryDelays, so three delays allow four tries.
  for (size_t attempt = 0;; attempt++) {
    OnceResult r = getOnce(ctx, cfg, client, url, auth, offset, sink);
    // Once the sink has been given an answer, a second try would feed it a body from the start
    // again.
    if (!r.err || r.connected) return {r.err, r.connected};
    if (attempt >= cfg.retryDelays.size() || !retryable(r.err) || (ctx && ctx->Cancelled())) {
      return {r.err, false};
    }
    Duration wait = cfg.retryDelays[attempt];
    // The server's wait replaces the configured one, even when shorter, up to maxRetryAfter.
    if (r.retryAfter.count() > 0) wait = std::min(r.retryAfter, Duration(maxRetryAfter));
    Logf("{}; trying again in {}", r.err, wait);
    // The caller gets the last request's error here, not one about the cancellation.
    if (waitEnded(ctx, wait)) return {r.err, false};
  }
}

void initCurl() { globalInit(); }

}  // namespace internal

namespace {

// Collects the body in memory by filling the sink's two data callbacks. They capture locals by
// reference, which holds because get returns before those locals go.
Result<Response> getInto(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
                         const Auth* auth, int64_t maxBody, internal::Sink sink) {
  Response resp;
  sink.onResponse = [&](const Response& head, int64_t) {
    resp.Status = head.Status;
    resp.Headers = head.Headers;
    resp.Body.clear();
    return Error();
  };
  sink.onData = [&](const char* p, size_t n) -> Error {
    int64_t room = maxBody - static_cast<int64_t>(resp.Body.size());
    // Reaching the limit is success, not an error: with maxBody 10 and 8 bytes held, a chunk of 5
    // adds 2 and errEnough ends the transfer. The result does not show that the body was cut.
    if (static_cast<int64_t>(n) >= room) {
      resp.Body.append(p, static_cast<size_t>(std::max<int64_t>(room, 0)));
      return errEnough;
    }
    resp.Body.append(p, n);
    return Error();
  };
  internal::Outcome out = internal::get(ctx, cfg, Client, url, auth, 0, sink);
  if (out.err) return Fail(out.err);
  // The address asked for, even when redirects led elsewhere.
  resp.URL = url;
  return resp;
}

}  // namespace

Result<Response> GetAuth(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
                         const Auth* auth, int64_t maxBody) {
  return getInto(ctx, cfg, url, auth, maxBody, {});
}

Result<Response> GetChecked(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
                            const CheckedGet& how) {
  internal::Sink sink;
  // Redirects are vetted by the caller's check, and no credentials are sent on this path.
  sink.onRedirect = how.checkRedirect;
  sink.stall = how.stall;
  return getInto(ctx, cfg, url, nullptr, how.maxBody, std::move(sink));
}

Result<Response> Get(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
                     int64_t maxBody) {
  return GetAuth(ctx, cfg, url, nullptr, maxBody);
}

}  // namespace tov::fetch
