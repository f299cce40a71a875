// Outgoing HTTP(S): short requests with a few retries (catalogs, repository
// files, GameBanana answers, pictures) and resumable, verified file downloads
// into a ".part" file beside the destination. It also decides which requests
// may carry a repository key: only those to the key's own origin.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "fetch/url.h"

namespace tov::fetch {

// How requests behave: given by the caller of every request and download
// (start-up fills the user agent; tests shorten the waits).
struct FetchConfig {
  // Sent as the User-Agent of every request.
  std::string userAgent = "TovLoader";
  // Waits between attempts; the length is also the number of retries.
  std::vector<Duration> retryDelays{std::chrono::seconds(1), std::chrono::seconds(3),
                                    std::chrono::seconds(7)};
  // Longest wait for a response or for the next body bytes of a download.
  Duration stallTimeout = std::chrono::seconds(45);
};

// How long a request may take in all; zero means no overall limit.
struct HTTPClient {
  Duration timeout{0};
};
// Short requests: 10 minutes per request.
extern const HTTPClient Client;
// File downloads: no overall limit (the stall timer guards them).
extern const HTTPClient DownloadClient;
// Largest file a Job accepts (4 GiB).
constexpr int64_t MaxDownload = 4294967296;
// A server's Retry-After is never waited longer than this.
constexpr Duration maxRetryAfter = std::chrono::seconds(10);

// An answer with a status the request does not accept: "URL: HTTP code".
// StatusCode finds the code anywhere in an error's chain.
Error StatusError(const std::string& url, int code);
std::optional<int> StatusCode(const Error& err);

// Marks failures that are the file's fault (wrong size or digest, too large,
// cannot be written): never retried, and the partial file is always deleted.
extern const Error errBadFile;
// The body ended before its stated length.
extern const Error ErrUnexpectedEOF;
// The redirect chain grew past 10 requests.
extern const Error ErrTooManyRedirects;

// A repository key and the origin it belongs to. It is sent only to that
// origin, also across redirects.
struct Auth {
  std::optional<URL> Origin;
  std::string Key;
  // The header value to send to url, or nothing when the key must not go there.
  std::optional<std::string> Apply(const URL& url) const;
};

// scheme, host and port all equal (ignoring case; default ports filled in).
bool SameOrigin(const URL& a, const URL& b);

// What a download must turn out to be. Algo "md5" (any case) for MD5,
// exactly "none" for no digest (and no resume), anything else for SHA-256.
struct Checksum {
  std::string Algo;
  std::string Hex;
  int64_t Size = 0;
};

// A short request's answer with the whole body (up to the requested limit).
struct Response {
  int Status = 0;
  std::string URL;  // the address that answered (after redirects)
  std::map<std::string, std::string> Headers;  // lower-case names
  std::string Body;
  std::string Header(const std::string& name) const;
};

// The body of a short request is read up to this many bytes unless the caller
// asks for another bound.
constexpr int64_t kDefaultMaxBody = 64LL << 20;

// One GET through Client with retries; status 200 only. At most maxBody bytes
// of the body are read (a longer body is cut there, so a caller that wants to
// notice it asks for one byte more than it accepts).
Result<Response> Get(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
                     int64_t maxBody = kDefaultMaxBody);
Result<Response> GetAuth(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
                         const Auth* auth, int64_t maxBody = kDefaultMaxBody);

// Decides whether a redirect to next may be followed; an error ends the
// request with it (never retried).
using RedirectCheck = std::function<Error(const URL& next)>;

// A GET for addresses the caller has vetted: every redirect hop is vetted
// the same way before it is sent, and a server that sends nothing for
// `stall` (from the start, so also before the answer's headers) is given up
// on. Zero means no stall limit.
struct CheckedGet {
  RedirectCheck checkRedirect;
  Duration stall{0};
  int64_t maxBody = kDefaultMaxBody;
};
Result<Response> GetChecked(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
                            const CheckedGet& how);

// One POST of body through Client: a single attempt that follows no redirect.
// Any status is an answer (the caller judges it); an error means no answer
// came. At most maxBody bytes of the answer's body are kept.
Result<Response> Post(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
                      const std::string& contentType, const std::string& body,
                      int64_t maxBody = 1 << 20);

// A download progress report: bytes done and bytes expected (0 when unknown).
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;
// A context that carries a progress callback for the downloads run with it.
Ctx WithProgress(const Ctx& ctx, ProgressFunc f);
const ProgressFunc* ProgressOf(const Ctx& ctx);

// A resumable, verified download of URL into Dest.
struct Job {
  std::string URL;
  std::string Dest;
  Checksum Sum;
  std::optional<fetch::Auth> Auth;  // none: no key
  bool KeepPartial = false;

  Error Run(const Ctx& ctx, const FetchConfig& cfg) const;
};

// A Job with no key that does not keep its partial file.
Error Download(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
               const std::string& dest, const Checksum& sum);

// A context that ends d after the timer starts unless Reset moves the moment
// on; the stall timer of downloads and the deadline of short requests. It
// costs no thread: the request loop of this package, which checks its
// context every few tens of milliseconds, ends the context once the moment
// has passed (Poll). So the moment only counts for work done through this
// package's requests; other code waiting on ctx() is not woken by it.
class CancelTimer {
 public:
  CancelTimer(const Ctx& parent, Duration d);
  ~CancelTimer();
  CancelTimer(const CancelTimer&) = delete;
  CancelTimer& operator=(const CancelTimer&) = delete;
  const Ctx& ctx() const { return ctx_; }
  void Reset();
  // True when the timer (not the parent) ended the context.
  bool Fired() const;

  // Ends the context of every timer at or above ctx whose moment has
  // passed; true when ctx has ended (for any reason). False for no context.
  static bool Poll(const Ctx& ctx);
  // Time left until the nearest such moment; nothing when ctx has no timer.
  static std::optional<Duration> Remaining(const Ctx& ctx);

 private:
  struct State;
  static std::shared_ptr<State> stateOf(const Ctx& ctx);
  std::shared_ptr<State> st_;
  Ctx ctx_;
};

// A short request's deadline error ("context deadline exceeded") when the
// timer fired; otherwise err unchanged.
Error DeadlineError(const CancelTimer& t, const Error& err);

}  // namespace tov::fetch
