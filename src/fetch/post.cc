// One POST with a small body (the phone relay, the theme-set builder): a
// single attempt, no redirects followed, every status handed back, so that
// the caller decides what an answer means and whether to try again (a
// repeated POST could ask for the same work twice).
#include <curl/curl.h>

#include <memory>

#include "base/strings.h"
#include "fetch/internal.h"

namespace tov::fetch {

namespace {

// Gathers the answer for libcurl. The callbacks are static because libcurl takes plain function
// pointers; the object comes back through self. Returning anything but the full byte count would
// abort the transfer.
struct Collect {
  Response* resp;
  int64_t maxBody;

  static size_t onHeader(char* p, size_t size, size_t n, void* self) {
    std::string_view line(p, size * n);
    auto* c = static_cast<Collect*>(self);
    // A status line opens a new header block, for example after an interim 100 answer, so the
    // earlier block's headers are dropped.
    if (line.starts_with("HTTP/")) {
      c->resp->Headers.clear();
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      // Names are stored in lower case for lookup, and a repeated header keeps its last value.
      // Trimming also removes the line end that libcurl passes along.
      c->resp->Headers[AsciiLower(std::string(line.substr(0, colon)))] =
          std::string(Trim(line.substr(colon + 1), " \t\r\n"));
    }
    return size * n;
  }
  static size_t onWrite(char* p, size_t size, size_t n, void* self) {
    auto* c = static_cast<Collect*>(self);
    // The inner minimum keeps the unsigned subtraction from wrapping. With a limit of 10 and 8
    // bytes stored, a chunk of 5 adds 2; the rest is discarded while the transfer goes on.
    const size_t room = static_cast<size_t>(c->maxBody) - std::min(c->resp->Body.size(), static_cast<size_t>(c->maxBody));
    c->resp->Body.append(p, std::min(room, size * n));
    return size * n;
  }
};

}  // namespace

Result<Response> Post(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
                      const std::string& contentType, const std::string& body, int64_t maxBody) {
  internal::initCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Fail(Error::New("curl: out of memory"));
  CURL* c = curl.get();
  Response resp;
  resp.URL = url;
  Collect collect{&resp, maxBody};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
  // libcurl keeps a pointer to the list instead of copying it, so the list must live until the
  // transfer has ended.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
  // The escaped form is just for the request; the answer and the error texts keep the address as
  // the caller gave it.
  const std::string wire = EscapeUnsafe(url);
  curl_easy_setopt(c, CURLOPT_URL, wire.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // The body is not copied either, so it must stay unchanged during perform. The explicit size
  // lets it contain zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // A redirect comes back as an ordinary answer with its 3xx status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, cfg.userAgent.c_str());
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Client.timeout).count()));
  // Together with the time below, this ends a transfer that stays under 1 byte per second for the
  // stall time, 45 seconds by default.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(cfg.stallTimeout).count()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Collect::onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect::onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collect);

  bool cancelled = false;
  const CURLcode rc = internal::perform(ctx, c, cancelled);
  // Tested before rc, so a cancelled request is reported with ErrCanceled in its chain and not as
  // a network failure.
  if (cancelled) return Fail(Wrapf(ErrCanceled, "Post {:?}: {}", url));
  if (rc != CURLE_OK) {
    // The buffer holds the more specific message but may be empty; the general text for the code
    // then stands in.
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return Fail(Errorf("Post {:?}: {}", url, why));
  }
  // Must be a long: curl_easy_getinfo writes through an untyped argument and expects that size.
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  resp.Status = static_cast<int>(code);
  return resp;
}

}  // namespace tov::fetch
