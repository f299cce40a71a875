// "POST /api/mods/upload": files dropped on the window arrive as multipart
// form data. Each file part streams into a temporary file of our own naming
// (the name the browser sent is only ever passed on as text), is added as a
// local mod and deleted; nothing of an upload is held in memory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/clean_text.h"
#include "mods/extract.h"
#include "server/internal.h"

namespace tov::server {

namespace {

struct Upload {
  const UploadTarget& target;
  // The files are added even when the page goes away meanwhile, but not
  // past the server's stop.
  Ctx ctx;
  int added = 0;
  Error err;  // the answer's error; set once, stops the reading
  uint64_t bytes = 0;

  // The part being received.
  bool inFile = false;
  std::string name;
  std::string tmp;
  std::FILE* f = nullptr;
  Error copyErr;

  Upload(const UploadTarget& t, Ctx c) : target(t), ctx(std::move(c)) {}
  ~Upload() { drop(); }

  void drop() {
    if (f != nullptr) std::fclose(f);
    f = nullptr;
    if (!tmp.empty()) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
    }
    tmp.clear();
    inFile = false;
  }

  // Ends the current file part: close, add, delete.
  bool finish() {
    if (!inFile) return true;
    Error e = copyErr;
    if (!e && std::fclose(f) != 0) e = fsutil_error("close", tmp);
    f = nullptr;
    if (!e) e = target.addLocal(ctx, tmp, name);
    drop();
    if (e) {
      err = Wrapf(e, "{}: {}", CleanName(name, "upload"));
      return false;
    }
    added++;
    return true;
  }

  bool onHeader(const httplib::MultipartFormData& part) {
    if (!finish()) return false;
    if (part.filename.empty()) return true;  // a plain form field
    if (!mods::IsModFileName(part.filename)) {
      err = Errorf("{}: only .zip, .rar, .7z, .vpk and gameinfo.gi files can be added",
                   CleanName(part.filename, "upload"));
      return false;
    }
    auto path = target.tempFile();
    if (!path) {
      err = Wrapf(path.error(), "{}: {}", CleanName(part.filename, "upload"));
      return false;
    }
    tmp = *path;
    name = part.filename;
    inFile = true;
    copyErr = Error();
    f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
      err = Wrapf(fsutil_error("open", tmp), "{}: {}", CleanName(name, "upload"));
      drop();
      return false;
    }
    return true;
  }

  bool onData(const char* data, size_t n) {
    bytes += n;
    if (bytes > maxUpload) {
      err = Error::New("http: request body too large");
      return false;
    }
    if (!inFile) return true;
    if (!copyErr && std::fwrite(data, 1, n, f) != n) copyErr = fsutil_error("write", tmp);
    return true;
  }

  static Error fsutil_error(const char* op, const std::string& path) {
    return Errorf("{} {}: {}", op, path, std::strerror(errno));
  }
};

}  // namespace

void handleUpload(Call& c, const UploadTarget& target) {
  c.bodyRead = true;
  const std::string len = c.req.get_header_value("Content-Length");
  if (!len.empty()) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(len.c_str(), &end, 10);
    if (n > maxUpload) {
      SetHeader(c.res, "Connection", "close");
      httpErr(c.res, Error::New("http: request body too large"));
      return;
    }
  }
  if (!c.req.is_multipart_form_data() || c.reader == nullptr) {
    c.bodyRead = false;  // let the server read it away
    httpErr(c.res, Error::New("request Content-Type isn't multipart/form-data"));
    return;
  }
  Upload up(target, c.stopCtx());
  bool ok = (*c.reader)([&](const httplib::MultipartFormData& part) { return up.onHeader(part); },
                        [&](const char* data, size_t n) { return up.onData(data, n); });
  if (ok && !up.err) up.finish();
  if (!up.err && !ok) up.err = Error::New("multipart: NextPart: bad or cut-off form data");
  if (up.err) {
    // Whatever the client still sends is not read any more.
    SetHeader(c.res, "Connection", "close");
    httpErr(c.res, up.err);
    return;
  }
  Json j = Json::object();
  j["added"] = up.added;
  j["ok"] = true;
  writeJSON(c.res, j);
}

}  // namespace tov::server
