/*
 * Keeps item records as JSON, grouped by model, and answers API requests from them. GET requests
 * under the API prefix go to one routing method, which splits the path and picks a search, a list,
 * the categories or a single record. A file's bytes go to the server while its description goes
 * into the item's record, so the item has to be added first. One mutex guards the records between
 * request handling and test calls. The fake site keeps no lists of its own for alerts and
 * rebuilds: it filters them out of its server's request log.
 */
#include "fakes/fake_gamebanana.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "base/strings.h"

namespace tov::tools {

namespace {

using Json = nlohmann::ordered_json;

std::string lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative char values, which
  // bytes outside ASCII can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

Reply json(const Json& j) { return Reply{200, j.dump(), "application/json", {}}; }

// Errors go out with status 200 too, so a client has to look for "_sErrorCode" in the body.
Reply gbErrorReply(const std::string& msg) {
  return json(Json{{"_sErrorCode", "NOT_FOUND"}, {"_sErrorMessage", msg}});
}

int64_t numParam(const Request& r, const std::string& k, int64_t def) {
  try {
    return std::stoll(r.Param(k));
  } catch (...) {
    return def;
  }
}

Json readJSON(const std::filesystem::path& p) {
  std::ifstream in(p);
  return Json::parse(in);
}

// Made-up categories: two roots, the first with two children.
Json categories(int64_t parent) {
  auto cat = [](int64_t id, const char* name, int64_t items, int64_t subs) {
    return Json{{"_idRow", id}, {"_sName", name}, {"_nItemCount", items}, {"_nCategoryCount", subs}};
  };
  // The children add up to their root below: 7 and 3 items make the 10 of "Skins", and there are 2
  // of them.
  if (parent == 1) return Json::array({cat(11, "Heroes", 7, 0), cat(12, "Weapons", 3, 0)});
  if (parent != 0) return Json::array();
  return Json::array({cat(1, "Skins", 10, 2), cat(2, "HUD", 4, 0)});
}

}  // namespace

FakeGameBanana::FakeGameBanana() {
  server_.HandlePrefix("GET", "/apiv11/", [this](const Request& r) { return route(r); });
}

// A record with a known id takes the old one's place in the list, so the order stays and files
// attached to the old record go with it. Records without "_idRow" count as id 0 and replace each
// other.
void FakeGameBanana::AddItem(const std::string& model, Json record) {
  std::lock_guard lock(mu_);
  auto& list = items_[model];
  const int64_t id = record.value("_idRow", int64_t{0});
  for (auto& it : list) {
    if (it.value("_idRow", int64_t{0}) == id) {
      it = std::move(record);
      return;
    }
  }
  list.push_back(std::move(record));
}

void FakeGameBanana::LoadFixtures(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(dir)) paths.push_back(e.path());
  // Directory order is unspecified; sorting gives the lists the same order on each run.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    const std::string name = p.filename().string();
    if (name.rfind("gb_v8_item_", 0) == 0) AddItem("Mod", readJSON(p));
  }
  // Pages come after the single items, so where both hold the same id, the page's record is the
  // one that stays, in the item's position.
  for (const auto& p : paths) {
    if (p.filename().string().rfind("gb_v8_page_", 0) != 0) continue;
    Json page = readJSON(p);
    for (auto& rec : page) AddItem("Mod", rec);
  }
}

void FakeGameBanana::AddFile(const std::string& model, int64_t itemId, int64_t fileId,
                             const std::string& name, const std::string& content,
                             int64_t dateAdded, bool archived, const std::string& avResult,
                             const std::string& md5Override) {
  // The address depends on the file id alone, so ids must differ across items and models.
  const std::string url = server_.Base() + "/dl/" + std::to_string(fileId);
  server_.SetFile("/dl/" + std::to_string(fileId), content);
  Json f = {{"_idRow", fileId},
            {"_sFile", name},
            {"_nFilesize", static_cast<int64_t>(content.size())},
            {"_tsDateAdded", dateAdded},
            {"_sDownloadUrl", url},
            {"_sMd5Checksum", md5Override == "-" ? "" : (md5Override.empty() ? HexLower(crypto::DigestOf(crypto::Digest::kMd5, content)) : md5Override)},
            {"_bIsArchived", archived},
            {"_nDownloadCount", 0}};
  if (!avResult.empty()) f["_sAvResult"] = avResult;
  // The bytes are already served at this point; if no record has itemId, the file can be
  // downloaded but no item lists it.
  std::lock_guard lock(mu_);
  for (auto& it : items_[model]) {
    if (it.value("_idRow", int64_t{0}) == itemId) {
      if (!it.contains("_aFiles") || !it["_aFiles"].is_array()) it["_aFiles"] = Json::array();
      it["_aFiles"].push_back(f);
      return;
    }
  }
}

size_t FakeGameBanana::Count(const std::string& prefix) const {
  size_t n = 0;
  for (const auto& s : server_.Requests()) {
    if (s.path.rfind(prefix, 0) == 0) n++;
  }
  return n;
}

// Order matters here: "Index" and "Categories" are tested before the second part is read as an id,
// as they would otherwise end in "Bad request". The prefix handler only passes paths that start
// with "/apiv11/", which keeps the substr below in range.
Reply FakeGameBanana::route(const Request& r) {
  // /apiv11/<Model>/<rest>
  std::string rest = r.path.substr(std::string("/apiv11/").size());
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= lets a trailing slash yield an empty last part: "Mod/" gives "Mod" and "", and the
  // empty id is then refused.
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    parts.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::lock_guard lock(mu_);
  auto listOf = [&](const std::string& model, const std::string& search) {
    std::vector<Json> out;
    // Indexing adds an empty list for an unknown model, so even this lookup can change the map and
    // needs the lock.
    for (const auto& it : items_[model]) {
      if (!search.empty() && lower(it.value("_sName", "")).find(lower(search)) == std::string::npos) continue;
      out.push_back(it);
    }
    return out;
  };
  auto page = [&](const std::vector<Json>& all, int64_t pageNo, int64_t perPage) {
    Json recs = Json::array();
    // Pages count from 1. With 20 records and 15 a page, page 2 starts at index 15, returns five
    // records and is complete, as 15 + 15 reaches 20. Page 0 would start at -15, and the i >= 0
    // test below skips those indexes.
    const int64_t from = (pageNo - 1) * perPage;
    for (int64_t i = from; i < from + perPage && i < static_cast<int64_t>(all.size()); i++) {
      if (i >= 0) recs.push_back(all[static_cast<size_t>(i)]);
    }
    const bool complete = from + perPage >= static_cast<int64_t>(all.size());
    return Json{{"_aMetadata",
                 {{"_nRecordCount", static_cast<int64_t>(all.size())},
                  {"_bIsComplete", complete},
                  {"_nPerpage", perPage}}},
                {"_aRecords", recs}};
  };
  if (parts.size() == 3 && parts[0] == "Util" && parts[1] == "Search" && parts[2] == "Results") {
    return json(page(listOf(r.Param("_sModelName"), r.Param("_sSearchString")),
                     numParam(r, "_nPage", 1), 15));
  }
  if (parts.size() == 2 && parts[1] == "Index") {
    return json(page(listOf(parts[0], ""), numParam(r, "_nPage", 1), numParam(r, "_nPerpage", 15)));
  }
  if (parts.size() == 2 && parts[1] == "Categories") {
    return json(categories(numParam(r, "_idCategoryRow", 0)));
  }
  // Parts after the id are ignored, so "Mod/5" and "Mod/5/ProfilePage" return the same full
  // record.
  if (parts.size() >= 2) {
    int64_t id = 0;
    try {
      id = std::stoll(parts[1]);
    } catch (...) {
      return gbErrorReply("Bad request");
    }
    for (const auto& it : items_[parts[0]]) {
      if (it.value("_idRow", int64_t{0}) == id) return json(it);
    }
    return gbErrorReply("Record not found");
  }
  return gbErrorReply("Unknown route");
}

FakeSite::FakeSite() {
  server_.Handle("POST", "/api/alert", [](const Request&) {
    return Reply{200, R"({"ok":true})", "application/json", {}};
  });
  server_.HandlePrefix("POST", "/api/wisket/sets/", [this](const Request& r) { return themes_.Rebuild(r); });
}

void FakeSite::SetCatalog(const std::string& json) {
  server_.SetFile("/loader/catalog.json", json, "application/json");
}

void FakeSite::SetFile(const std::string& path, const std::string& content) {
  server_.SetFile(path, content);
}

std::vector<std::string> FakeSite::Alerts() const {
  std::vector<std::string> out;
  for (const auto& s : server_.RequestsFor("/api/alert")) {
    // The log is looked up by path alone, so other methods on the same path have to be left out
    // here.
    if (s.method == "POST") out.push_back(s.body);
  }
  return out;
}

std::vector<std::string> FakeSite::Rebuilds() const {
  std::vector<std::string> out;
  for (const auto& s : server_.Requests()) {
    if (s.method == "POST" && s.path.rfind("/api/wisket/sets/", 0) == 0) out.push_back(s.body);
  }
  return out;
}

}  // namespace tov::tools
