// The rebuild request and the reading of the builder's answer.
#include <vector>

#include "base/json.h"
#include "fetch/url.h"
#include "links/links.h"
#include "themes/themes.h"

namespace tov::themes {

// The extern declarations in themes.h give these two constants external linkage; without that
// include, const would keep them local to this source file.
const Error errSetLater = Error::New("theme set later");
const Error errSetBroken = Error::New("theme set broken");

namespace {

constexpr int64_t kMaxAnswer = 1 << 20;

struct Answer {
  std::string key, error, core;
  std::vector<std::string> problems;
};

// The answer's fields; one that cannot be decoded leaves them all empty.
Answer decode(const std::string& body) {
  Answer a;
  auto j = ParseJSON(body);
  if (!j || !j->is_object()) return a;
  // A missing field and one of another type both give "", so the caller has a single case to test.
  auto text = [&](const char* k) {
    auto it = j->find(k);
    return it != j->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  a.key = text("key");
  a.error = text("error");
  a.core = text("core");
  if (auto it = j->find("problems"); it != j->end() && it->is_array()) {
    for (const auto& p : *it) {
      if (!p.is_object()) continue;
      auto field = [&](const char* k) {
        auto f = p.find(k);
        return f != p.end() && f->is_string() ? f->get<std::string>() : std::string();
      };
      const std::string file = field("file");
      const std::string message = field("message");
      if (file.empty()) {
        a.problems.push_back(message);
        continue;
      }
      // The line as it came: a number, text or anything else JSON holds.
      std::string line;
      // dump() would put quotes around a string, so text is taken directly: 12 and "12" both lead
      // to "a.css:12: message".
      if (auto l = p.find("line"); l != p.end()) line = l->is_string() ? l->get<std::string>() : l->dump();
      a.problems.push_back(file + ":" + line + ": " + message);
    }
  }
  return a;
}

// Both helpers leave the key empty and wrap one of the two causes, which is how a caller tells a
// failure worth retrying from a final one.
Rebuild later(std::string why) { return Rebuild{"", Error::Wrap(std::move(why), errSetLater), ""}; }
Rebuild broken(std::string why, std::string note) {
  return Rebuild{"", Error::Wrap(std::move(why), errSetBroken), std::move(note)};
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += "; ";
    out += s;
  }
  return out;
}

}  // namespace

std::string SiteHost(const std::string& siteBase) {
  auto u = fetch::ParseURL(siteBase);
  return u ? u->Host : siteBase;
}

std::string SetFileURL(const std::string& siteBase, const std::string& builtKey) {
  // Both parts are joined as they are: siteBase must not end in a slash, and builtKey is not
  // escaped, so it should be a key that passed validSetKey, as those from RequestRebuild have.
  return siteBase + "/api/wisket/sets/" + builtKey + ".vpk";
}

bool HasVPKSignature(std::string_view head) {
  // The size test comes first, so a head shorter than four bytes, even an empty one, gives false.
  return head.size() >= 4 && head.substr(0, 4) == std::string_view("\x34\x12\xAA\x55", 4);
}

Rebuild RequestRebuild(const Ctx& ctx, const fetch::FetchConfig& cfg, const std::string& siteBase,
                       const std::string& key, const std::string& game, const std::string& core) {
  Json body = Json::object();
  body["core"] = core;
  body["game"] = game;
  auto res = fetch::Post(ctx, cfg, siteBase + "/api/wisket/sets/" + key + "/rebuild", "application/json",
                         DumpJSON(body), kMaxAnswer);
  if (!res) return later("couldn't reach the site: " + res.error().text());
  // Decoded before the status is looked at, because error answers carry fields too. A body that is
  // not a JSON object leaves the fields empty, and the status still decides the outcome.
  const Answer a = decode(res->Body);
  switch (res->Status) {
    case 200:
      // The key comes from the network and ends up in an address, so a 200 without a valid key is
      // treated as a temporary failure.
      if (links::validSetKey(a.key)) return Rebuild{a.key, Error(), ""};
      return later("the site answered an unreadable key");
    case 202:
      return later("the site is still building your themes for game " + game);
    case 400:
    case 413:
    case 422: {
      // The single problems come first and the general error last, as in "a.css:12: bad value;
      // build failed".
      std::vector<std::string> items = a.problems;
      if (!a.error.empty()) items.push_back(a.error);
      return broken("your themes don't build for game " + game + ": " + joined(items), "");
    }
    case 404:
      return later("the site can't build themes for game " + game + " yet");
    case 409:
      return later("the site builds themes for Wisket " + a.core + ", this is Wisket " + core);
    case 410:
      // The only outcome with a note: asking again cannot bring the set back, so the user is sent
      // to the site for a new link.
      return broken("the site no longer has this theme set",
                    "Your theme set is gone from the site: open a new link on " + SiteHost(siteBase) +
                        "/themes");
    default:
      // Statuses not listed count as temporary: a 503 with the error "busy" reads "the site
      // answered HTTP 503: busy".
      return later(fmt::format("the site answered HTTP {}", res->Status) +
                   (a.error.empty() ? "" : ": " + a.error));
  }
}

}  // namespace tov::themes
