// What a start clears: temporary files no later run can use, and the store
// folders of installs that a crash cut short, while every folder a recorded
// mod still needs stays (or is put back in place).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "mods/state.h"
#include "support/files.h"
#include "support/test_app.h"

namespace tov::app {
namespace {

namespace fs = std::filesystem;
using tov::testing::ReadTestFile;
using tov::testing::WriteTestFile;

void setAge(const std::string& path, std::chrono::hours age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(NewApp, StartClearsTempFilesAndUnfinishedInstalls) {
  testing::TestApp t;
  t.app.reset();
  const std::string data = t.dir / "data2";
  const std::string tmp = data + "/tmp", store = data + "/mods";

  mods::State st;
  for (const char* id : {"kept", "swapped", "odd.new", "repo.x/inrepo"}) {
    mods::Mod m;
    m.ID = id;
    m.Files = {"a.vpk"};
    st.Mods.push_back(m);
  }
  ASSERT_FALSE(st.Save(data + "/state.json"));

  struct Case {
    std::string path;  // relative to the data folder
    int ageHours;
    std::string content;
    bool stays;
  } cases[] = {
      // tmp: young partial downloads resume; everything else goes.
      {"tmp/dl-1.part", 6 * 24, "partial", true},
      {"tmp/dl-2.part", 8 * 24, "partial", false},
      {"tmp/dl-3.part", 1, "", false},  // a failed download: nothing to resume
      {"tmp/dl-4.download", 1, "whole", false},
      {"tmp/upload-1a2b3c", 1, "half an upload", false},
      // The store: unfinished installs of recorded and unknown mods.
      {"mods/kept/a.vpk", 1, "v2", true},
      {"mods/kept.new/a.vpk", 1, "cut short", false},
      {"mods/kept.old/a.vpk", 1, "v1", false},
      {"mods/fresh.new/a.vpk", 1, "cut short", false},
      {"mods/odd.new/a.vpk", 1, "a mod whose id ends in .new", true},
      {"mods/repo.x/inrepo/a.vpk", 1, "repository mod", true},
      {"mods/repo.x/inrepo.new/a.vpk", 1, "cut short", false},
      {"mods/repo.x/other.old/a.vpk", 1, "cut short", false},
  };
  for (const Case& c : cases) {
    WriteTestFile(data + "/" + c.path, c.content);
    setAge(data + "/" + c.path, std::chrono::hours(c.ageHours));
  }
  // Stopped between moving the old files aside and putting the new in place.
  WriteTestFile(store + "/swapped.old/a.vpk", "recorded");
  WriteTestFile(store + "/swapped.new/a.vpk", "unrecorded");

  t.SetNow(Time::Now());
  auto a = NewApp(AppConfig{.dataDir = data}, t.Hooks(), t.clock);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(data + "/" + c.path), c.stays) << c.path;
  }
  EXPECT_FALSE(fs::exists(store + "/kept.new"));
  EXPECT_FALSE(fs::exists(store + "/repo.x/inrepo.new"));
  EXPECT_EQ(ReadTestFile(store + "/swapped/a.vpk"), "recorded") << "the recorded files are put back";
  EXPECT_FALSE(fs::exists(store + "/swapped.old"));
  EXPECT_FALSE(fs::exists(store + "/swapped.new"));
  EXPECT_TRUE(fs::is_directory(tmp));
}

// An update killed after swapping folders but before its record was saved,
// and a new mod killed the same way: the start puts the recorded files back
// rather than deleting them as a leftover, and no folder stays without a
// record.
TEST(NewApp, StartPutsBackTheFilesOfAnInstallKilledBeforeItsRecord) {
  testing::TestApp t;
  t.app.reset();
  const std::string data = t.dir / "data2", store = data + "/mods";
  mods::State st;
  mods::Mod m;
  m.ID = "upd";
  m.Files = {"v1.vpk"};
  st.Mods.push_back(m);
  st.Swaps = {mods::StoreSwap{"upd", true}, mods::StoreSwap{"fresh", false}};
  ASSERT_FALSE(st.Save(data + "/state.json"));
  WriteTestFile(store + "/upd/v2.vpk", "new");
  WriteTestFile(store + "/upd.old/v1.vpk", "recorded");
  WriteTestFile(store + "/fresh/f.vpk", "new");

  auto a = NewApp(AppConfig{.dataDir = data}, t.Hooks(), t.clock);
  EXPECT_EQ(ReadTestFile(store + "/upd/v1.vpk"), "recorded");
  EXPECT_FALSE(fs::exists(store + "/upd/v2.vpk"));
  EXPECT_FALSE(fs::exists(store + "/upd.old"));
  EXPECT_FALSE(fs::exists(store + "/fresh"));
  EXPECT_TRUE(mods::LoadState(data + "/state.json").state.Swaps.empty());
}

}  // namespace
}  // namespace tov::app
