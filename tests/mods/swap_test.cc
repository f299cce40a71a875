// The store's folder swap and the start that settles one cut short: every
// layout a kill can leave between the journal and the commit goes back to
// the recorded files, also when the settling itself was cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mods/swap.h"
#include "support/files.h"

namespace tov::mods {
namespace {

namespace fs = std::filesystem;
using testing::ReadTestFile;
using testing::TempDir;
using testing::WriteTestFile;

TEST(SettleSwaps, EveryLayoutGoesBackToTheRecordedFiles) {
  struct Case {
    const char* name;
    bool hadFolder;
    std::map<std::string, std::string> layout;  // folder ("", ".new", ".old") -> its file's content
  } cases[] = {
      {"update, journal saved, nothing renamed", true, {{"", "old"}, {".new", "new"}}},
      {"update, old folder moved aside", true, {{".old", "old"}, {".new", "new"}}},
      {"update, both renamed", true, {{"", "new"}, {".old", "old"}}},
      {"update, settling cut short in the new files", true, {{"", "ne"}, {".old", "old"}}},
      {"update, already put back", true, {{"", "old"}}},
      {"install, journal saved, nothing renamed", false, {{".new", "new"}}},
      {"install, renamed", false, {{"", "new"}}},
      {"install, already undone", false, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Store store{dir / "mods"};
    const std::string mod = store.ModDir("repo/m");
    for (const auto& [suffix, content] : c.layout) WriteTestFile(mod + suffix + "/m.vpk", content);
    State st;
    st.Swaps = {StoreSwap{"repo/m", c.hadFolder}, StoreSwap{"other", true}};
    WriteTestFile(store.ModDir("other") + "/o.vpk", "other's");

    EXPECT_EQ(SettleSwaps(st, store), (std::vector<std::string>{"repo/m", "other"})) << c.name;
    EXPECT_TRUE(st.Swaps.empty()) << c.name;
    if (c.hadFolder) {
      EXPECT_EQ(ReadTestFile(mod + "/m.vpk"), "old") << c.name;
    } else {
      EXPECT_FALSE(fs::exists(mod)) << c.name;
    }
    EXPECT_FALSE(fs::exists(mod + ".new")) << c.name;
    EXPECT_FALSE(fs::exists(mod + ".old")) << c.name;
    EXPECT_EQ(ReadTestFile(store.ModDir("other") + "/o.vpk"), "other's") << c.name;
  }
}

// The journal travels in state.json, so a start reads what the killed
// process saved.
TEST(SettleSwaps, TheJournalIsSavedWithTheState) {
  TempDir dir;
  State st;
  st.Swaps = {StoreSwap{"a", true}, StoreSwap{"b", false}};
  ASSERT_FALSE(st.Save(dir / "state.json"));
  auto loaded = LoadState(dir / "state.json");
  ASSERT_FALSE(loaded.err);
  ASSERT_EQ(loaded.state.Swaps.size(), 2u);
  EXPECT_EQ(loaded.state.Swaps[0].ID, "a");
  EXPECT_TRUE(loaded.state.Swaps[0].HadFolder);
  EXPECT_FALSE(loaded.state.Swaps[1].HadFolder);
  st.Swaps.clear();
  ASSERT_FALSE(st.Save(dir / "state.json"));
  EXPECT_EQ(ReadTestFile(dir / "state.json").find("swaps"), std::string::npos);
}

// What the swap saves, in order: the journal before any rename, then the
// record together with the journal's end; a failed rename goes back.
TEST(SwapIn, JournalsBeforeRenamingAndCommitsWithTheRecord) {
  TempDir dir;
  Store store{dir / "mods"};
  const std::string mod = store.ModDir("m");
  WriteTestFile(mod + "/old.vpk", "old");
  WriteTestFile(mod + ".new/new.vpk", "new");
  State st;
  std::vector<std::string> seen;
  auto edit = [&](const std::function<void(State&)>& change) {
    // What disk and state look like at each save.
    seen.push_back(fmt::format("{} swaps, {} mods, new {}", st.Swaps.size(), st.Mods.size(),
                               fs::exists(mod + "/new.vpk") ? "in place" : "aside"));
    change(st);
    return Error();
  };
  Mod m;
  m.ID = "m";
  m.Files = {"new.vpk"};
  ASSERT_FALSE(SwapIn(store, "m", edit, [&](State& s) { s.AddMod(m); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"0 swaps, 0 mods, new aside", "1 swaps, 0 mods, new in place"}));
  EXPECT_TRUE(st.Swaps.empty());
  ASSERT_EQ(st.Mods.size(), 1u);
  EXPECT_EQ(ReadTestFile(mod + "/new.vpk"), "new");
  EXPECT_FALSE(fs::exists(mod + ".old"));

  // No ".new" to put in place: the old folder stays, the journal ends.
  seen.clear();
  EXPECT_TRUE(SwapIn(store, "m", edit, [&](State&) { ADD_FAILURE() << "filed a record"; }));
  EXPECT_EQ(ReadTestFile(mod + "/new.vpk"), "new");
  EXPECT_TRUE(st.Swaps.empty());
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace tov::mods
