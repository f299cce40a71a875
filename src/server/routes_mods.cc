// Routes of the mod library: the game folder, the mod list, applying,
// uploads, foreign pak files and per-mod game settings.
#include "app/app.h"
#include "server/internal.h"

namespace tov::server {

namespace {

using app::App;

// Wraps one value as a success answer: okWith("count", 3) gives {"count":3,"ok":true}. A key that
// sorts after "ok" has to be added by the caller afterwards, as GET /api/mods/shared does with
// "paths".
Json okWith(const char* key, Json v) {
  Json j = Json::object();
  // Ad-hoc answers carry their keys in alphabetical order; "ok" is last
  // for every key used here.
  j[key] = std::move(v);
  j["ok"] = true;
  return j;
}

}  // namespace

// Three kinds of handler are registered here: jsonOp where the operation's Error is the whole
// answer, direct where a JSON body needs its own decoding or answer, and plain handlers for
// queries, uploads and requests whose body is not read. The lambdas keep a reference to a, which
// must outlive the Mux.
void addModRoutes(Mux& m, App& a) {
  m.Handle("POST /api/gamedir", jsonOp([&a](Call&, const body& b) { return a.SetGameDir(b.Path); }));
  m.Handle("POST /api/mods/enable", jsonOp([&a](Call&, const body& b) { return a.SetEnabled(b.ID, b.Enabled); }));
  m.Handle("POST /api/mods/remove", jsonOp([&a](Call&, const body& b) { return a.Remove(b.ID); }));
  m.Handle("POST /api/mods/switch", jsonOp([&a](Call&, const body& b) { return a.SetModsOn(b.Enabled); }));
  m.Handle("POST /api/mods/order", jsonOp([&a](Call&, const body& b) { return a.SetOrder(b.IDs); }));
  m.Handle("POST /api/mods/bulk", direct(kJSONLimit, [&a](Call& c, const Json& j) {
             std::vector<std::string> ids;
             std::string action;
             // Each later step runs only while err is empty, so the first error is the one
             // answered and the readers below see nothing but objects. A body of [1] fails here
             // and BulkMods is not called.
             Error err = j.is_object() ? Error() : Error::New("json: cannot unmarshal the bulk request");
             if (!err) err = ReadStrings(j, "ids", ids);
             if (!err) err = ReadString(j, "action", action);
             if (err) {
               httpErr(c.res, err);
               return;
             }
             auto count = a.BulkMods(ids, action);
             if (!count) {
               httpErr(c.res, count.error());
               return;
             }
             writeJSON(c.res, Json{{"count", *count}, {"ok", true}});
           }));
  m.Handle("POST /api/mods/upload", [&a](Call& c) {
    // The first callback supplies a temporary file, the second hands a file and its name to the
    // library. Both path and name are strings, so swapping them would still compile; AddLocal also
    // takes the context last, not first.
    UploadTarget target{[&a] { return a.TempFile("upload-*"); },
                        [&a](const Ctx& ctx, const std::string& path, const std::string& name) {
                          return a.AddLocal(path, name, ctx);
                        }};
    handleUpload(c, target);
  });
  m.Handle("POST /api/apply", jsonOp([&a](Call&, const body&) { return a.Apply(); }));
  m.Handle("POST /api/import", jsonOp([&a](Call&, const body&) { return a.ImportUnknown(); }));
  m.Handle("POST /api/fix-gameinfo", jsonOp([&a](Call&, const body&) { return a.EnsureGameinfo(); }));
  m.Handle("POST /api/play", jsonOp([&a](Call&, const body& b) { return a.Play(b.Force); }));
  m.Handle("POST /api/foreign/delete", [&a](Call& c) {
    auto count = a.DeleteForeign();
    if (!count) {
      httpErr(c.res, count.error());
      return;
    }
    writeJSON(c.res, okWith("count", *count));
  });
  // The file to delete is named by the body's ID field; there is no separate path field in use
  // here.
  m.Handle("POST /api/foreign/delete-file", jsonOp([&a](Call&, const body& b) { return a.DeleteForeignFile(b.ID); }));
  m.Handle("POST /api/foreign/keep", direct(kJSONLimit, [&a](Call& c, const Json& j) {
             // Decoded by hand because the answer must carry the kept mod's name, which a plain
             // Error cannot.
             body b;
             if (Error err = decodeBody(j, b)) {
               httpErr(c.res, err);
               return;
             }
             auto mod = a.KeepForeign(b.ID);
             if (!mod) {
               httpErr(c.res, mod.error());
               return;
             }
             writeJSON(c.res, okWith("name", mod->Name));
           }));
  m.Handle("POST /api/dmm/remove-leftover", jsonOp([&a](Call&, const body&) { return a.RemoveDMMLeftover(); }));

  m.Handle("GET /api/mods/config", [&a](Call& c) {
    // A missing id reaches ConfigEntries as an empty string, so that call decides how to answer
    // it.
    auto entries = a.ConfigEntries(c.req.get_param_value("id"));
    if (!entries) {
      httpErr(c.res, entries.error());
      return;
    }
    Json list = Json::array();
    for (const auto& e : *entries) list.push_back(e.ToJSON());
    writeJSON(c.res, okWith("entries", std::move(list)));
  });
  // The first files two mods both carry, asked for when the page shows them.
  m.Handle("GET /api/mods/shared", [&a](Call& c) {
    auto shared = a.SharedFiles(c.req.get_param_value("id"), c.req.get_param_value("other"));
    if (!shared) {
      httpErr(c.res, shared.error());
      return;
    }
    Json j = okWith("files", shared->files);
    j["paths"] = shared->paths;  // after "ok", in alphabetical order
    writeJSON(c.res, j);
  });
  // Passes its own limit, 1 << 20 = 1048576, in place of kJSONLimit.
  m.Handle("POST /api/mods/config", direct(1 << 20, [&a](Call& c, const Json& j) {
             std::string id;
             // Keeps null apart from an empty string and from a key that was not sent:
             // {"a":"1","b":null} gives a = "1" and b = nullopt, while a key c is simply not in
             // the map.
             std::map<std::string, std::optional<std::string>> values;
             Error err = j.is_object() ? ReadString(j, "id", id) : Error::New("json: cannot unmarshal the settings request");
             if (!err) {
               // A missing or null "set" is no error: values stays empty and SetConfigValues is
               // still called with it.
               if (auto it = j.find("set"); it != j.end() && !it->is_null()) {
                 if (!it->is_object()) {
                   err = Error::New("json: cannot unmarshal set: not an object");
                 } else {
                   for (const auto& [k, v] : it->items()) {
                     if (v.is_null()) {
                       values[k] = std::nullopt;
                     } else if (v.is_string()) {
                       values[k] = v.get<std::string>();
                     } else {
                       // Numbers, booleans and nested values are refused rather than converted:
                       // {"a":5} answers "json: cannot unmarshal number into set value". Entries
                       // gathered before it are dropped with the request.
                       err = Errorf("json: cannot unmarshal {} into set value", v.type_name());
                       break;
                     }
                   }
                 }
               }
             }
             // Runs only once the whole body has decoded, so one bad value keeps the good ones
             // from being applied.
             if (!err) err = a.SetConfigValues(id, values);
             reply(c.res, err);
           }));
}

}  // namespace tov::server
