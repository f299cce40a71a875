// The outer layers every request passes (host check, token guard, origin
// rule) and the three unguarded handlers: the page, its font and the icon.
#include "base/strings.h"
#include "icon/icon.h"
#include "server/internal.h"

namespace tov::server {

const char* const kCSP =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https://images.gamebanana.com; font-src 'self'; "
    "media-src https://files.gamebanana.com; connect-src 'self'";

namespace {

// The host part of a Host header, as a host:port split sees it: brackets
// are taken off "[::1]:80"; a value without a port stays whole.
std::string hostPart(const std::string& h) {
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    if (close == std::string::npos) return h;
    if (close + 1 < h.size() && h[close + 1] == ':') return h.substr(1, close - 1);
    return h;
  }
  auto colon = h.find(':');
  if (colon == std::string::npos || h.find(':', colon + 1) != std::string::npos) return h;
  return h.substr(0, colon);
}

// The value of one cookie from the Cookie headers ("" when absent).
std::string cookie(const httplib::Request& req, std::string_view name) {
  const size_t n = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < n; i++) {
    const std::string all = req.get_header_value("Cookie", i);
    std::string_view rest = all;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? "" : rest.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view v = part.substr(eq + 1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return "";
}

void handleIndex(const Site& site, Call& c) {
  const std::string t = c.req.has_param("t") ? c.req.get_param_value("t") : "";
  const std::string code = c.req.has_param("c") ? c.req.get_param_value("c") : "";
  if (!t.empty() || !code.empty()) {
    const bool good = t.empty() ? site.redeemCode && site.redeemCode(code) : TokenEqual(t, site.token);
    if (good) {
      c.res.set_header("Set-Cookie", "tovloader_token=" + site.token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    // A wrong token still lands on the page, only without the cookie.
    SetHeader(c.res, "Location", "/");
    c.res.status = 302;
    return;
  }
  const std::string* page = EmbeddedFile("web/index.html");
  if (page == nullptr) {
    PlainError(c.res, 404, "404 page not found");
    return;
  }
  SetHeader(c.res, "Content-Security-Policy", kCSP);
  c.res.status = 200;
  c.res.set_content(*page, "text/html; charset=utf-8");
}

void handleFont(Call& c) {
  const std::string& name = c.params["name"];
  const std::string* font = EmbeddedFile("web/fonts/" + name);
  if (font == nullptr || !name.ends_with(".woff2")) {
    PlainError(c.res, 404, "404 page not found");
    return;
  }
  SetHeader(c.res, "Cache-Control", "public, max-age=31536000, immutable");
  c.res.status = 200;
  c.res.set_content(*font, "font/woff2");
}

void handleIcon(Call& c) {
  c.res.status = 200;
  c.res.set_content(icon::Favicon(), "image/x-icon");
}

}  // namespace

Handler hostCheck(Handler next) {
  return [next = std::move(next)](Call& c) {
    const std::string host = hostPart(c.req.get_header_value("Host"));
    if (host != "127.0.0.1" && !EqualFold(host, "localhost")) {
      PlainError(c.res, 403, "forbidden host");
      return;
    }
    c.res.set_header("X-Tov-Loader", "1");
    c.res.set_header("X-Content-Type-Options", "nosniff");
    c.res.set_header("X-Frame-Options", "DENY");
    c.res.set_header("Cache-Control", "no-store");
    next(c);
  };
}

Handler guard(std::string token, Handler next) {
  return [token = std::move(token), next = std::move(next)](Call& c) {
    std::string got = c.req.get_header_value("X-Tov-Token");
    if (got.empty()) got = cookie(c.req, "tovloader_token");
    // A loader without a token (never the case once started) opens nothing.
    if (token.empty() || !TokenEqual(got, token)) {
      PlainError(c.res, 401, "unauthorized: open the loader from TovLoader.exe");
      return;
    }
    // A page of another origin may still make the browser send the cookie
    // with a form post; only the loader's own page has this origin.
    const std::string origin = c.req.get_header_value("Origin");
    if (c.req.method != "GET" && !origin.empty() && origin != "http://" + c.req.get_header_value("Host")) {
      PlainError(c.res, 403, "cross-origin request refused");
      return;
    }
    // A page on another port of 127.0.0.1 is the same site, so the browser
    // sends it the cookie even for a picture (<img src="/api/alert/qr.png">
    // makes a phone key). Browsers say where a request came from; other
    // clients (a second start) send no such header and pass.
    const std::string site = c.req.get_header_value("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin" && site != "none") {
      PlainError(c.res, 403, "cross-origin request refused");
      return;
    }
    next(c);
  };
}

namespace {

// Answers a second start's challenge ("X-Tov-Challenge") with the proof
// that this is the loader ("X-Tov-Proof"), on any answer past the host check.
Handler proveLoader(std::string token, Handler next) {
  return [token = std::move(token), next = std::move(next)](Call& c) {
    constexpr size_t kMaxChallenge = 128;
    const std::string challenge = c.req.get_header_value("X-Tov-Challenge");
    if (!challenge.empty() && challenge.size() <= kMaxChallenge) {
      SetHeader(c.res, "X-Tov-Proof", LoaderProof(token, challenge, c.req.local_port));
    }
    next(c);
  };
}

}  // namespace

Handler siteRoutes(Site site) {
  auto mux = std::make_shared<Mux>();
  const std::string token = site.token;
  mux->Handle("GET /{$}", [site](Call& c) { handleIndex(site, c); });
  mux->Handle("GET /fonts/{name}", handleFont);
  mux->Handle("GET /favicon.ico", handleIcon);
  auto api = site.api;
  mux->Handle("/api/", guard(token, [api](Call& c) {
                if (api) {
                  api->Serve(c);
                } else {
                  PlainError(c.res, 404, "404 page not found");
                }
              }));
  if (site.img) mux->Handle("GET /img", guard(token, site.img));
  return hostCheck(proveLoader(token, [mux](Call& c) { mux->Serve(c); }));
}

}  // namespace tov::server
