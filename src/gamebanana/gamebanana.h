// GameBanana's public web API (v11) for Deadlock: lists, searches,
// categories, profile pages and the compact item record used to install and
// to check for updates. GameBanana's records become the loader's own JSON
// records; descriptions go from HTML to text; list answers are cached.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "fetch/fetch.h"

namespace tov::gamebanana {

constexpr int64_t GameID = 20948;  // Deadlock
constexpr int browsePerPage = 24;
constexpr Duration listTTL = std::chrono::minutes(5);
constexpr Duration catTTL = std::chrono::hours(1);

// "Sound" for "Sound"/"sounds" in any case; "Mod" for everything else.
std::string NormModel(std::string_view model);
// The installed-mod id of an item: "gb-" + id, or "gb-sound-" + id.
std::string ModID(std::string_view model, int64_t id);
// Normalised model + ":" + id.
std::string Key(std::string_view model, int64_t id);
// The item's page on the site (site: its address, "https://gamebanana.com").
std::string gbPage(std::string_view site, std::string_view model, int64_t id);

// One downloadable file (written to the page with GameBanana's own keys).
struct File {
  int64_t ID = 0;
  std::string Name;
  int64_t Size = 0;
  int64_t DateAdded = 0;
  std::string URL;
  std::string MD5;
  bool IsArchived = false;
  std::string AvResult;
  std::string Description;
  std::string Version;
  int64_t DownloadCount = 0;
  Json ToJSON() const;
};

struct gbImage {
  std::string BaseURL, File, File220, File530, File800;
  // base + "/" + the first non-empty preferred field, else "_sFile".
  std::string Address(const std::vector<std::string>& prefs) const;
};

struct gbPreview {
  std::vector<gbImage> Images;
  std::string AudioURL;
};

struct gbNamed {
  int64_t ID = 0;
  std::string Name;
};

// The compact item record.
struct Mod {
  int64_t ID = 0;
  std::string Model;
  std::string Name;
  std::string Version;
  int64_t DateModified = 0;
  int64_t DateUpdated = 0;
  std::string ProfileURL;
  std::vector<File> Files;
  gbPreview PreviewMedia;
  gbNamed Category;
  gbNamed RootCategory;
  gbNamed Game;
  std::string Submitter;

  std::string CategoryName() const;
  std::string Thumb() const;
  std::vector<File> ActiveFiles() const;
  // The file with that id among all files, archived ones included.
  std::optional<File> FileByID(int64_t id) const;
  std::optional<File> Newest() const;
};

struct BrowseQuery {
  std::string Model;
  std::string Sort;
  int64_t Category = 0;
  std::string Search;
  int64_t Page = 0;
};

struct BrowseItem {
  int64_t ID = 0;
  std::string Model, Name, Author, Thumb, Category;
  int64_t Likes = 0, Views = 0, Added = 0, Updated = 0;
  std::string Version;
  bool NSFW = false;
  std::string Page;
  bool Installed = false;
  Json ToJSON() const;
};

struct BrowseResult {
  std::vector<BrowseItem> Items;
  int64_t Page = 0, Total = 0, PerPage = 0;
  bool More = false;
  Json ToJSON() const;
};

struct ModDetails {
  int64_t ID = 0;
  std::string Model, Name, Author, Version, Category, Summary, Text;
  std::vector<std::string> Images, ImagesFull;
  std::string Audio;
  std::vector<File> Files;
  int64_t Downloads = 0, Likes = 0, Views = 0, Added = 0, Updated = 0;
  bool NSFW = false;
  std::vector<std::string> Ratings;
  std::string Page;
  bool Installed = false;
  int64_t InstalledFileID = 0;
  Json ToJSON() const;
};

struct Category {
  int64_t ID = 0;
  std::string Name;
  int64_t Count = 0;
  std::vector<Category> Children;
  Json ToJSON() const;
};

// The API at one address, asked with one request setup: a value its owner
// builds from the loader's settings.
struct Client {
  // The API base (ends in "/apiv11") and the site's address.
  std::string api;
  std::string site;
  fetch::FetchConfig cfg;

  Result<BrowseResult> Browse(const Ctx& ctx, const BrowseQuery& q) const;
  Result<std::vector<Category>> Categories(const Ctx& ctx, std::string_view model) const;
  Result<ModDetails> Details(const Ctx& ctx, std::string_view model, int64_t id) const;
  // Never cached.
  Result<Mod> FetchMod(const Ctx& ctx, std::string_view model, int64_t id) const;
};

struct ItemRef {
  std::string model;
  int64_t id = 0;
};
// A plain number (a mod) or a link to a mod or a sound on the site at that
// address.
Result<ItemRef> ParseURL(std::string_view text, std::string_view site);

// The newer file to install, unless the installed one is pinned.
std::optional<File> UpdateAvailable(int64_t installedFileID, bool pinned, const Mod& m);

// Files not archived (all of them when every one is), newest first.
std::vector<File> activeFiles(std::vector<File> files);
// A description's HTML as plain text.
std::string htmlToText(std::string_view html);
// Decodes every HTML character reference (named and numeric).
std::string unescapeHTML(std::string_view s);

// Normalisers, exposed for tests.
// site is the address item pages are made on when a record has none.
Result<BrowseResult> normalizeList(std::string_view body, std::string_view model, int64_t page,
                                   std::string_view site);
Result<ModDetails> normalizeDetails(std::string_view body, std::string_view model, int64_t id,
                                    std::string_view site);
Result<Mod> parseMod(std::string_view body, std::string_view model, int64_t id,
                     std::string_view site);

// The answer cache: full request address -> answer bytes until expiry. It
// holds at most kLimit answers and kByteLimit bytes of them (an answer may be
// 16 MiB): a store that would pass either first drops the expired answers,
// then, when still too full, all of them.
class respCache {
 public:
  static constexpr size_t kLimit = 300;
  static constexpr size_t kByteLimit = 64 << 20;
  std::optional<std::string> Get(const std::string& url);
  void Put(const std::string& url, std::string body, Duration ttl);
  size_t Size();
  // Bytes of the answers held.
  size_t Bytes();
  void Clear();
  std::function<Time()> now = [] { return Time::Now(); };

 private:
  struct Entry {
    std::string body;
    Time expires;
  };
  bool fullFor(size_t incoming) const { return m_.size() >= kLimit || bytes_ + incoming > kByteLimit; }
  void eraseIf(auto pred);

  std::mutex mu_;
  std::map<std::string, Entry> m_;
  size_t bytes_ = 0;
};
respCache& gbCache();

}  // namespace tov::gamebanana
