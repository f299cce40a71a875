// The real binary quit while an apply copies a pak into a game folder on
// another disk. The copy stops at its next block and the loader ends by
// itself, well before its exit deadline would cut it off; the apply answers
// as stopped, never as done. The next start finds every pak as the state
// records it (nothing half-written, nothing taken for a stranger's) and
// finishes the change.
#include <gtest/gtest.h>
#include <httplib.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/on_exit.h"
#include "fsutil/fsutil.h"
#include "mods/paks.h"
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
using testing::ListAll;
using testing::LoaderBinary;
using testing::Process;
using testing::ReadFixture;
using testing::ReadTestFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteTestFile;

// A loader's data folder and a game folder on a second file system (a
// tmpfs), where every pak is copied: a link would only name the pipe the
// test feeds, and a clone never takes long.
class World {
 public:
  World() {
    env = IsolatedEnv(dir);
    if (fsutil::CopyCostBetween(dir.path(), "/dev/shm") == fsutil::CopyCost::kOtherFileSystem) {
      shm = "/dev/shm/tovtest-" + fsutil::RandomHex(6);
      game = *shm + "/Deadlock";
      WriteTestFile(steam::Paths(game).gameinfo, ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
    }
  }
  ~World() {
    std::error_code ec;
    if (shm) fsutil::RemoveTree(*shm, ec);
  }

  int RecordedPID() { return testing::RecordedPID(data); }
  std::unique_ptr<httplib::Client> Client() { return testing::LoaderClient(data, 30); }
  JsonDoc Get(const std::string& route) { return answer(Client()->Get("/api/" + route)); }
  JsonDoc Post(const std::string& route, const Json& body) {
    return answer(Client()->Post("/api/" + route, body.dump(), "application/json"));
  }
  static JsonDoc answer(const httplib::Result& r) {
    if (!r) return JsonDoc::object();
    auto doc = ParseJSON(r->body);
    return doc ? *doc : JsonDoc::object();
  }
  // The mod ids in list order.
  std::vector<std::string> Mods() {
    std::vector<std::string> ids;
    for (const auto& m : Get("status").value("mods", JsonDoc::array())) ids.push_back(m.value("id", ""));
    return ids;
  }
  // The one VPK a mod keeps in the store.
  std::string StoredVPK(const std::string& id) {
    for (const std::string& name : ListAll(data + "/mods/" + id)) {
      if (name.ends_with(".vpk")) return data + "/mods/" + id + "/" + name;
    }
    return "";
  }
  std::string Addons() const { return steam::Paths(game).addons; }
  std::string Pak(int n) const { return ReadTestFile(Addons() + "/" + mods::PakName(n)); }

  TempDir dir;
  std::map<std::string, std::string> env;
  std::string data = dir / "local/TovLoader";
  std::optional<std::string> shm;
  std::string game;
};

TEST(QuitDuringApply, StopsTheCopyAndTheNextStartFinishesIt) {
  World w;
  if (!w.shm) GTEST_SKIP() << "no second file system at /dev/shm";
  auto first = std::make_unique<Process>(LoaderBinary(), std::vector<std::string>{"--background"}, w.env);
  ASSERT_TRUE(WaitUntil(20, [&] { return w.RecordedPID() == first->pid(); })) << first->Stderr();
  ASSERT_EQ(w.Post("gamedir", Json{{"path", w.game}}).value("ok", false), true) << first->Stderr();
  for (const char* name : {"a", "b", "c"}) {
    httplib::MultipartFormDataItems items{
        {"files", FakeVPK(name), std::string(name) + ".vpk", "application/octet-stream"}};
    auto r = w.Client()->Post("/api/mods/upload", items);
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  }
  const std::vector<std::string> ids = w.Mods();
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_TRUE(WaitUntil(10, [&] { return w.Pak(3) == FakeVPK("c"); })) << first->Stderr();

  // c's stored file becomes a pipe: its copy into the game reads what the
  // test writes, block by block, for as long as the test writes.
  const std::string pipe = w.StoredVPK(ids[2]);
  ASSERT_FALSE(pipe.empty());
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
  OnExit restorePipe{[oldPipe] { std::signal(SIGPIPE, oldPipe); }};

  // b, c, a: b is copied over pak01, then c's copy waits for the pipe.
  JsonDoc answer = JsonDoc::object();
  std::thread reorder([&] { answer = w.Post("mods/order", Json{{"ids", {ids[1], ids[2], ids[0]}}}); });
  int writer = -1;
  ASSERT_TRUE(WaitUntil(20, [&] {
    writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  })) << first->Stderr();
  OnExit closeWriter{[&] { ::close(writer); }};
  const std::string block(16 << 10, 'x');
  ASSERT_EQ(::write(writer, block.data(), block.size()), static_cast<ssize_t>(block.size()));

  // The quit comes in the middle of the copy, which goes on getting bytes
  // until its reader lets go of the pipe.
  first->Signal(SIGTERM);
  const bool readerGone = WaitUntil(15, [&] {
    return ::write(writer, block.data(), block.size()) < 0 && errno == EPIPE;
  });
  reorder.join();
  EXPECT_TRUE(readerGone) << "the copy never stopped";
  EXPECT_EQ(first->Wait(20), 0) << first->Stderr();
  EXPECT_EQ(first->Stderr().find("stopping took too long"), std::string::npos) << first->Stderr();
  EXPECT_EQ(answer.value("stopped", false), true) << answer.dump();

  // Each name holds a whole file of the loader's, and nothing else is there.
  EXPECT_EQ(ListAll(w.Addons()),
            (std::vector<std::string>{mods::PakName(1), mods::PakName(2), mods::PakName(3)}));
  EXPECT_EQ(w.Pak(1), FakeVPK("b"));

  // With c's file back, the next start finds nothing foreign and puts the
  // change into the game by itself.
  ::close(std::exchange(writer, -1));
  fs::remove(pipe);
  WriteTestFile(pipe, FakeVPK("c"));
  Process second(LoaderBinary(), {"--background"}, w.env);
  ASSERT_TRUE(WaitUntil(20, [&] { return w.RecordedPID() == second.pid(); })) << second.Stderr();
  EXPECT_TRUE(WaitUntil(20, [&] { return w.Get("status").value("pendingApply", true) == false; }))
      << second.Stderr();
  const JsonDoc status = w.Get("status");
  EXPECT_EQ(status.value("unknownPaks", JsonDoc::array()).size(), 0u) << status.dump();
  EXPECT_EQ(w.Mods(), (std::vector<std::string>{ids[1], ids[2], ids[0]}));
  EXPECT_EQ(w.Pak(1), FakeVPK("b"));
  EXPECT_EQ(w.Pak(2), FakeVPK("c"));
  EXPECT_EQ(w.Pak(3), FakeVPK("a"));
  EXPECT_EQ(ListAll(w.Addons()).size(), 3u);

  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(20), 0) << second.Stderr();
}

}  // namespace
}  // namespace tov
#endif
