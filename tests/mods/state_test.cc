/*
 * Loads, saves and reorders the mod State, mostly through real files in throwaway folders. The
 * file tests save a State or write JSON by hand, load it and compare fields or the whole text, so
 * key order and null lists count too. The list tests stay in memory and compare the "ID:Order"
 * strings that ids builds from the records mod makes. The kill test runs a separate saving process
 * against one path and requires whatever it leaves there to load.
 */
#include "mods/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/process.h"
#include "support/files.h"

namespace tov::mods {
namespace {

using tov::testing::ReadTestFile;
using tov::testing::TempDir;
using tov::testing::WriteTestFile;

// The order given here is only a starting value, since AddMod renumbers the list.
Mod mod(const std::string& id, int order, bool enabled = true) {
  Mod m;
  m.ID = id;
  m.Source = "local";
  m.Name = id;
  m.Order = order;
  m.Enabled = enabled;
  return m;
}

// Keeps list order and shows the stored number beside each ID, so one comparison catches a wrong
// sequence as well as a wrong number.
std::vector<std::string> ids(const State& s) {
  std::vector<std::string> out;
  for (const auto& m : s.Mods) out.push_back(m.ID + ":" + std::to_string(m.Order));
  return out;
}

TEST(StateFile, FreshStartWritesTheDefaults) {
  TempDir dir;
  auto r = LoadState(dir / "state.json");
  // A path with no file counts as a first start, not as a failure.
  ASSERT_FALSE(r.err);
  ASSERT_FALSE(r.state.Save(dir / "state.json"));
  // Compares the exact text: lists nobody filled are written as null, not [], and the unset time
  // as year 1.
  EXPECT_EQ(ReadTestFile(dir / "state.json"), R"({
  "settings": {
    "autoUpdate": true,
    "startWithWindows": true,
    "keepGameinfo": true,
    "showMature": false,
    "queueAlert": false,
    "alertFlash": false,
    "alertNotify": false,
    "alertPhone": false
  },
  "mods": null,
  "applied": null,
  "appliedOnce": false,
  "pendingApply": false,
  "runKeyInit": false,
  "queueAlertInit": false,
  "alertPartsInit": false,
  "startSeen": "0001-01-01T00:00:00Z"
})");
}

TEST(StateFile, MissingSettingsKeepDefaultsAndStoredOnesWin) {
  TempDir dir;
  WriteTestFile(dir / "a.json", R"({"settings": {"autoUpdate": false}, "unknown": 1})");
  auto a = LoadState(dir / "a.json");
  ASSERT_FALSE(a.err);
  EXPECT_FALSE(a.state.Settings.AutoUpdate);
  // keepGameinfo is absent from a.json, so its default of true must survive a settings object that
  // holds other keys.
  EXPECT_TRUE(a.state.Settings.KeepGameinfo);

  WriteTestFile(dir / "b.json", R"({"settings": {"keepGameinfo": false}})");
  EXPECT_FALSE(LoadState(dir / "b.json").state.Settings.KeepGameinfo);
}

TEST(StateFile, LoadingNormalisesOrderStably) {
  TempDir dir;
  // Sorted by order this is 2, 2, 5, 9; the tie keeps file order, b1 before b2, and the numbers
  // then close up to 1 to 4.
  WriteTestFile(dir / "s.json", R"({"mods": [
    {"id": "e", "order": 5}, {"id": "b1", "order": 2}, {"id": "b2", "order": 2}, {"id": "i", "order": 9}]})");
  auto r = LoadState(dir / "s.json");
  ASSERT_FALSE(r.err);
  EXPECT_EQ(ids(r.state), (std::vector<std::string>{"b1:1", "b2:2", "e:3", "i:4"}));
}

TEST(StateFile, CutOffFileLoadsAsDefaultsWithCorruptError) {
  TempDir dir;
  State s;
  s.GameDir = "/games/Deadlock";
  s.AddMod(mod("a", 0));
  ASSERT_FALSE(s.Save(dir / "state.json"));
  const std::string full = ReadTestFile(dir / "state.json");
  WriteTestFile(dir / "state.json", full.substr(0, full.size() / 2));
  auto r = LoadState(dir / "state.json");
  ASSERT_TRUE(r.err);
  // A position of 0 makes rfind a prefix test, leaving the parser's own wording after it free.
  EXPECT_EQ(r.err.text().rfind("state.json is corrupt: ", 0), 0u) << r.err.text();
  EXPECT_TRUE(r.state.GameDir.empty()) << "nothing of the partly decoded data";
  EXPECT_TRUE(r.state.Mods.empty());
  EXPECT_TRUE(r.state.Settings.StartWithWindows);

  // Well-formed JSON with a string where the list belongs must fail as well.
  WriteTestFile(dir / "wrongtype.json", R"({"mods": "x"})");
  EXPECT_TRUE(LoadState(dir / "wrongtype.json").err);
}

TEST(StateFile, WrittenFileReadsBackUnchanged) {
  TempDir dir;
  State s;
  s.GameDir = "/games/Dead<lock> & co";
  Mod m = mod("gb-123", 0);
  m.Files = {"a.vpk", "b.vpk"};
  m.filesNull = false;
  m.ConfigSet = {{"k", "v"}};
  m.GBID = 123;
  // The offset and the fraction must come back as written, not converted to UTC.
  m.InstalledAt = *Time::Parse("2026-05-01T10:00:00.25+02:00");
  s.AddMod(m);
  s.AddMod(mod("local-x", 0, false));
  s.Applied.push_back(AppliedPak{"pak01_dir.vpk", 77, std::string(64, 'a'), "gb-123"});
  s.appliedNull = false;
  s.Window = WindowRect{1, 2, 800, 600, true};
  s.Repos.push_back(Repo{"r1", "https://example.com/r.json", "R", true, "sealed", "abcd", {}});
  s.Repair = mods::Repair{Time::FromUnix(1700000000, 5), "123", true};
  s.Settings.DontAsk = {{"quit", true}};
  s.StartSeen = Time::FromUnix(1700000000, 123456789);
  ASSERT_FALSE(s.Save(dir / "state.json"));
  const std::string first = ReadTestFile(dir / "state.json");
  EXPECT_NE(first.find(R"("gameDir": "/games/Dead\u003clock\u003e \u0026 co")"), std::string::npos);
  EXPECT_NE(first.find(R"("installedAt": "2026-05-01T10:00:00.25+02:00")"), std::string::npos);
  EXPECT_NE(first.find(R"("installedAt": "0001-01-01T00:00:00Z")"), std::string::npos);

  // Saving the loaded state again and comparing texts covers each written field without listing
  // them.
  auto r = LoadState(dir / "state.json");
  ASSERT_FALSE(r.err) << r.err.text();
  ASSERT_FALSE(r.state.Save(dir / "again.json"));
  EXPECT_EQ(ReadTestFile(dir / "again.json"), first);
}

TEST(ModList, AddModReplacesInPlaceOrAppends) {
  State s;
  s.AddMod(mod("a", 0, true));
  s.AddMod(mod("b", 0, false));
  // Order 99 and Enabled false must both be ignored for an ID already in the list, while Version
  // is taken over.
  Mod update = mod("a", 99, false);
  update.Version = "2.0";
  s.AddMod(update);
  EXPECT_EQ(ids(s), (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_TRUE(s.Mods[0].Enabled) << "an update keeps the on/off state";
  EXPECT_EQ(s.Mods[0].Version, "2.0");
  s.AddMod(mod("c", 0));
  EXPECT_EQ(ids(s).back(), "c:3");
  s.RemoveMod("b");
  s.RemoveMod("missing");
  EXPECT_EQ(ids(s), (std::vector<std::string>{"a:1", "c:2"}));
}

TEST(ModList, SetOrder) {
  // In the last case the unknown x is skipped and the second d ignored; a and c, not named, follow
  // in their former order.
  struct Case {
    std::vector<std::string> order;
    std::vector<std::string> want;
  } cases[] = {
      {{"c", "a"}, {"c:1", "a:2", "b:3", "d:4"}},
      {{}, {"a:1", "b:2", "c:3", "d:4"}},
      {{"d", "x", "d", "b"}, {"d:1", "b:2", "a:3", "c:4"}},
  };
  for (const auto& c : cases) {
    State s;
    for (const char* id : {"a", "b", "c", "d"}) s.AddMod(mod(id, 0));
    s.SetOrder(c.order);
    EXPECT_EQ(ids(s), c.want);
  }
}

// A process killed at any moment while saving never leaves a state file
// that does not parse.
TEST(StateFile, KilledWhileSavingNeverLeavesAHalfFile) {
  TempDir dir;
  const std::string path = dir / "state.json";
  std::mt19937 rng(12345);
  int checked = 0;
  for (int round = 0; round < 15; round++) {
    tov::testing::Process child(TOV_STATE_SAVE_LOOP, {path}, {});
    // Let the child get going (a sanitizer build starts slowly): wait for a
    // save of its own, then kill it at a random moment of its loop.
    auto stamp = [&] {
      // A missing file gives the smallest time, so the first save also shows as a change.
      std::error_code ec;
      auto t = std::filesystem::last_write_time(path, ec);
      return ec ? std::filesystem::file_time_type::min() : t;
    };
    const auto before = stamp();
    tov::testing::WaitUntil(20, [&] { return stamp() != before; });
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)));
    child.Kill();
    // Waiting also makes sure the child is gone before its file is read.
    ASSERT_EQ(child.Wait(20), tov::testing::kKilled) << "round " << round;
    if (!std::filesystem::exists(path)) continue;
    auto r = LoadState(path);
    ASSERT_FALSE(r.err) << "round " << round << ": " << r.err.text();
    checked++;
  }
  // Rounds without a file are skipped, so this keeps the test from passing with nothing checked.
  EXPECT_GT(checked, 0) << "the child never saved";
}

}  // namespace
}  // namespace tov::mods
