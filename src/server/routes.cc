// The routing tree of the loader: the page, font and icon, and the API
// routes the page and a second start call. Routes only decode, call one
// operation of the application object and encode its answer.
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/app.h"
#include "base/strings.h"
#include "server/batched_read.h"
#include "server/internal.h"
#include "server/server.h"

namespace tov::server {

namespace {

using app::App;

// The normalised form of an http or https link with a host; empty for
// anything else (file:, javascript:, relative, unparsable).
std::string webLink(const std::string& raw) {
  // The authority must be written out ("https:/x" is a path, not a host,
  // however lenient the parser below is about it).
  const std::string lower = AsciiLower(raw.substr(0, 8));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return "";
  CURLU* u = curl_url();
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, raw.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0' &&
        (std::string_view(scheme) == "http" || std::string_view(scheme) == "https") &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      out = full;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

int processID(const App& a) { return a.ProcessID(); }

// How a waiting look (below) follows the loader: the status period of the
// page, the longest wait, and how soon a quit or a page that went away ends
// the wait.
constexpr auto kLookStep = std::chrono::seconds(3);
constexpr auto kLookHold = std::chrono::seconds(20);
constexpr auto kLookSlice = std::chrono::milliseconds(250);

void addCoreRoutes(Mux& m, App& a) {
  m.Handle("GET /api/ping", [&a](Call& c) {
    Json j = Json::object();
    j["app"] = "TovLoader";
    j["pid"] = processID(a);
    // A second start must not hand over to a loader on its way out. Said
    // only then, so the answer of a loader at work stays as it was.
    if (a.Done().IsClosed()) j["quitting"] = true;
    j["version"] = a.Version();
    writeJSON(c.res, j);
  });
  // Pages poll the status view often and it reads the game folder: polls
  // that arrive together share one build of it.
  auto status = std::make_shared<BatchedRead<std::shared_ptr<const std::string>>>(
      [&a] { return std::make_shared<const std::string>(DumpJSON(a.Status()) + "\n"); });
  m.Handle("GET /api/status", [status](Call& c) {
    c.res.status = 200;
    c.res.set_content(*status->Get(), "application/json");
  });
  m.Handle("GET /api/progress", [&a](Call& c) { writeJSON(c.res, a.Progress().ToJSON()); });
  auto events = [&a] {
    Json list = Json::array();
    for (const auto& e : a.TakeEvents()) list.push_back(e.ToJSON());
    return list;
  };
  m.Handle("GET /api/events", [events](Call& c) { writeJSON(c.res, events()); });
  // An idle page's one look: the events and the status in one request, so
  // the page and the web view wake once per look instead of twice. The
  // events are taken first and the status built after, so the status
  // already shows whatever the events announce. With "wait" naming the tag
  // of the status the page shows, the answer waits while nothing changes:
  // events and status are looked at again every kLookStep, as often as an
  // idle page used to ask, and the answer goes as soon as there are events
  // or the status differs, or after kLookHold. The web view then wakes
  // every kLookHold, and a change still shows within one step.
  m.Handle("GET /api/look", [&a, status, events](Call& c) {
    const std::string known = c.req.get_param_value("wait");
    const auto start = std::chrono::steady_clock::now();
    Json taken = events();
    auto built = status->Get();
    std::string tag = std::to_string(std::hash<std::string>{}(*built));
    while (!known.empty() && known == tag && taken.empty() && std::chrono::steady_clock::now() - start < kLookHold) {
      // A quitting loader answers at once rather than keep the page's
      // request (and its own shutdown) waiting.
      const auto stepEnd = std::chrono::steady_clock::now() + kLookStep;
      bool over = false;
      while (!over && std::chrono::steady_clock::now() < stepEnd) {
        over = c.ctx()->WaitFor(kLookSlice) || a.Done().IsClosed();
      }
      if (over) break;
      taken = events();
      built = status->Get();
      tag = std::to_string(std::hash<std::string>{}(*built));
    }
    std::string text = R"({"events":)" + DumpJSON(taken) + R"(,"status":)";
    // The status text ends in a newline, which stays outside the object.
    text.append(*built, 0, built->size() - 1);
    text += R"(,"tag":")" + tag + "\"}\n";
    c.res.status = 200;
    c.res.set_content(text, "application/json");
  });

  m.Handle("POST /api/settings", direct(kJSONLimit, [&a](Call& c, const Json& j) {
             // Missing keys read as false: the page always sends them all.
             mods::Settings s{false, false, false, false, false, false, false, false, {}};
             if (Error err = mods::SettingsFromJSON(j, s)) {
               httpErr(c.res, err);
               return;
             }
             reply(c.res, a.SetSettings(s));
           }));
  m.Handle("POST /api/settings/dontask",
           jsonOp([&a](Call&, const body& b) { return a.SetDontAsk(b.ID, b.Enabled); }));
  m.Handle("POST /api/settings/reset-dontask", jsonOp([&a](Call&, const body&) { return a.ResetDontAsk(); }));

  m.Handle("POST /api/cancel", [&a](Call& c) {
    Json j = Json::object();
    j["ok"] = true;
    j["stopped"] = a.Cancel();
    writeJSON(c.res, j);
  });
  m.Handle("POST /api/show", jsonOp([&a](Call&, const body&) {
             a.ShowWindow();
             return Error();
           }));
  m.Handle("POST /api/quit", jsonOp([&a](Call&, const body&) {
             // The answer reaches the page before the window closes.
             a.QuitAfter(std::chrono::milliseconds(300));
             return Error();
           }));
  m.Handle("POST /api/alert/recheck", jsonOp([&a](Call&, const body&) {
             a.AlertRecheck();
             return Error();
           }));
  m.Handle("POST /api/open-external", jsonOp([&a](Call&, const body& b) {
             std::string link = webLink(b.URL);
             if (link.empty()) return Error::New("only web links can be opened");
             return a.OpenExternal(link);
           }));
  m.Handle("POST /api/open-folder",
           jsonOp([&a](Call&, const body& b) { return a.OpenFolder(b.ID); }));
}

}  // namespace

// The whole routing tree for the application.
Handler routes(App& a) {
  auto api = std::make_shared<Mux>();
  addCoreRoutes(*api, a);
  addModRoutes(*api, a);
  addRemoteRoutes(*api, a);
  addLinkRoutes(*api, a);
  addWatchRoutes(*api, a);
  addUpdateRoutes(*api, a);
  addRepoRoutes(*api, a);
  addSelfUpdateRoutes(*api, a);
  addAlertRoutes(*api, a);
  return siteRoutes(Site{a.Token(), api, imageHandler(a),
                         [&a](const std::string& code) { return a.RedeemPageCode(code); }});
}

Error Start(App& a, const Options& opts) {
  return startServing(routes(a), a.DataDir(), processID(a), [&a](const std::string& u) { a.SetBaseURL(u); },
                      opts.preferredPort);
}

}  // namespace tov::server
