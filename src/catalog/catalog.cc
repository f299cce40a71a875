/*
 * Turns JSON documents into checked values: a body is fetched or handed in, parsed, decoded field
 * by field and then held to the rules of its kind. Fetch and ParseRepo share Decode and
 * checkDownload but differ in strictness: the first leaves out an entry whose download fails the
 * check, the second refuses the whole document. FetchRepo puts a request that can carry a key in
 * front of ParseRepo and sorts failures into status words. FetchBuilds decodes its own format and
 * works out file addresses from the address of the builds file.
 */
#include "catalog/catalog.h"

#include <algorithm>
#include <set>

#include "base/clean_text.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/strings.h"
#include "fetch/fetch.h"
#include "fetch/sites.h"
#include "fetch/web_address.h"

namespace tov::catalog {

namespace {

constexpr auto kFetchDeadline = std::chrono::seconds(30);

Error readStringList(const JsonDoc& j, const char* key, std::vector<std::string>& out) {
  return ReadStrings(j, key, out);
}

Error decodeLoader(const JsonDoc& j, LoaderInfo& l) {
  if (!j.is_object()) return Errorf("json: cannot unmarshal {} into field loader of type object", j.type_name());
  // The list is built in full before the loop starts, so every field is read and the error
  // returned is the first in the order written here.
  for (auto err : {ReadString(j, "version", l.Version), ReadString(j, "url", l.URL),
                   ReadString(j, "sha256", l.SHA256), readStringList(j, "notes", l.Notes)}) {
    if (err) return err;
  }
  return Error();
}

Error decodeMod(const JsonDoc& j, Mod& m) {
  if (!j.is_object()) return Errorf("json: cannot unmarshal {} into field mods of type object", j.type_name());
  for (auto err : {ReadString(j, "id", m.ID), ReadString(j, "name", m.Name),
                   ReadString(j, "version", m.Version), ReadString(j, "game", m.Game),
                   ReadString(j, "url", m.URL), ReadString(j, "sha256", m.SHA256),
                   ReadInt(j, "size", m.Size), ReadString(j, "description", m.Description),
                   ReadString(j, "page", m.Page), readStringList(j, "conflicts", m.Conflicts),
                   ReadString(j, "image", m.Image), readStringList(j, "tags", m.Tags),
                   readStringList(j, "notes", m.Notes), ReadString(j, "builds", m.Builds)}) {
    if (err) return err;
  }
  // The page shows these as a link and a picture.
  m.Page = fetch::WebAddressOrEmpty(m.Page);
  m.Image = fetch::WebAddressOrEmpty(m.Image);
  return Error();
}

// What every offered download must pass, in the built-in catalog as in a
// repository: a size that is not negative and an address CheckURL accepts.
Error checkDownload(const Mod& m) {
  if (m.Size < 0) return Error::New("size can't be negative");
  if (auto u = CheckURL(m.URL); !u) return Errorf("url {}", u.error());
  return Error();
}

// Reads the body of a document request, failing when it was cut at the limit.
Result<JsonDoc> parseDocument(const std::string& body) {
  // The fetches ask for kMaxDocument + 1 bytes, and that one extra byte tells an oversized
  // document from one that just fits: 4194304 bytes pass, 4194305 do not.
  if (static_cast<int64_t>(body.size()) > kMaxDocument) {
    return Fail(Error::New("the document is larger than 4 MB"));
  }
  return ParseJSON(body);
}

}  // namespace

Json LoaderInfo::ToJSON() const {
  Json j = Json::object();
  j["version"] = Version;
  j["url"] = URL;
  j["sha256"] = SHA256;
  PutOmitEmpty(j, "notes", Notes);
  return j;
}

std::vector<std::string> Mod::TagsOf() const {
  // A mod's own tags replace the defaults; the two lists are not merged.
  if (!Tags.empty()) return Tags;
  auto it = defaultTags().find(ID);
  return it == defaultTags().end() ? std::vector<std::string>{} : it->second;
}

Json Mod::ToJSON() const {
  Json j = Json::object();
  j["id"] = ID;
  j["name"] = Name;
  j["version"] = Version;
  j["game"] = Game;
  j["url"] = URL;
  j["sha256"] = SHA256;
  j["size"] = Size;
  j["description"] = Description;
  j["page"] = Page;
  // Unlike the four optional fields below, "conflicts" does not go through PutOmitEmpty: an empty
  // list is left to ListOrNull.
  j["conflicts"] = ListOrNull(Conflicts);
  PutOmitEmpty(j, "image", Image);
  PutOmitEmpty(j, "tags", Tags);
  PutOmitEmpty(j, "notes", Notes);
  PutOmitEmpty(j, "builds", Builds);
  return j;
}

// The pointer leads into Mods, so it is good only while this catalog lives and its list is not
// changed.
const Mod* Catalog::FindMod(const std::string& id) const {
  for (const auto& m : Mods) {
    if (m.ID == id) return &m;
  }
  return nullptr;
}

Json Catalog::ToJSON() const {
  Json j = Json::object();
  j["loader"] = Loader ? Loader->ToJSON() : Json(nullptr);
  Json mods = Json::array();
  for (const auto& m : Mods) mods.push_back(m.ToJSON());
  // An empty list is written as null, not []. Decode takes a null "mods" as not given, so reading
  // such a document back leaves hasMods false.
  j["mods"] = Mods.empty() ? Json(nullptr) : mods;
  j["format"] = Format;
  j["name"] = Name;
  j["description"] = Description;
  j["homepage"] = Homepage;
  j["icon"] = Icon;
  return j;
}

// Checks types only; the rules for ids, names and downloads are left to the callers. A null
// "loader" or "mods" is treated like a missing one, while one mod with a wrong field type fails
// the whole document.
Result<Decoded> Decode(const JsonDoc& j) {
  if (!j.is_object()) {
    return Fail(Errorf("json: cannot unmarshal {} into the catalog", j.type_name()));
  }
  Decoded d;
  Catalog& c = d.cat;
  if (auto it = j.find("loader"); it != j.end() && !it->is_null()) {
    LoaderInfo l;
    if (auto err = decodeLoader(*it, l)) return Fail(err);
    c.Loader = l;
  }
  if (auto it = j.find("mods"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) {
      return Fail(Errorf("json: cannot unmarshal {} into field mods of type array", it->type_name()));
    }
    // Set for an empty array as well, so a repository that offers no mods at the moment still
    // passes ParseRepo.
    d.hasMods = true;
    for (const auto& mj : *it) {
      Mod m;
      if (auto err = decodeMod(mj, m)) return Fail(err);
      c.Mods.push_back(std::move(m));
    }
  }
  // Only the presence of the key counts here; its value is judged in ParseRepo.
  d.hasFormat = j.contains("format");
  for (auto err : {ReadInt(j, "format", c.Format), ReadString(j, "name", c.Name),
                   ReadString(j, "description", c.Description),
                   ReadString(j, "homepage", c.Homepage), ReadString(j, "icon", c.Icon)}) {
    if (err) return Fail(err);
  }
  c.Homepage = fetch::WebAddressOrEmpty(c.Homepage);
  c.Icon = fetch::WebAddressOrEmpty(c.Icon);
  return d;
}

Result<Catalog> Fetch(const Ctx& ctx, const fetch::FetchConfig& cfg, const std::string& url) {
  fetch::CancelTimer deadline(ctx, kFetchDeadline);
  auto resp = fetch::Get(deadline.ctx(), cfg, url, kMaxDocument + 1);
  // DeadlineError looks at the timer as well as the error, so deadline has to outlive the request.
  if (!resp) return Fail(fetch::DeadlineError(deadline, resp.error()));
  ReleaseAfter release(resp->Body.size());
  auto j = parseDocument(resp->Body);
  if (!j) return Fail(Wrapf(j.error(), "catalog: {}"));
  auto d = Decode(*j);
  if (!d) return Fail(Wrapf(d.error(), "catalog: {}"));
  // Ids are checked before any entry is left out, so one invalid id fails the catalog even if that
  // mod's download would have been dropped anyway.
  for (const auto& m : d->cat.Mods) {
    if (!ValidID(m.ID)) return Fail(Errorf("catalog: invalid mod id {:?}", Excerpt(m.ID, 80)));
  }
  // One broken entry leaves out that mod, not the whole catalog.
  std::erase_if(d->cat.Mods, [](const Mod& m) {
    Error err = checkDownload(m);
    if (err) Logf("catalog: leaving out mod {:?}: {}", m.ID, err);
    return bool(err);
  });
  return std::move(d->cat);
}

// Reports the outcome in the result itself: each way out sets status, and cat is filled only
// together with "ok".
RepoFetch FetchRepo(const Ctx& ctx, const fetch::FetchConfig& cfg, const fetch::URL& u,
                    const std::string& key) {
  RepoFetch out;
  fetch::CancelTimer deadline(ctx, kFetchDeadline);
  fetch::Auth auth{u, key};
  auto resp = fetch::GetAuth(deadline.ctx(), cfg, u.String(), &auth, kMaxDocument + 1);
  if (!resp) {
    Error err = fetch::DeadlineError(deadline, resp.error());
    // A status code means that the server did answer. 401 and 403 are put down to the key; another
    // code, such as 404, still counts as "unreachable" but names the number. Without a code the
    // cause is the request itself.
    if (auto code = fetch::StatusCode(err)) {
      if (*code == 401 || *code == 403) {
        out.status = "key";
        out.err = Error::New("key not accepted");
      } else {
        out.status = "unreachable";
        out.err = Errorf("the server answered HTTP {}", *code);
      }
    } else {
      out.status = "unreachable";
      out.err = Wrapf(err, "can't reach it: {}");
    }
    return out;
  }
  // Tested before parsing, because a body cut at the limit would otherwise be reported as broken
  // JSON.
  if (static_cast<int64_t>(resp->Body.size()) > kMaxDocument) {
    out.status = "invalid";
    out.err = Error::New("the file is larger than 4 MB");
    return out;
  }
  auto cat = ParseRepo(resp->Body);
  if (!cat) {
    out.status = "invalid";
    out.err = cat.error();
    return out;
  }
  out.cat = std::move(*cat);
  out.status = "ok";
  return out;
}

// Applies the repository rules in a fixed order: JSON, field types, format, name, then each mod.
// The first failure ends the check, and no partial catalog is returned.
Result<Catalog> ParseRepo(std::string_view bytes) {
  ReleaseAfter release(bytes.size());
  auto j = ParseJSON(bytes);
  if (!j) return Fail(Wrapf(j.error(), "not valid JSON: {}"));
  if (!j->is_object()) {
    return Fail(Errorf("not valid JSON: json: cannot unmarshal {} into a repository document",
                       j->type_name()));
  }
  auto d = Decode(*j);
  if (!d) return Fail(Wrapf(d.error(), "wrong field types: {}"));
  Catalog& c = d->cat;
  // A missing key gets a message that shows what to add, apart from the refusal of another format
  // number below.
  if (!d->hasFormat) return Fail(Error::New("missing \"format\": 1"));
  if (c.Format != 1) {
    return Fail(Errorf("format {} isn't supported by this loader (it reads format 1)", c.Format));
  }
  // Names reach the log, the activity list and every status poll: one line
  // each, without controls or direction tricks, and of a bounded length.
  c.Name = CleanName(c.Name, "");
  if (c.Name.empty()) return Fail(Error::New("missing \"name\""));
  if (!d->hasMods) return Fail(Error::New("missing \"mods\""));
  std::set<std::string> seen;
  for (size_t i = 0; i < c.Mods.size(); i++) {
    const Mod& m = c.Mods[i];
    // An entry without an id is named by its place, counted from 1: the first is "mod 1". A long
    // id is shortened so that the error text stays bounded.
    const std::string where =
        m.ID.empty() ? fmt::format("mod {}", i + 1) : fmt::format("mod {:?}", Excerpt(m.ID, 80));
    if (!validRepoModID(m.ID)) {
      // The doubled braces are format escapes; the text shows {1,64}.
      return Fail(Errorf("{}: id must match ^[a-z0-9_-]{{1,64}}$", where));
    }
    // insert reports false in second when the id is already in the set, so the later of two equal
    // ids is the one refused.
    if (!seen.insert(m.ID).second) return Fail(Errorf("{}: id is used twice", where));
    if (TrimSpace(m.Name).empty()) return Fail(Errorf("{}: missing name", where));
    if (TrimSpace(m.Version).empty()) return Fail(Errorf("{}: missing version", where));
    if (m.URL.empty()) return Fail(Errorf("{}: missing url", where));
    if (!validSHA256(m.SHA256)) return Fail(Errorf("{}: sha256 must be 64 hex characters", where));
    // The same check as in Fetch, but here a failure refuses the whole repository.
    if (auto err = checkDownload(m)) return Fail(Errorf("{}: {}", where, err));
  }
  // A repository offers mods only: a "loader" entry must still decode, but it is dropped here and
  // does not reach the caller.
  c.Loader.reset();
  return std::move(c);
}

Result<std::map<std::string, Build>> FetchBuilds(const Ctx& ctx, const fetch::FetchConfig& cfg,
                                                 const std::string& url) {
  // Parsed before the request because the file addresses are resolved against it; an unusable
  // address fails without any network traffic.
  auto base = fetch::ParseURL(url);
  if (!base) return Fail(Wrapf(base.error(), "builds: {}"));
  fetch::CancelTimer deadline(ctx, kFetchDeadline);
  auto resp = fetch::Get(deadline.ctx(), cfg, url, kMaxDocument + 1);
  if (!resp) return Fail(Wrapf(fetch::DeadlineError(deadline, resp.error()), "builds: {}"));
  ReleaseAfter release(resp->Body.size());
  auto j = parseDocument(resp->Body);
  if (!j) return Fail(Wrapf(j.error(), "builds: {}"));
  if (!j->is_object()) {
    return Fail(Errorf("builds: json: cannot unmarshal {} into a builds file",
                       j->type_name()));
  }
  int64_t format = 0;
  if (auto err = ReadInt(*j, "format", format)) return Fail(Wrapf(err, "builds: {}"));
  // Entries are gathered first and filtered later, so a wrong type in any of them fails the call,
  // even in one that is not published.
  std::map<std::string, Build> raw;
  if (auto it = j->find("builds"); it != j->end() && !it->is_null()) {
    if (!it->is_object()) {
      return Fail(Errorf("builds: json: cannot unmarshal {} into field builds of type map", it->type_name()));
    }
    for (const auto& [game, bj] : it->items()) {
      if (!bj.is_object()) {
        return Fail(Errorf("builds: json: cannot unmarshal {} into a build entry",
                           bj.type_name()));
      }
      Build b;
      for (auto err : {ReadString(bj, "version", b.Version), ReadString(bj, "file", b.File),
                       ReadString(bj, "sha256", b.SHA256), ReadInt(bj, "size", b.Size),
                       ReadBool(bj, "published", b.Published)}) {
        if (err) return Fail(Wrapf(err, "builds: {}"));
      }
      raw[game] = b;
    }
  }
  // Comes after the entries are decoded, so a type error in one of them is reported ahead of an
  // unsupported format.
  if (format != 1) return Fail(Errorf("builds: unsupported format {}", format));
  std::map<std::string, Build> out;
  for (auto& [game, b] : raw) {
    // Entries that are not published, or lack a digest or a usable file name, are left out without
    // an error; the caller just finds no build for that game.
    if (!b.Published || b.SHA256.empty() || b.File.empty() || b.File == "." || b.File == "..") {
      continue;
    }
    // The name must be a single path segment. A slash would lead to another folder, "?" and "#"
    // would start a query or fragment, and a colon could make the start of the name read as a
    // scheme.
    if (b.File.find_first_of("/\\?#%:") != std::string::npos) continue;
    // Resolving replaces the last segment of the base path: beside /mods/builds.json, the file
    // a.zip becomes /mods/a.zip.
    auto u = fetch::ResolveURL(*base, escapePathSegment(b.File));
    if (!u) continue;
    // The file's address carries no query or fragment, whatever the builds address has.
    u->RawQuery.clear();
    u->ForceQuery = false;
    u->Fragment.clear();
    b.URL = u->String();
    out[game] = b;
  }
  return out;
}

std::string siteBase(const std::string& catalogURL) {
  auto u = fetch::ParseURL(catalogURL);
  // An address that does not parse or has no host falls back to the default site, so callers get a
  // base in either case.
  if (!u || u->Host.empty()) return fetch::kDefaultSiteBase;
  return u->Scheme + "://" + u->HostPort();
}

}  // namespace tov::catalog
