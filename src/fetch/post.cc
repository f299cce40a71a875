// A JSON POST to a web service (the project site's theme-set builder):
// one exchange, no redirects and no retries, since a repeated POST could ask
// for the same work twice; the caller reads every status itself.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "fetch/internal.h"

namespace tov::fetch {

namespace {

struct Collect {
  Response* resp;
  int64_t maxBody;
  static size_t onWrite(char* p, size_t size, size_t n, void* self) {
    auto* c = static_cast<Collect*>(self);
    const size_t len = size * n;
    const int64_t room = c->maxBody - static_cast<int64_t>(c->resp->Body.size());
    if (room > 0) c->resp->Body.append(p, static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(len))));
    return len;
  }
};

}  // namespace

Result<Response> PostJSON(const Ctx& ctx, const FetchConfig& cfg, const std::string& url,
                          const std::string& body, int64_t maxBody) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return Fail(Error::New("curl: cannot make a handle"));
  Response resp;
  Collect collect{&resp, maxBody};
  const std::string wire = EscapeUnsafe(url);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c.get(), CURLOPT_URL, wire.c_str());
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c.get(), CURLOPT_USERAGENT, cfg.userAgent.c_str());
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Client.timeout).count()));
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(cfg.stallTimeout).count()));
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &Collect::onWrite);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &collect);
  bool cancelled = false;
  const CURLcode rc = internal::perform(ctx, c.get(), cancelled);
  curl_slist_free_all(headers);
  if (cancelled) return Fail(Errorf("POST {}: context canceled", url));
  if (rc != CURLE_OK) {
    return Fail(Errorf("POST {}: {}", url, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  resp.Status = static_cast<int>(status);
  resp.URL = url;
  return resp;
}

}  // namespace tov::fetch
