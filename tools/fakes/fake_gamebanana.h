// A fake of GameBanana's API (v11) on a loopback port: it serves the recorded
// real item records of the fixtures and records made up by tests, as lists,
// searches, categories, profile pages and compact records, and serves the
// items' files under /dl/<file id> (with the fault modes of FakeServer).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.h"
#include "fakes/fake_themes.h"

namespace tov::tools {

class FakeGameBanana {
 public:
  FakeGameBanana();
  FakeServer& server() { return server_; }
  // The API base to point the loader at: Base() + "/apiv11".
  std::string API() const { return server_.Base() + "/apiv11"; }

  // Adds (or replaces) an item record; "_idRow" gives its id.
  void AddItem(const std::string& model, nlohmann::ordered_json record);
  // Loads the recorded items and the recorded list page of the fixtures.
  void LoadFixtures(const std::string& dir);
  // Adds a downloadable file to an item: served at /dl/<fileId> with its
  // real size and MD5 (empty md5Override keeps the real one; "-" sends none).
  void AddFile(const std::string& model, int64_t itemId, int64_t fileId, const std::string& name,
               const std::string& content, int64_t dateAdded, bool archived = false,
               const std::string& avResult = "", const std::string& md5Override = "");
  // Number of requests whose path starts with prefix.
  size_t Count(const std::string& prefix) const;

 private:
  Reply route(const Request& r);
  FakeServer server_;
  mutable std::mutex mu_;
  // model -> records in insertion order
  std::map<std::string, std::vector<nlohmann::ordered_json>> items_;
};

// The fake project site: the built-in catalog, builds files, downloads, the
// alert relay and the theme-set endpoints (which record what they receive).
class FakeSite {
 public:
  FakeSite();
  FakeServer& server() { return server_; }
  std::string Base() const { return server_.Base(); }
  std::string CatalogURL() const { return server_.Base() + "/loader/catalog.json"; }
  void SetCatalog(const std::string& json);
  // Serves content at path (a download or a builds file).
  void SetFile(const std::string& path, const std::string& content);
  // Bodies posted to "/api/alert" and to the theme-set rebuild endpoint.
  std::vector<std::string> Alerts() const;
  std::vector<std::string> Rebuilds() const;
  // The theme-set builder behind the rebuild endpoint.
  FakeThemeBuilder& Themes() { return themes_; }

 private:
  FakeServer server_;
  FakeThemeBuilder themes_{server_};
};

}  // namespace tov::tools
