/*
 * Turns command-line options into content on the two fake servers. The whole argument list is
 * parsed into local variables first, so a bad option stops the run before either server is
 * touched. Loading then follows a fixed order, whatever order the options came in. The catalog
 * comes after the site files because its placeholders are filled from their bytes. A failure
 * during loading returns false but leaves in place what was already served.
 */
#include "fakes/cli/scenario.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tov::tools {

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace

std::string Sha256Hex(const std::string& d) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(d.data(), d.size(), out, &n, EVP_sha256(), nullptr);
  std::string s;
  // Two hex digits and the terminating null that snprintf writes.
  char buf[3];
  for (unsigned i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "%02x", out[i]);
    s += buf;
  }
  return s;
}

namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains the searched
  // text isn't expanded again and the loop ends.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// "/path=LOCAL" into its two halves.
bool splitPair(const std::string& v, std::string& path, std::string& local) {
  // Only the first '=' splits, so the local name may hold more: "/a=b=c" gives "/a" and "b=c".
  const size_t eq = v.find('=');
  if (eq == std::string::npos || eq == 0 || v[0] != '/') {
    std::cerr << "expected /path=LOCALFILE, got " << v << "\n";
    return false;
  }
  path = v.substr(0, eq);
  local = v.substr(eq + 1);
  return true;
}

}  // namespace

bool ApplyScenario(const std::vector<std::string>& args, const std::string& fixturesDir,
                   FakeSite& site, FakeGameBanana& gb, bool& catalogGiven) {
  std::map<std::string, std::string> siteFiles, gbFiles;
  std::string catalogPath, itemsPath;
  bool fixtures = true;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--no-fixtures") {
      fixtures = false;
      continue;
    }
    // Each option from here on takes a value. This test comes before the name is looked at, so an
    // unknown option in last place is reported as a missing value.
    if (i + 1 >= args.size()) {
      std::cerr << "missing value after " << a << "\n";
      return false;
    }
    const std::string& v = args[++i];
    std::string path, local;
    if (a == "--site-file" || a == "--gb-file") {
      if (!splitPair(v, path, local)) return false;
      (a == "--site-file" ? siteFiles : gbFiles)[path] = local;
    } else if (a == "--catalog") {
      catalogPath = v;
    } else if (a == "--gb-items") {
      itemsPath = v;
    } else {
      std::cerr << "unknown option " << a << "\n";
      return false;
    }
  }

  if (fixtures) gb.LoadFixtures(fixturesDir + "/gamebanana");
  // Keeps the bytes by path, so the catalog's digests and sizes are computed from the same data
  // that was handed to the site.
  std::map<std::string, std::string> served;
  for (const auto& [path, local] : siteFiles) {
    std::string data;
    if (!readFile(local, data)) return false;
    site.SetFile(path, data);
    served[path] = std::move(data);
  }
  if (!catalogPath.empty()) {
    std::string text;
    if (!readFile(catalogPath, text)) return false;
    replaceAll(text, "{{site}}", site.Base());
    for (const auto& [path, data] : served) {
      // For a 14-byte file given as /a.vpk, {{size:/a.vpk}} becomes 14. A placeholder for a path
      // that wasn't given stays in the text as it is.
      replaceAll(text, "{{sha256:" + path + "}}", Sha256Hex(data));
      replaceAll(text, "{{size:" + path + "}}", std::to_string(data.size()));
    }
    site.SetCatalog(text);
    catalogGiven = true;
  }
  for (const auto& [path, local] : gbFiles) {
    std::string data;
    if (!readFile(local, data)) return false;
    gb.server().SetFile(path, data);
  }
  if (!itemsPath.empty()) {
    std::string text;
    if (!readFile(itemsPath, text)) return false;
    replaceAll(text, "{{gb}}", gb.server().Base());
    replaceAll(text, "{{fixtures}}", fixturesDir);
    nlohmann::ordered_json items;
    try {
      items = nlohmann::ordered_json::parse(text);
    } catch (const std::exception& e) {
      std::cerr << itemsPath << ": " << e.what() << "\n";
      return false;
    }
    for (const auto& it : items) {
      const std::string model = it.value("model", "Mod");
      const int64_t id = it["record"].value("_idRow", int64_t{0});
      // The item must go in before its files, because AddFile attaches a file only to a record
      // that is already there.
      gb.AddItem(model, it["record"]);
      for (const auto& f : it.value("files", nlohmann::ordered_json::array())) {
        std::string data;
        if (!readFile(f.value("path", ""), data)) return false;
        gb.AddFile(model, id, f.value("id", int64_t{0}), f.value("name", ""), data, f.value("added", int64_t{0}));
      }
    }
  }
  return true;
}

}  // namespace tov::tools
