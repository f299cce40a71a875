// How often placing mods reads their bytes, and an apply cut short: the
// hashes taken while unpacking carry the apply that follows, the hash cache
// file carries a restart, and the planned paks carry a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fsutil/fsutil.h"
#include "mods/extract.h"
#include "mods/paks.h"
#include "mods/swap.h"
#include "support/archives.h"
#include "support/files.h"
#include "support/process.h"

namespace tov::mods {
namespace {

namespace fs = std::filesystem;
using testing::FakeVPK;
using testing::ReadTestFile;
using testing::ReplaceTestFile;
using testing::TempDir;
using testing::WriteTestFile;

struct ApplyReads : ::testing::Test {
  TempDir dir;
  Store store{dir / "mods"};
  std::string addons = dir / "addons";
  std::string cacheFile = dir / "cache/hashes.json";
  State st;

  void SetUp() override {
    fsutil::ClearHashCache();
    fsutil::UseHashCacheFile(cacheFile);
  }
  void TearDown() override {
    fsutil::AllowPlaceWays({});
    fsutil::UseHashCacheFile("");
    fsutil::ClearHashCache();
  }
  // Unpacks a loose VPK into a fresh folder, swaps it in as the install does.
  void install(const std::string& id, const std::string& content) {
    const std::string src = dir / ("in-" + id + ".vpk");
    WriteTestFile(src, content);
    auto got = ExtractCtx(Context::Background(), src, store.ModDir(id) + ".new", id + ".vpk", nullptr);
    ASSERT_TRUE(got) << got.error().text();
    fs::rename(store.ModDir(id) + ".new", store.ModDir(id));
    RememberHashes(store.ModDir(id), *got);
    Mod m;
    m.ID = id;
    m.Name = id;
    m.Enabled = true;
    m.Files = got->Files;
    st.AddMod(m);
  }
  void restart() {
    fsutil::ClearHashCache();
    fsutil::UseHashCacheFile(cacheFile);
  }
};

TEST_F(ApplyReads, InstallThenApplyReadsEachVPKOnceAndARestartNone) {
  for (const char* id : {"a", "b", "c"}) install(id, FakeVPK(std::string(id) + " content"));
  const uint64_t afterInstall = fsutil::HashFileReads();
  ASSERT_FALSE(store.Apply(st, addons));
  // Hashed while unpacked, once each; the apply read nothing.
  EXPECT_EQ(fsutil::HashFileReads(), afterInstall);
  EXPECT_EQ(ReadTestFile(addons + "/pak02_dir.vpk"), FakeVPK("b content"));

  restart();
  const uint64_t before = fsutil::HashFileReads();
  st.SetOrder({"c", "b", "a"});
  ASSERT_FALSE(store.Apply(st, addons));
  EXPECT_EQ(fsutil::HashFileReads(), before);
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), FakeVPK("c content"));
}

// A store file whose size or time no longer match the cache is read again.
// A new file under its name (a theme set, say) is placed; the same file
// written in place (through a pak placed as a second name of it, or by
// hand while the mod was off) is no longer the mod's and goes nowhere, also
// after a restart and a save of the cache in between.
TEST_F(ApplyReads, AStoreFileChangedBehindTheLoaderIsReadAgain) {
  enum class Change { kReplaced, kWrittenWhileOff, kWrittenThroughThePak };
  struct Case {
    const char* name;
    Change change;
    bool placed;
  };
  for (const Case& c : {Case{"replaced", Change::kReplaced, true},
                        Case{"written in place while off", Change::kWrittenWhileOff, false},
                        Case{"written through the placed pak", Change::kWrittenThroughThePak, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(addons);
    fs::remove_all(store.Dir);
    st = State();
    install("a", FakeVPK("first"));
    fsutil::AllowPlaceWays({.reflink = false, .hardLink = true});
    ASSERT_FALSE(store.Apply(st, addons));
    const std::string src = store.ModDir("a") + "/a.vpk";
    const std::string pak = addons + "/pak01_dir.vpk";
    // Same size, new content and time: the cache must not vouch for it.
    auto change = [&](const std::string& path) {
      fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
      WriteTestFile(path, FakeVPK("later"));
      ASSERT_EQ(fs::file_size(path), FakeVPK("first").size());
      fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    };
    switch (c.change) {
      case Change::kReplaced:
        ReplaceTestFile(src, FakeVPK("later"));
        break;
      case Change::kWrittenWhileOff:
        st.FindMod("a")->Enabled = false;
        ASSERT_FALSE(store.Apply(st, addons));
        change(src);
        st.FindMod("a")->Enabled = true;
        break;
      case Change::kWrittenThroughThePak:
        change(pak);
        // Seen as today: not the loader's file any more, and the user
        // deletes it; nothing of the store is put back in its place.
        EXPECT_EQ(*UnknownPaks(addons, st.Applied), std::vector<std::string>{"pak01_dir.vpk"});
        fs::remove(pak);
        EXPECT_FALSE(store.RestorePak(st, addons, "pak01_dir.vpk").value_or(true));
        break;
    }
    ASSERT_FALSE(fsutil::SaveHashCache());
    restart();
    const uint64_t before = fsutil::HashFileReads();
    st.PendingApply = true;
    Error err = store.Apply(st, addons);
    fsutil::AllowPlaceWays({});
    EXPECT_EQ(fsutil::HashFileReads(), before + 1);
    if (c.placed) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(ReadTestFile(pak), FakeVPK("later"));
      EXPECT_EQ(st.Applied[0].SHA256, *fsutil::SHA256File(src));
      EXPECT_TRUE(UnknownPaks(addons, st.Applied)->empty());
      continue;
    }
    EXPECT_TRUE(err.Is(ErrModFilesChanged));
    EXPECT_EQ(err.text(), "mod a's files changed on disk: reinstall it");
    EXPECT_FALSE(fs::exists(pak));
    EXPECT_TRUE(st.PendingApply);
    // Refused again: the old hash stays until the file is replaced.
    EXPECT_TRUE(store.Apply(st, addons).Is(ErrModFilesChanged));
    EXPECT_FALSE(fs::exists(pak));
  }
}

TEST(HashCacheFile, BrokenOrForeignFilesAreIgnoredAndReplaced) {
  for (const std::string text : {"{not json", R"({"format":"other","version":1,"entries":[]})",
                                 R"({"format":"tovloader-hash-cache","version":1,"entries":[{"path":"/x"}]})"}) {
    TempDir dir;
    const std::string file = dir / "cache/hashes.json";
    WriteTestFile(file, text);
    fsutil::ClearHashCache();
    fsutil::UseHashCacheFile(file);
    EXPECT_EQ(fsutil::HashCacheSize(), 0u) << text;
    ASSERT_FALSE(fsutil::SaveHashCache());
    EXPECT_NE(ReadTestFile(file), text);
    fsutil::ClearHashCache();
    fsutil::UseHashCacheFile(file);
    EXPECT_EQ(fsutil::HashCacheSize(), 0u);
    fsutil::UseHashCacheFile("");
  }
}

// A crash after the plan was saved and some paks were renamed into place:
// the state on disk has the old records and the plan. Those files are the
// loader's own at the next start, and the next apply finishes the job.
TEST_F(ApplyReads, PlannedPaksFoundInPlaceAreTheLoadersOwn) {
  install("a", FakeVPK("a"));
  install("b", FakeVPK("b"));
  ASSERT_FALSE(store.Apply(st, addons));
  const std::string statePath = dir / "state.json";
  ASSERT_FALSE(st.Save(statePath));
  WriteTestFile(addons + "/mine.vpk", "the user's");

  // The apply of the new order saves its plan; the copy of that state is
  // what a crash right after the first rename leaves.
  st.SetOrder({"b", "a"});
  State atCrash;
  int saves = 0;
  ASSERT_FALSE(store.Apply(st, addons, [&] {
    saves++;
    atCrash = st;
    return atCrash.Save(statePath);
  }));
  ASSERT_EQ(saves, 1);
  ASSERT_EQ(atCrash.Planned.size(), 2u);
  // Put the addons folder back to "first file renamed, second not" and
  // leave a copy that never got its rename.
  ReplaceTestFile(addons + "/pak02_dir.vpk", FakeVPK("b"));
  WriteTestFile(addons + "/.pak02_dir.vpk.tmp12345", FakeVPK("a"));

  restart();
  auto loaded = LoadState(statePath);
  ASSERT_FALSE(loaded.err);
  State again = loaded.state;
  EXPECT_EQ(UnknownPaks(addons, again.Applied)->size(), 1u);  // what the old loader saw
  SettlePlanned(again, addons);
  EXPECT_TRUE(UnknownPaks(addons, again.Applied)->empty());
  EXPECT_TRUE(again.Planned.empty());
  EXPECT_TRUE(again.PendingApply);
  EXPECT_FALSE(fs::exists(addons + "/.pak02_dir.vpk.tmp12345"));
  ASSERT_FALSE(store.Apply(again, addons));
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), FakeVPK("b"));
  EXPECT_EQ(ReadTestFile(addons + "/pak02_dir.vpk"), FakeVPK("a"));
  EXPECT_EQ(ReadTestFile(addons + "/mine.vpk"), "the user's");
}

}  // namespace
}  // namespace tov::mods

namespace tov::mods {
namespace {

// Loose VPKs of 1 to 4 units for the crash tests' child to install.
void writeSources(const std::string& sources, size_t unit) {
  std::mt19937 rng(4242);
  for (int i = 0; i < 4; i++) {
    std::string bytes("\x34\x12\xaa\x55", 4);
    bytes.resize(static_cast<size_t>(1 + i) * unit);
    for (size_t k = 4; k < bytes.size(); k += 64) bytes[k] = static_cast<char>(rng());
    WriteTestFile(sources + "/src" + std::to_string(i) + ".vpk", bytes);
  }
}

// The start after a kill, and what it must find: the state parses, every
// recorded mod's folder holds exactly the files of the recorded version and
// no folder is left without a record (beyond the ".new" and ".old" the
// start's clean-up deletes), every pak in the addons folder is the loader's
// own, the user's files are untouched, the hash cache vouches for nothing
// stale, and the next apply puts the right bytes in place.
void restartAndCheck(const std::string& data, const std::string& addons, const std::string& sources,
                     const std::string& round) {
  const std::string statePath = data + "/state.json";
  fsutil::ClearHashCache();
  fsutil::UseHashCacheFile(data + "/cache/hashes.json");
  auto loaded = LoadState(statePath);
  ASSERT_FALSE(loaded.err) << round << ": " << loaded.err.text();
  State st = loaded.state;
  Store store{data + "/mods"};
  SettleSwaps(st, store);
  EXPECT_TRUE(st.Swaps.empty()) << round;
  SettlePlanned(st, addons);

  for (const Mod& m : st.Mods) {
    std::vector<std::string> onDisk;
    for (const auto& e : fs::directory_iterator(store.ModDir(m.ID))) onDisk.push_back(e.path().filename().string());
    std::vector<std::string> recorded = m.Files;
    std::sort(onDisk.begin(), onDisk.end());
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(onDisk, recorded) << round << ": mod " << m.ID;
    for (const std::string& f : m.Files) {
      EXPECT_EQ(ReadTestFile(store.ModDir(m.ID) + "/" + f), ReadTestFile(sources + "/" + m.Version))
          << round << ": mod " << m.ID << " should hold " << m.Version;
    }
  }
  for (const auto& e : fs::directory_iterator(store.Dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(st.FindMod(name) != nullptr || name.ends_with(".new") || name.ends_with(".old"))
        << round << ": an orphan folder " << name;
  }

  EXPECT_TRUE(UnknownPaks(addons, st.Applied)->empty()) << round;
  for (const auto& e : fs::directory_iterator(addons)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(IsPakName(name) || name == "mymod.vpk" || name == "readme.txt") << round << ": " << name;
  }
  EXPECT_EQ(ReadTestFile(addons + "/mymod.vpk"), "the user's own");
  EXPECT_EQ(ReadTestFile(addons + "/readme.txt"), "notes");
  for (const std::string& folder : {addons, data + "/mods"}) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      auto info = fsutil::Stat(e.path().string());
      ASSERT_TRUE(info);
      if (auto cached = fsutil::LookupHash(e.path().string(), *info)) {
        EXPECT_EQ(*cached, *fsutil::SHA256File(e.path().string())) << "stale cache entry " << e.path();
      }
    }
  }
  // The next apply converges.
  ASSERT_FALSE(store.Apply(st, addons, [&] { return st.Save(statePath); })) << round;
  ASSERT_FALSE(st.Save(statePath));
  for (const AppliedPak& p : st.Applied) {
    const Mod* m = st.FindMod(p.ModID);
    ASSERT_NE(m, nullptr);
    const size_t slot = static_cast<size_t>(std::find(m->Paks.begin(), m->Paks.end(), p.Name) - m->Paks.begin());
    ASSERT_LT(slot, m->Files.size());
    EXPECT_EQ(ReadTestFile(addons + "/" + p.Name), ReadTestFile(store.ModDir(m->ID) + "/" + m->Files[slot]))
        << round << ": " << p.Name;
  }
}

struct ApplyCrash : ::testing::Test {
  TempDir dir;
  const std::string data = dir / "data", addons = dir / "addons", sources = dir / "sources";

  void SetUp() override {
    WriteTestFile(addons + "/mymod.vpk", "the user's own");
    WriteTestFile(addons + "/readme.txt", "notes");
  }
  void TearDown() override { fsutil::UseHashCacheFile(""); }
};

// The loader killed at random moments of installs, updates and applies.
// TOV_KILL_ROUNDS sets the number of kills (a handful by default).
TEST_F(ApplyCrash, KilledDuringInstallsUpdatesAndAppliesConverges) {
  std::mt19937 rng(4242);
  const std::string statePath = data + "/state.json";
  const char* env = std::getenv("TOV_KILL_ROUNDS");
  const int rounds = env != nullptr ? std::atoi(env) : 6;
  writeSources(sources, 1 << 20);
  int killedWithPlan = 0, killedInSwap = 0;
  for (int round = 0; round < rounds; round++) {
    testing::Process child(TOV_APPLY_LOOP, {data, addons, sources, std::to_string(round)}, {});
    auto stamp = [&] {
      std::error_code ec;
      auto t = fs::last_write_time(statePath, ec);
      return ec ? fs::file_time_type::min() : t;
    };
    const auto before = stamp();
    tov::testing::WaitUntil(20, [&] { return stamp() != before; });
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(rng)));
    child.Kill();
    const int status = child.Wait(20);
    ASSERT_EQ(status, testing::kKilled) << "round " << round << ": the child ended by itself, status " << status;
    if (auto left = LoadState(statePath); !left.err) {
      if (!left.state.Planned.empty()) killedWithPlan++;
      if (!left.state.Swaps.empty()) killedInSwap++;
    }
    restartAndCheck(data, addons, sources, "round " + std::to_string(round));
  }
  RecordProperty("killedWithPlan", killedWithPlan);
  RecordProperty("killedInSwap", killedInSwap);
}

// A kill at each save of an install's or an update's swap: before the
// journal is saved, and before the record is (the folders swapped, the
// state still naming the old files). Runs follow each other on one data
// folder, so later swaps update mods the earlier ones installed.
TEST_F(ApplyCrash, KilledAtEachSaveOfASwapConverges) {
  writeSources(sources, 4 << 10);
  std::set<std::string> hit;
  for (int run = 0; run < 12; run++) {
    const int killAt = run % 6 + 1;
    testing::Process child(TOV_APPLY_LOOP, {data, addons, sources, std::to_string(run), std::to_string(killAt)}, {});
    ASSERT_EQ(child.Wait(20), testing::kKilled) << "run " << run << ": " << child.Stderr();
    std::string what = child.Stdout();
    while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
    hit.insert(what);
    restartAndCheck(data, addons, sources, "run " + std::to_string(run) + " (" + what + ")");
  }
  EXPECT_EQ(hit, (std::set<std::string>{"journal install", "commit install", "journal update", "commit update"}));
}

}  // namespace
}  // namespace tov::mods
