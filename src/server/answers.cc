// The answer conventions every API handler shares, and the decoding of the
// JSON request record.
#include <sstream>

#include "server/internal.h"

namespace tov::server {

void writeJSON(httplib::Response& res, const Json& v) {
  res.status = 200;
  res.set_content(DumpJSON(v) + "\n", "application/json");
}

// Puts the error's text and the flags read from it into one JSON object; the status is 409 for
// unknown paks, else 400.
void httpErr(httplib::Response& res, const Error& err) {
  Json j = Json::object();
  j["error"] = err.text();
  j["gameRunning"] = isGameRunning(err);
  j["ok"] = false;
  j["stopped"] = isStopped(err);
  res.set_content(DumpJSON(j) + "\n", "application/json");
  // Foreign pak files block the operation until the user decides.
  res.status = isUnknownPaks(err) ? 409 : 400;
}

void reply(httplib::Response& res, const Error& err) {
  if (err) {
    httpErr(res, err);
    return;
  }
  Json j = Json::object();
  j["ok"] = true;
  writeJSON(res, j);
}

Error decodeBody(const Json& j, body& out) {
  // Null comes from an empty body or a literal null; out then keeps the values it had.
  if (j.is_null()) return {};
  if (!j.is_object()) return Errorf("json: cannot unmarshal {} into the request", j.type_name());
  // Every field is read before any error is looked at, so out may be partly filled on failure; the
  // first error in this order is returned.
  Error errs[] = {
      ReadString(j, "id", out.ID),       ReadStrings(j, "ids", out.IDs), ReadBool(j, "enabled", out.Enabled),
      ReadString(j, "path", out.Path),   ReadString(j, "url", out.URL),  ReadInt(j, "fileId", out.FileID),
      ReadString(j, "model", out.Model), ReadInt(j, "gbId", out.GBID),   ReadString(j, "key", out.Key),
      ReadString(j, "repo", out.Repo),   ReadBool(j, "force", out.Force),
  };
  for (auto& e : errs) {
    if (e) return e;
  }
  return {};
}

Result<Json> readJSON(Call& c, size_t limit, bool allowEmpty) {
  auto text = c.ReadBody(limit);
  if (!text) return Fail(text.error());
  // A body of nothing but whitespace counts as empty: null when allowEmpty is set, else the error
  // "EOF".
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
    if (allowEmpty) return Json(nullptr);
    return Fail(Error::New("EOF"));
  }
  // One value is decoded; whatever follows it is not looked at.
  std::istringstream in(*text);
  Json j;
  try {
    in >> j;
  } catch (const Json::exception& e) {
    std::string msg = e.what();
    // Drops the library's bracketed prefix: "[json.exception.parse_error.101] parse error" becomes
    // "parse error". Without "] " the message stays whole.
    if (auto p = msg.find("] "); p != std::string::npos) msg = msg.substr(p + 2);
    return Fail(Error::New(msg));
  }
  return j;
}

Result<body> readBody(Call& c, bool allowEmpty) {
  auto j = readJSON(c, kJSONLimit, allowEmpty);
  if (!j) return Fail(j.error());
  body b;
  if (Error err = decodeBody(*j, b)) return Fail(err);
  return b;
}

// Decodes the body before fn runs, so a bad one is answered without calling fn; an empty one
// reaches fn as a default body.
Handler jsonOp(Op fn) {
  return [fn = std::move(fn)](Call& c) {
    auto b = readBody(c, true);
    if (!b) {
      httpErr(c.res, b.error());
      return;
    }
    reply(c.res, fn(c, *b));
  };
}

}  // namespace tov::server
