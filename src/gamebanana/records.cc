// Reading GameBanana's records into the loader's own, and writing those for
// the page.
#include <algorithm>

#include "fetch/web_address.h"
#include "gamebanana/gamebanana.h"
#include "gamebanana/records.h"

namespace tov::gamebanana {

// --- Decoding ---------------------------------------------------------------

namespace {

// The message names the JSON type that was found as well as the wanted one, so a change in
// GameBanana's answers can be told from the error alone.
Error typeErr(const char* key, const char* want, const JsonDoc& v) {
  return Errorf("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, want);
}

}  // namespace

// A wrong type yields "" and reading carries on, so the returned text alone doesn't show a
// failure. The caller has to look at err() once the record is read.
std::string Decoder::str(const JsonDoc& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (!it->is_string()) {
    fail(typeErr(key, "string", *it));
    return "";
  }
  return it->get<std::string>();
}

// v starts at 0, so a key that ReadInt leaves untouched reads as 0. Its error goes through fail
// like those of the other readers, so an earlier error is kept.
int64_t Decoder::num(const JsonDoc& j, const char* key) {
  int64_t v = 0;
  if (Error err = ReadInt(j, key, v)) fail(std::move(err));
  return v;
}

// Reads through str, so a value of the wrong type is still recorded as an error, while a text that
// is no web address just becomes "".
std::string Decoder::address(const JsonDoc& j, const char* key) {
  return fetch::WebAddressOrEmpty(str(j, key));
}

bool Decoder::flag(const JsonDoc& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return false;
  if (!it->is_boolean()) {
    fail(typeErr(key, "bool", *it));
    return false;
  }
  return it->get<bool>();
}

// GameBanana writes an empty object as an empty array.
const JsonDoc* Decoder::object(const JsonDoc& j, const char* key) {
  auto it = j.find(key);
  // Any array counts as a missing object here, whatever it holds, and records no error. Other
  // wrong types do.
  if (it == j.end() || it->is_null() || it->is_array()) return nullptr;
  if (!it->is_object()) {
    fail(typeErr(key, "object", *it));
    return nullptr;
  }
  // The pointer refers into j, so it is valid only while that document lives unchanged.
  return &*it;
}

const JsonDoc* Decoder::array(const JsonDoc& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  if (!it->is_array()) {
    fail(typeErr(key, "array", *it));
    return nullptr;
  }
  return &*it;
}

// A missing object gives id 0 and an empty name, which callers can't tell from an object that
// lacks both keys.
gbNamed Decoder::named(const JsonDoc& j, const char* key) {
  gbNamed n;
  if (const JsonDoc* o = object(j, key)) {
    n.ID = num(*o, "_idRow");
    n.Name = str(*o, "_sName");
  }
  return n;
}

gbPreview Decoder::preview(const JsonDoc& j, const char* key) {
  gbPreview p;
  const JsonDoc* o = object(j, key);
  if (!o) return p;
  if (const JsonDoc* imgs = array(*o, "_aImages")) {
    for (const auto& ij : *imgs) {
      if (!ij.is_object()) {
        // A bad element is left out and the rest are still read, but the recorded error stays for
        // the caller to see.
        fail(typeErr("_aImages", "object", ij));
        continue;
      }
      gbImage im;
      im.BaseURL = str(ij, "_sBaseUrl");
      im.File = str(ij, "_sFile");
      im.File220 = str(ij, "_sFile220");
      im.File530 = str(ij, "_sFile530");
      im.File800 = str(ij, "_sFile800");
      p.Images.push_back(im);
    }
  }
  // The audio address is complete and can be checked here. Image parts are checked in
  // gbImage::Address, after base and file name are joined.
  if (const JsonDoc* meta = object(*o, "_aMetadata")) p.AudioURL = address(*meta, "_sAudioUrl");
  return p;
}

// Keeps the order of the answer and includes archived files. Choosing and sorting are left to
// activeFiles.
std::vector<File> Decoder::files(const JsonDoc& j, const char* key) {
  std::vector<File> out;
  const JsonDoc* a = array(j, key);
  if (!a) return out;
  for (const auto& fj : *a) {
    if (!fj.is_object()) {
      fail(typeErr(key, "object", fj));
      continue;
    }
    File f;
    f.ID = num(fj, "_idRow");
    f.Name = str(fj, "_sFile");
    f.Size = num(fj, "_nFilesize");
    f.DateAdded = num(fj, "_tsDateAdded");
    f.URL = str(fj, "_sDownloadUrl");
    f.MD5 = str(fj, "_sMd5Checksum");
    f.IsArchived = flag(fj, "_bIsArchived");
    f.AvResult = str(fj, "_sAvResult");
    f.Description = str(fj, "_sDescription");
    f.Version = str(fj, "_sVersion");
    f.DownloadCount = num(fj, "_nDownloadCount");
    out.push_back(f);
  }
  return out;
}

// Reads every field even after a failure. Since fail keeps the first error, the order of the lines
// below decides which one is reported when several fields are wrong.
gbRecord Decoder::record(const JsonDoc& j) {
  gbRecord r;
  r.ID = num(j, "_idRow");
  r.ModelName = str(j, "_sModelName");
  r.Name = str(j, "_sName");
  r.ProfileURL = address(j, "_sProfileUrl");
  r.DateAdded = num(j, "_tsDateAdded");
  r.DateModified = num(j, "_tsDateModified");
  r.DateUpdated = num(j, "_tsDateUpdated");
  r.HasFiles = flag(j, "_bHasFiles");
  r.Preview = preview(j, "_aPreviewMedia");
  r.Submitter = named(j, "_aSubmitter");
  r.Game = named(j, "_aGame");
  r.RootCategory = named(j, "_aRootCategory");
  r.SubCategory = named(j, "_aSubCategory");
  r.Version = str(j, "_sVersion");
  r.InitialVisibility = str(j, "_sInitialVisibility");
  r.HasContentRatings = flag(j, "_bHasContentRatings");
  r.Likes = num(j, "_nLikeCount");
  r.Views = num(j, "_nViewCount");
  r.Posts = num(j, "_nPostCount");
  r.IsObsolete = flag(j, "_bIsObsolete");
  return r;
}

// --- Record methods ------------------------------------------------------------

std::string gbImage::Address(const std::vector<std::string>& prefs) const {
  if (BaseURL.empty()) return "";
  const std::string* file = &File;
  for (const auto& p : prefs) {
    // A name other than the three sizes, "_sFile" included, selects File. With File530 empty and
    // File220 "b.jpg", the preferences 530 then 220 give base + "/b.jpg".
    const std::string* v = p == "_sFile220"   ? &File220
                           : p == "_sFile530" ? &File530
                           : p == "_sFile800" ? &File800
                                              : &File;
    if (!v->empty()) {
      file = v;
      break;
    }
  }
  // Only the joined text is checked, so a base that is no web address ends as "" and Thumb moves
  // on to the next image.
  return fetch::WebAddressOrEmpty(BaseURL + "/" + *file);
}

std::string Mod::CategoryName() const {
  return RootCategory.Name.empty() ? Category.Name : RootCategory.Name;
}

// Takes the first image that yields an address, not the best size over all images: a first image
// with only File220 wins over a second one that has File530.
std::string Mod::Thumb() const {
  for (const auto& im : PreviewMedia.Images) {
    std::string a = im.Address({"_sFile530", "_sFile220", "_sFile"});
    if (!a.empty()) return a;
  }
  return "";
}

std::vector<File> Mod::ActiveFiles() const { return activeFiles(Files); }

std::optional<File> Mod::FileByID(int64_t id) const {
  for (const auto& f : Files) {
    if (f.ID == id) return f;
  }
  return std::nullopt;
}

// Empty only when the item has no files at all, because activeFiles falls back to the archived
// ones.
std::optional<File> Mod::Newest() const {
  auto active = ActiveFiles();
  if (active.empty()) return std::nullopt;
  return active.front();
}

// Works on its own copy of the list, so the caller's order stays as it was. For dates 10, 30 and
// 20 with 30 archived, the result is 20, 10.
std::vector<File> activeFiles(std::vector<File> files) {
  std::vector<File> kept;
  for (const auto& f : files) {
    if (!f.IsArchived) kept.push_back(f);
  }
  // The move comes after the loop has finished reading files, and only when nothing was kept.
  if (kept.empty()) kept = std::move(files);
  // A stable sort keeps files of equal date in the order GameBanana lists them, so Newest gives
  // the same answer for the same record each time.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const File& a, const File& b) { return a.DateAdded > b.DateAdded; });
  return kept;
}

// Ids are compared only for equality, because activeFiles has already ordered by date. With file 9
// installed and file 7 the newest, file 7 is returned.
std::optional<File> UpdateAvailable(int64_t installedFileID, bool pinned, const Mod& m) {
  if (pinned) return std::nullopt;
  auto newest = m.Newest();
  if (!newest || newest->ID == installedFileID) return std::nullopt;
  return newest;
}

// --- JSON for the page ------------------------------------------------------------

Json File::ToJSON() const {
  // These are the keys Decoder::files reads, so a renamed key has to change in both places.
  Json j = Json::object();
  j["_idRow"] = ID;
  j["_sFile"] = Name;
  j["_nFilesize"] = Size;
  j["_tsDateAdded"] = DateAdded;
  j["_sDownloadUrl"] = URL;
  j["_sMd5Checksum"] = MD5;
  j["_bIsArchived"] = IsArchived;
  j["_sAvResult"] = AvResult;
  PutOmitEmpty(j, "_sDescription", Description);
  PutOmitEmpty(j, "_sVersion", Version);
  j["_nDownloadCount"] = DownloadCount;
  return j;
}

namespace {
// Starting from an array makes an item without files give [] and not null.
Json filesJSON(const std::vector<File>& files) {
  Json a = Json::array();
  for (const auto& f : files) a.push_back(f.ToJSON());
  return a;
}
}  // namespace

Json BrowseItem::ToJSON() const {
  Json j = Json::object();
  j["id"] = ID;
  j["model"] = Model;
  j["name"] = Name;
  j["author"] = Author;
  j["thumb"] = Thumb;
  j["category"] = Category;
  j["likes"] = Likes;
  j["views"] = Views;
  j["added"] = Added;
  j["updated"] = Updated;
  PutOmitEmpty(j, "version", Version);
  j["nsfw"] = NSFW;
  j["page"] = Page;
  j["installed"] = Installed;
  return j;
}

Json BrowseResult::ToJSON() const {
  Json j = Json::object();
  Json items = Json::array();
  for (const auto& it : Items) items.push_back(it.ToJSON());
  j["items"] = items;
  j["page"] = Page;
  j["total"] = Total;
  j["perPage"] = PerPage;
  j["more"] = More;
  return j;
}

Json ModDetails::ToJSON() const {
  Json j = Json::object();
  j["id"] = ID;
  j["model"] = Model;
  j["name"] = Name;
  j["author"] = Author;
  PutOmitEmpty(j, "version", Version);
  j["category"] = Category;
  PutOmitEmpty(j, "summary", Summary);
  j["text"] = Text;
  j["images"] = Images.empty() ? Json::array() : Json(Images);
  j["imagesFull"] = ImagesFull.empty() ? Json::array() : Json(ImagesFull);
  PutOmitEmpty(j, "audio", Audio);
  // The file objects keep GameBanana's keys, while the object around them uses the page's own
  // short names.
  j["files"] = filesJSON(Files);
  j["downloads"] = Downloads;
  j["likes"] = Likes;
  j["views"] = Views;
  j["added"] = Added;
  j["updated"] = Updated;
  j["nsfw"] = NSFW;
  PutOmitEmpty(j, "ratings", Ratings);
  j["page"] = Page;
  j["installed"] = Installed;
  PutOmitEmpty(j, "installedFileId", InstalledFileID);
  return j;
}

Json Category::ToJSON() const {
  Json j = Json::object();
  j["id"] = ID;
  j["name"] = Name;
  j["count"] = Count;
  // A category without children has no "children" key at all, so a reader of this JSON must allow
  // for its absence. Nested levels are written by recursion.
  if (!Children.empty()) {
    Json c = Json::array();
    for (const auto& ch : Children) c.push_back(ch.ToJSON());
    j["children"] = c;
  }
  return j;
}

}  // namespace tov::gamebanana
