// Uploads through the real server: streamed to our own temporary files,
// hostile file names stay text, the size limit holds.
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "fsutil/fsutil.h"
#include "server/internal.h"
#include "server/raw_http.h"
#include "server/server.h"
#include "support/files.h"

namespace tov::server {
namespace {

namespace fs = std::filesystem;

// Builds one part of a multipart body: delimiter line, headers, blank line, content, line end. XB
// has to match the boundary in post's default content type, and the caller ends the whole body
// with "--XB--".
std::string part(const std::string& disposition, const std::string& content) {
  return "--XB\r\nContent-Disposition: form-data; " + disposition + "\r\nContent-Type: application/octet-stream\r\n\r\n" +
         content + "\r\n";
}

// Runs a real server for each test, with an UploadTarget whose callbacks belong to the fixture.
// What reaches the second callback is recorded in added, so a test can compare it with the HTTP
// answer and with the files left on disk.
class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path();
    dataDir = root + "/data";
    tmpDir = dataDir + "/tmp";
    fs::create_directories(tmpDir);
    token = LoadToken(dataDir);
    // The first callback names a newly created private file, the second receives a filled file's
    // path with the client's name for it. Both capture this, so the server must not outlive the
    // fixture.
    UploadTarget target{
        [this]() -> Result<std::string> {
          const std::string p = tmpDir + "/upload-" + fsutil::RandomHex(6);
          auto made = fsutil::CreatePrivateFile(p);
          if (!made) return Fail(made.error());
          // Creation has two ways to fail: an error, or a false value for a name already in use.
          // Both end the upload, so an existing file is not written over.
          if (!*made) return Fail(Error::New("name taken: " + p));
          return p;
        },
        [this](const Ctx&, const std::string& path, const std::string& name) -> Error {
          std::lock_guard lock(mu);
          EXPECT_EQ(fs::path(path).parent_path(), tmpDir);
          // The content is read now because the temporary file is gone once the request is over.
          // Recording comes before the "broken" check, so a refused file is in added too.
          added.push_back({name, *fsutil::ReadFile(path)});
          if (name.starts_with("broken")) return Error::New("not an archive");
          return {};
        }};
    auto api = std::make_shared<Mux>();
    api->Handle("POST /api/mods/upload", [target](Call& c) { handleUpload(c, target); });
    ASSERT_FALSE(startServing(siteRoutes(Site{token, api, nullptr}), dataDir, 4321, nullptr, 0));
    // The record exists only once serving has started; the fatal assert above leaves SetUp before
    // a failed start gets here.
    port = ReadInstancePort(dataDir);
  }
  void TearDown() override {
    // Stopping comes first, since the handler still uses this fixture and the folders below root.
    Stop();
    fs::remove_all(root);
  }
  testing::RawAnswer post(const std::string& body, const std::string& type = "multipart/form-data; boundary=XB") {
    return testing::Request(port, "POST", "/api/mods/upload", {{"X-Tov-Token", token}, {"Content-Type", type}}, body);
  }
  // Every file below root, except the token and the instance record.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().filename() != "token" && e.path().filename() != "instance.json") {
        out.push_back(e.path().string());
      }
    }
    return out;
  }

  tov::testing::TempDir tmp;
  std::string root, dataDir, tmpDir, token;
  int port = 0;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> added;
};

TEST_F(Upload, AddsEachFilePartAndDeletesItsTemporaryFile) {
  // Three parts but two files: the note has no filename, so it counts neither in the answer nor in
  // added.
  auto a = post(part(R"(name="note")", "just a field") + part(R"(name="f"; filename="Mod.ZIP")", "zip bytes") +
                part(R"(name="f"; filename="gameinfo.gi")", std::string("gi\0bytes", 8)) + "--XB--\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"added\":2,\"ok\":true}\n");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0], (std::pair<std::string, std::string>{"Mod.ZIP", "zip bytes"}));
  // The explicit length 8 keeps the zero byte; built from the bare literal, the string would end
  // after "gi".
  EXPECT_EQ(added[1].second, std::string("gi\0bytes", 8));
  EXPECT_TRUE(files().empty()) << "temporary files are deleted";

  a = post(part(R"(name="note")", "no files") + "--XB--\r\n");
  EXPECT_EQ(a.body, "{\"added\":0,\"ok\":true}\n");
}

TEST_F(Upload, RefusalsKeepWhatCameBefore) {
  // The bad name comes first, so a.zip behind it must not be added either.
  auto a = post(part(R"(name="f"; filename="notes.txt")", "x") + part(R"(name="f"; filename="a.zip")", "x") + "--XB--\r\n");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ((*ParseJSON(a.body))["error"], "notes.txt: only .zip, .rar, .7z, .vpk and gameinfo.gi files can be added");
  EXPECT_TRUE(added.empty());

  a = post(part(R"(name="f"; filename="good.vpk")", "1") + part(R"(name="f"; filename="broken.7z")", "2") +
           part(R"(name="f"; filename="never.zip")", "3") + "--XB--\r\n");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ((*ParseJSON(a.body))["error"], "broken.7z: not an archive");
  // Two, not one: good.vpk and broken.7z both reach the callback, which records a file before
  // refusing it.
  EXPECT_EQ(added.size(), 2u) << "the good file stays added, the one after is not read";
  EXPECT_TRUE(files().empty());

  a = post("{}", "application/json");
  EXPECT_EQ(a.status, 400);
  // Only the header claims 3000000000 bytes and the body is empty, so the refusal has to come from
  // the declared length.
  a = testing::Request(port, "POST", "/api/mods/upload",
                       {{"X-Tov-Token", token}, {"Content-Type", "multipart/form-data; boundary=XB"},
                        {"Content-Length", "3000000000"}},
                       "", true);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ((*ParseJSON(a.body))["error"], "http: request body too large");
}

TEST_F(Upload, HostileFileNamesNeverBecomePaths) {
  // The length 14 counts the zero byte after "a", so the text behind it is sent as well.
  const std::string names[] = {"../../x.zip", "/tmp/evil-upload.zip", "..\\..\\x.zip", std::string("a\0/../../b.zip", 14),
                               "sub/dir/../../../c.zip", "%2e%2e%2fd.zip"};
  std::string body;
  for (const auto& n : names) body += part("name=\"f\"; filename=\"" + n + "\"", "data");
  auto a = post(body + "--XB--\r\n");
  EXPECT_EQ(a.status, 200) << a.body;
  // Fatal, because the loop below runs to added.size() and uses the same index for names.
  ASSERT_EQ(added.size(), std::size(names));
  for (size_t i = 0; i < added.size(); i++) {
    EXPECT_EQ(added[i].first, names[i]) << "the name is passed on as sent";
    EXPECT_EQ(added[i].second, "data");
  }
  EXPECT_TRUE(files().empty()) << "nothing written anywhere below the test folder";
  // This path lies outside root, where files() does not look. The next check follows from the
  // folder depth: from data/tmp, "../../x.zip" would land at root/x.zip.
  EXPECT_FALSE(fs::exists("/tmp/evil-upload.zip"));
  EXPECT_FALSE(fs::exists(root + "/x.zip"));
  EXPECT_FALSE(fs::exists(dataDir + "/x.zip"));
}

}  // namespace
}  // namespace tov::server
