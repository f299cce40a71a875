// The real binary quit in the middle of adding a large dropped file, and
// started again at once, as from the menu: the new start waits for the old
// loader to end and then becomes the loader. Never two loaders on the data
// folder at once, a loader running at the end, and the library whole: every
// mod folder recorded, every record with its folder, no leftover of the
// upload, no placed pak taken for a stranger's.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "base/json.h"
#include "steam/steam.h"
#include "support/archives.h"
#include "support/files.h"
#include "support/loader_api.h"
#include "support/process.h"

namespace tov {
namespace {

namespace fs = std::filesystem;
using testing::FakeVPK;
using testing::IsolatedEnv;
using testing::LoaderBinary;
using testing::Process;
using testing::ReadFixture;
using testing::ReadTestFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteTestFile;

// Unpacked, the dropped mod is this large: its unpacking takes seconds.
constexpr int64_t kBigMod = 400ll << 20;

class Library {
 public:
  Library() {
    env_ = IsolatedEnv(dir_);
    WriteTestFile(steam::Paths(game).gameinfo, ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
  }

  int RecordedPID() { return testing::RecordedPID(data); }
  std::unique_ptr<httplib::Client> Client() { return testing::LoaderClient(data, 60); }
  JsonDoc Get(const std::string& route) {
    auto r = Client()->Get("/api/" + route);
    if (!r) return JsonDoc::object();
    auto doc = ParseJSON(r->body);
    return doc ? *doc : JsonDoc::object();
  }
  httplib::Result Upload(const std::string& name, const std::string& bytes) {
    httplib::MultipartFormDataItems items{{"files", bytes, name, "application/octet-stream"}};
    return Client()->Post("/api/mods/upload", items);
  }

  // The ids of the mods in the status view.
  std::set<std::string> Mods() {
    std::set<std::string> ids;
    for (const auto& m : Get("status").value("mods", JsonDoc::array())) ids.insert(m.value("id", ""));
    return ids;
  }
  // The entries of a folder of the data folder.
  std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data + "/" + folder, ec)) out.insert(e.path().filename().string());
    return out;
  }

  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::string data = dir_ / "local/TovLoader";
  std::string game = dir_ / "Deadlock";
};

TEST(QuitDuringUpload, StartAgainAtOnceWaitsForTheOldLoaderAndKeepsTheLibraryWhole) {
  Library lib;
  const std::string big = lib.dir_ / "big.zip";
  testing::WriteArchive(big, {{"big.vpk", FakeVPK("big"), kBigMod}});
  const std::string bigBytes = ReadTestFile(big);

  auto first = std::make_unique<Process>(LoaderBinary(), std::vector<std::string>{"--background"}, lib.env_);
  ASSERT_TRUE(WaitUntil(20, [&] { return lib.RecordedPID() == first->pid(); })) << first->Stderr();
  auto set = lib.Client()->Post("/api/gamedir", Json{{"path", lib.game}}.dump(), "application/json");
  ASSERT_TRUE(set && set->status == 200) << (set ? set->body : "no answer");
  auto small = lib.Upload("small.vpk", FakeVPK("small"));
  ASSERT_TRUE(small && small->status == 200) << (small ? small->body : "no answer");
  const std::set<std::string> before = lib.Mods();
  ASSERT_EQ(before.size(), 1u);

  // The big file goes up; the loader is told to quit while it unpacks it.
  std::thread upload([&] { (void)lib.Upload("big.zip", bigBytes); });
  const bool unpacking = WaitUntil(60, [&] { return lib.Get("progress").value("phase", "") == "unpack"; });
  first->Signal(SIGTERM);
  Process second(LoaderBinary(), {"--background"}, lib.env_);
  upload.join();
  ASSERT_TRUE(unpacking) << "the quit came while the file was unpacked";

  // The new start serves only once the old loader has ended.
  bool firstEndedBefore = false;
  ASSERT_TRUE(WaitUntil(30, [&] {
    if (lib.RecordedPID() != second.pid()) return false;
    firstEndedBefore = first->Ended();
    return true;
  })) << "a loader is running at the end\n"
      << second.Stderr() << first->Stderr();
  EXPECT_TRUE(firstEndedBefore) << "two loaders on one data folder";
  EXPECT_EQ(first->Wait(20), 0) << first->Stderr();
  EXPECT_FALSE(second.Ended()) << second.Stderr();

  // Nothing lost, orphaned or taken for a stranger's.
  const std::set<std::string> mods = lib.Mods();
  for (const std::string& id : before) EXPECT_TRUE(mods.contains(id)) << id;
  EXPECT_EQ(lib.Entries("mods"), mods) << "every mod folder recorded, every record with its folder";
  for (const std::string& name : lib.Entries("tmp")) EXPECT_FALSE(name.starts_with("upload-")) << name;
  const JsonDoc status = lib.Get("status");
  EXPECT_EQ(status.value("unknownPaks", JsonDoc::array()).size(), 0u) << status.dump();

  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(20), 0);
}

}  // namespace
}  // namespace tov
