// The client side of the single-instance hand-off: a second start finds the
// running loader through instance.json (or the preferred port) and passes
// it a link or a request to show its window, with the shared token. The
// token goes only to a listener that first proved it is the loader.
#include <curl/curl.h>

#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "links/links.h"
#include "server/internal.h"
#include "server/server.h"

namespace tov::server {

namespace {

size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<LocalAnswer*>(user)->body.append(data, size * n);
  return size * n;
}

// The value of the header `name` (lower case, with its colon) when line
// is that header.
std::optional<std::string> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size()) return std::nullopt;
  if (!EqualFold(line.substr(0, name.size()), name)) return std::nullopt;
  std::string_view v = line.substr(name.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
  return std::string(v);
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  std::string_view line(data, size * n);
  auto* ans = static_cast<LocalAnswer*>(user);
  if (auto v = headerValue(line, "x-tov-loader:")) ans->loaderHeader = *v;
  if (auto v = headerValue(line, "x-tov-proof:")) ans->proof = *v;
  return size * n;
}

// One request to the loopback API with the token header (none when token
// is empty), a challenge header when one is given, and an overall time
// limit. Never through a proxy: the address is this machine's.
Result<LocalAnswer> request(const std::string& method, const std::string& url, const std::string& token,
                            const std::string* jsonBody, long limitMs, const std::string& challenge = "") {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (h == nullptr) return Fail(Error::New("curl: cannot make a handle"));
  LocalAnswer ans;
  curl_slist* headers = nullptr;
  const std::string tokenHeader = "X-Tov-Token: " + token;
  if (!token.empty()) headers = curl_slist_append(headers, tokenHeader.c_str());
  const std::string challengeHeader = "X-Tov-Challenge: " + challenge;
  if (!challenge.empty()) headers = curl_slist_append(headers, challengeHeader.c_str());
  if (jsonBody != nullptr) headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limitMs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ans);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ans);
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const std::string& data = jsonBody != nullptr ? *jsonBody : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(data.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, data.c_str());
  }
  CURLcode rc = curl_easy_perform(h);
  Error err;
  if (rc != CURLE_OK) {
    err = Errorf("{} {}: {}", method, url, curl_easy_strerror(rc));
  } else {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ans.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (err) return Fail(err);
  return ans;
}

// Whether the listener on port is the loader holding token: it must answer
// a fresh random challenge with the proof only the loader can make. Asked
// without the token, so a program squatting on the port learns nothing.
bool provesLoader(const std::string& base, int port, const std::string& token) {
  const std::string challenge = fsutil::RandomHex(16);
  auto ans = request("GET", base + "/api/ping", "", nullptr, 3000, challenge);
  return ans && !ans->proof.empty() && TokenEqual(ans->proof, LoaderProof(token, challenge, port));
}

}  // namespace

Result<LocalAnswer> localCall(const std::string& method, const std::string& url, const std::string& token) {
  return request(method, url, token, nullptr, 3000);
}

Running FindRunning(const std::string& dataDir, const std::string& token, const Options& opts) {
  const int ports[] = {ReadInstancePort(dataDir), opts.preferredPort};
  for (int port : ports) {
    if (port <= 0) continue;
    const std::string base = fmt::format("http://127.0.0.1:{}", port);
    if (!provesLoader(base, port, token)) continue;
    auto ans = localCall("GET", base + "/api/ping", token);
    if (!ans) continue;
    int pid = 0;
    bool quitting = false;
    if (auto j = ParseJSON(ans->body); j && j->is_object()) {
      (void)ReadInt(*j, "pid", pid);
      (void)ReadBool(*j, "quitting", quitting);
    }
    // The proof already turned away other programs and a loader with
    // another token; the loader's header and status are checked as well.
    if (ans->status == 200 && !ans->loaderHeader.empty()) return Running{base, pid, quitting};
  }
  return {};
}

// The caller lets the running loader take the foreground first where the
// system asks for that (platform::AllowForeground).
void ForwardURL(const std::string& baseURL, const std::string& token, const std::string& link) {
  // A link far past the longest one the loader reads is still handed over,
  // cut, so the running loader answers it as too long like any other: whole,
  // it would not fit a request body and would vanish without a word. The
  // cut is well past that limit and, even with every byte escaped, fits.
  constexpr size_t kForwardedLink = 8192;
  const std::string_view trimmed = TrimSpace(link);
  const std::string sent = trimmed.size() > kForwardedLink ? Excerpt(trimmed, kForwardedLink) : std::string(trimmed);
  Json j = Json::object();
  j["url"] = sent;
  const std::string body = DumpJSON(j);
  auto ans = request("POST", baseURL + "/api/url", token, &body, 5000);
  if (!ans) Logf("forwarding {}: {}", links::Quote(Excerpt(sent, links::kMaxLink + 16)), ans.error());
}

void ShowRunning(const std::string& baseURL, const std::string& token) {
  (void)request("POST", baseURL + "/api/show", token, nullptr, 3000);
}

}  // namespace tov::server
