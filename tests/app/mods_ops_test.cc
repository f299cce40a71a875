#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/app.h"
#include "base/clean_text.h"
#include "base/log.h"
#include "base/on_exit.h"
#include "fsutil/fsutil.h"
#include "mods/placeholder.h"
#include "steam/steam.h"
#include "support/archives.h"
#include "support/files.h"
#include "support/process.h"
#include "support/app_test_peer.h"
#include "support/test_app.h"
#include "support/vpk_tree.h"

namespace tov::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeVPK;
using testing::ReadFixture;
using testing::ReadTestFile;
using testing::ReplaceTestFile;
using testing::TestApp;
using testing::VPKWithPaths;
using testing::WriteTestFile;

std::string convars(const std::string& body) {
  return "\"GameInfo\"\n{\n\tConVars\n\t{\n" + body + "\t}\n}\n";
}

// An App with a game folder holding a real gameinfo.gi.
struct ModsApp : ::testing::Test {
  TestApp t;
  std::string game = t.dir / "Deadlock";
  std::string addons;
  std::string gameinfoPath;

  void SetUp() override {
    gameinfoPath = game + "/game/citadel/gameinfo.gi";
    WriteTestFile(gameinfoPath, ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
    addons = steam::Paths(game).addons;
    ASSERT_FALSE(t->SetGameDir(game));
  }
  // Drops a file on the loader; returns the new mod's id.
  std::string add(const std::string& fileName, const std::string& data) {
    const std::string src = t.dir / ("drop-" + fsutil::RandomHex(4));
    WriteTestFile(src, data);
    EXPECT_FALSE(t->AddLocal(src, fileName));
    return t->StateCopy().Mods.back().ID;
  }
  // The status view of one mod.
  Json view(const std::string& id) {
    const Json s = t->Status();
    for (const Json& m : s["mods"]) {
      if (m["id"] == id) return m;
    }
    return nullptr;
  }
  std::vector<std::string> paks() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(addons, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The status view's "overrides" and "hiddenBy": mods installed through the
// loader overlap on the game files their VPKs carry, and the list's order
// says which one the game uses.
TEST_F(ModsApp, InstalledModsShowWhoWinsAndFollowTheOrder) {
  const std::string hud = add("hud.vpk", VPKWithPaths({"panorama/layout/hud.vxml_c", "panorama/styles/hud.vcss_c",
                                                       "sounds/ui/click.vsnd_c"}));
  const std::string sounds = add("sounds.vpk", VPKWithPaths({"sounds/ui/click.vsnd_c", "sounds/ui/hover.vsnd_c"}));
  const std::string store = AppTestPeer::StoreDir(*t);
  EXPECT_TRUE(fs::exists(store + "/" + hud + "/hud.vpk.paths")) << "the install keeps the list";

  Json h = view(hud), s = view(sounds);
  EXPECT_EQ(h["overrides"], Json::parse(R"([{"files":1,"id":")" + sounds + R"("}])"));
  EXPECT_FALSE(h.contains("hiddenBy"));
  EXPECT_EQ(s["hiddenBy"][0]["id"], hud);
  EXPECT_FALSE(s.contains("overrides"));

  // Moved above its rival, the sound pack wins.
  ASSERT_FALSE(t->SetOrder({sounds, hud}));
  h = view(hud);
  s = view(sounds);
  EXPECT_EQ(s["overrides"][0]["id"], hud);
  EXPECT_EQ(h["hiddenBy"][0]["files"], 1);
  EXPECT_FALSE(h.contains("overrides"));

  // A mod switched off takes no part.
  ASSERT_FALSE(t->SetEnabled(hud, false));
  EXPECT_FALSE(view(sounds).contains("overrides"));
  EXPECT_FALSE(view(hud).contains("hiddenBy"));
}

// The overlaps are worked out once and kept between status views: every
// change of the mods taking part, their order or their files shows in the
// next view, each step's view taken with the previous step's answer kept.
TEST_F(ModsApp, EveryChangeOfTheModsShowsInTheNextStatus) {
  const std::string hud = add("hud.vpk", VPKWithPaths({"panorama/layout/hud.vxml_c", "sounds/ui/click.vsnd_c"}));
  const std::string sounds = add("sounds.vpk", VPKWithPaths({"sounds/ui/click.vsnd_c", "sounds/ui/hover.vsnd_c"}));
  std::string more;
  // "a>b:n": a hides n files of b; "b<a:n": the same seen from b.
  auto overlaps = [&] {
    std::map<std::string, std::string> names;
    const Json status = t->Status();
    for (const Json& m : status["mods"]) names[m["id"]] = m["name"];
    std::string out;
    for (const Json& m : status["mods"]) {
      for (const char* side : {"overrides", "hiddenBy"}) {
        for (const Json& o : m.value(side, Json::array())) {
          out += fmt::format("{}{}{}:{} ", names[m["id"]], side[0] == 'o' ? '>' : '<', names[o["id"]],
                             o["files"].get<int>());
        }
      }
    }
    return out;
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string want;
  } steps[] = {
      {"two installs", [] {}, "hud>sounds:1 sounds<hud:1 "},
      {"a reorder", [&] { ASSERT_FALSE(t->SetOrder({sounds, hud})); }, "sounds>hud:1 hud<sounds:1 "},
      {"switched off", [&] { ASSERT_FALSE(t->SetEnabled(sounds, false)); }, ""},
      {"switched on", [&] { ASSERT_FALSE(t->SetEnabled(sounds, true)); }, "sounds>hud:1 hud<sounds:1 "},
      {"an install",
       [&] { more = add("more.vpk", VPKWithPaths({"panorama/layout/hud.vxml_c", "sounds/ui/hover.vsnd_c"})); },
       "sounds>hud:1 sounds>more:1 hud>more:1 hud<sounds:1 more<sounds:1 more<hud:1 "},
      {"parked", [&] { AppTestPeer::EditState(*t, [&](mods::State& st) { st.FindMod(hud)->Parked = true; }); },
       "sounds>more:1 more<sounds:1 "},
      {"removed", [&] { ASSERT_FALSE(t->Remove(sounds)); }, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    EXPECT_EQ(overlaps(), s.want);
  }
}

// A mod whose VPK came in before the loader kept lists: the first status
// reads it and writes its list while no operation runs.
TEST_F(ModsApp, AModFromBeforeGetsItsListAtTheFirstStatus) {
  const std::string fresh = add("new.vpk", VPKWithPaths({"models/a.vmdl_c"}));
  const std::string store = AppTestPeer::StoreDir(*t);
  WriteTestFile(store + "/old/old.vpk", VPKWithPaths({"models/a.vmdl_c", "models/b.vmdl_c"}));
  AppTestPeer::EditState(*t, [](mods::State& st) {
    mods::Mod m;
    m.ID = "old";
    m.Source = "local";
    m.Name = "Old";
    m.Enabled = true;
    m.Files = {"old.vpk"};
    m.filesNull = false;
    st.AddMod(m);
    st.SetOrder({"old"});
  });

  // While an operation runs, the list is only held in memory.
  AppTestPeer::HoldOp(*t);
  EXPECT_EQ(view(fresh)["hiddenBy"][0]["id"], "old");
  EXPECT_FALSE(fs::exists(store + "/old/old.vpk.paths"));
  AppTestPeer::ReleaseOp(*t);
  EXPECT_EQ(view("old")["overrides"][0]["files"], 1);
  EXPECT_TRUE(fs::exists(store + "/old/old.vpk.paths"));
}

TEST_F(ModsApp, DroppedVPKBecomesAModAndIsApplied) {
  const std::string id = add("my_mod_dir.vpk", FakeVPK("one"));
  auto st = t->StateCopy();
  ASSERT_EQ(st.Mods.size(), 1u);
  EXPECT_EQ(st.Mods[0].Name, "my_mod");
  EXPECT_TRUE(id.starts_with("local-my-mod-")) << id;
  EXPECT_EQ(id.size(), std::string("local-my-mod-").size() + 6);
  EXPECT_TRUE(st.Mods[0].Enabled);
  EXPECT_EQ(st.Mods[0].Files, std::vector<std::string>{"my_mod_dir.vpk"});
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), FakeVPK("one"));
  EXPECT_FALSE(st.PendingApply);
  EXPECT_NE(ReadTestFile(gameinfoPath).find("citadel/addons"), std::string::npos);
  EXPECT_EQ(t->Progress().busy, "");

  // The same file twice makes two mods.
  add("my_mod_dir.vpk", FakeVPK("one"));
  EXPECT_EQ(t->StateCopy().Mods.size(), 2u);
  EXPECT_EQ(paks(), (std::vector<std::string>{"pak01_dir.vpk", "pak02_dir.vpk"}));
}

// Names from dropped files are shown in the page and written to the log:
// nothing in them may hide, reorder or fake text, and any length installs.
TEST_F(ModsApp, DroppedFileNamesAreCleaned) {
  const std::string rlo = "\u202E", lri = "\u2066", pdi = "\u2069";
  const std::string longName(5000, 'a');
  std::string accents;
  for (int i = 0; i < 200; i++) accents += "\u00E9";  // two bytes each
  struct Case {
    std::string fileName;
    std::string name;  // the mod's name
  } cases[] = {
      {std::string("my\0mod.vpk", 10), "mymod"},
      {"bad\x01\x1b[31mred\x7f\u0085.vpk", "bad[31mred"},
      {"line\nbreak\r.vpk", "linebreak"},
      {rlo + "kpv.exe.vpk", "kpv.exe"},
      {lri + "in" + pdi + "\u200F.vpk", "in"},
      {"\xff\xfe.vpk", "\uFFFD\uFFFD"},
      {".vpk", "Unnamed mod"},
      {"  " + rlo + " .vpk", "Unnamed mod"},
      {longName + ".vpk", std::string(kMaxNameChars, 'a')},
      {accents + ".vpk", accents.substr(0, 2 * kMaxNameChars)},
  };
  for (const Case& c : cases) {
    const std::string src = t.dir / ("drop-" + fsutil::RandomHex(4));
    WriteTestFile(src, FakeVPK("x"));
    Error err = t->AddLocal(src, c.fileName);
    ASSERT_FALSE(err) << c.name << ": " << err.text();
    const mods::Mod m = t->StateCopy().Mods.back();
    EXPECT_EQ(m.Name, c.name);
    ASSERT_EQ(m.Files.size(), 1u);
    EXPECT_LE(m.Files[0].size(), kMaxNameChars) << c.name;
    const auto tail = UILog().Tail();
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [&](const std::string& line) {
      return line.find("installed " + c.name + " (" + m.ID + ")") != std::string::npos;
    })) << c.name;
  }
  for (const std::string& line : UILog().Tail()) {
    for (const std::string& hidden : {std::string(1, '\0'), std::string("\x1b"), std::string("\r"), rlo, lri}) {
      EXPECT_EQ(line.find(hidden), std::string::npos) << line;
    }
  }
}

// Files dropped on the window: only the user's regular files are read (a
// pipe would never be opened), each is added or refused on its own, and the
// page hears all of it as toasts. (Pipes and symbolic links as Linux has
// them; drops come from the GTK window.)
#ifndef _WIN32
TEST_F(ModsApp, DroppedFilesAreAddedOneByOneAndOnlyRegularFilesAreRead) {
  const std::string drop = t.dir / "dropped";
  WriteTestFile(drop + "/one_dir.vpk", FakeVPK("one"));
  WriteTestFile(drop + "/notes.txt", "not a mod");
  fs::create_directories(drop + "/folder.zip");
  fs::create_symlink(drop + "/one_dir.vpk", drop + "/linked.vpk");
  ASSERT_EQ(::mkfifo((drop + "/pipe.vpk").c_str(), 0600), 0);
  (void)t->TakeEvents();
  t->AddDroppedFiles({drop + "/one_dir.vpk", drop + "/notes.txt", drop + "/folder.zip", drop + "/pipe.vpk",
                      drop + "/gone.zip", drop + "/linked.vpk"});
  std::vector<std::string> toasts;
  for (const Event& e : t->TakeEvents()) toasts.push_back(e.kind + " " + e.level + " " + e.text);
  EXPECT_EQ(toasts, (std::vector<std::string>{
                        "toast info Adding 6 files",
                        "toast error notes.txt: only .zip, .rar, .7z, .vpk and gameinfo.gi files can be added",
                        "toast error folder.zip: a folder can't be added: drop the mod files in it",
                        "toast error pipe.vpk: not a file",
                        "toast error gone.zip: cannot read it: No such file or directory",
                        "toast ok 2 mods added",
                    }));
  std::vector<std::string> names;
  for (const auto& m : t->StateCopy().Mods) names.push_back(m.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "linked"}));
  EXPECT_EQ(paks(), (std::vector<std::string>{"pak01_dir.vpk", "pak02_dir.vpk"}));

  t->AddDroppedFiles({drop + "/notes.txt"});
  toasts.clear();
  for (const Event& e : t->TakeEvents()) toasts.push_back(e.level + " " + e.text);
  EXPECT_EQ(toasts.size(), 2u) << "no success toast when nothing was added";
}
#endif

TEST_F(ModsApp, BadDropKeepsNothing) {
  const std::string src = t.dir / "junk.zip";
  WriteTestFile(src, "PK\x03\x04 not really a zip");
  Error err = t->AddLocal(src, "junk.zip");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.text().starts_with("bad zip: ")) << err.text();
  EXPECT_TRUE(t->StateCopy().Mods.empty());
  EXPECT_TRUE(fs::is_empty(AppTestPeer::StoreDir(*t)) || !fs::exists(AppTestPeer::StoreDir(*t)));
}

TEST_F(ModsApp, ReinstallKeepsPlaceAndSwitchFailedUnpackKeepsOldFiles) {
  const std::string a = add("a.vpk", FakeVPK("a1"));
  add("b.vpk", FakeVPK("b"));
  ASSERT_FALSE(t->SetEnabled(a, false));
  auto m = *t->StateCopy().FindMod(a);
  {
    OpBracket op = t->beginOp("test");
    const std::string src = t.dir / "a2.vpk";
    WriteTestFile(src, FakeVPK("a2"));
    ASSERT_FALSE(AppTestPeer::InstallFiles(*t, Context::Background(), m, src, "a.vpk"));
    WriteTestFile(src, "garbage");
    EXPECT_TRUE(AppTestPeer::InstallFiles(*t, Context::Background(), m, src, "a.vpk"));
    mods::Mod bad = m;
    bad.ID = "bad id";
    EXPECT_EQ(AppTestPeer::InstallFiles(*t, Context::Background(), bad, src, "a.vpk").text(), "invalid mod id \"bad id\"");
  }
  auto st = t->StateCopy();
  EXPECT_EQ(st.Mods[0].ID, a);
  EXPECT_FALSE(st.Mods[0].Enabled);
  EXPECT_EQ(ReadTestFile(AppTestPeer::StoreDir(*t) + "/" + a + "/a.vpk"), FakeVPK("a2"));
  EXPECT_FALSE(fs::exists(AppTestPeer::StoreDir(*t) + "/" + a + ".new"));
  EXPECT_FALSE(fs::exists(AppTestPeer::StoreDir(*t) + "/" + a + ".old"));
}

TEST_F(ModsApp, GameRunningDefersTheApply) {
  const std::string a = add("a.vpk", FakeVPK("a"));
  t.fake.gameRunning = true;
  ASSERT_FALSE(t->SetEnabled(a, false));
  EXPECT_TRUE(t->StateCopy().PendingApply);
  EXPECT_EQ(paks(), std::vector<std::string>{"pak01_dir.vpk"});
  EXPECT_TRUE(t->Apply().Is(ErrGameRunning));

  // Play with the game already running only opens Steam.
  ASSERT_FALSE(t->Play(false));
  EXPECT_EQ(paks(), std::vector<std::string>{"pak01_dir.vpk"});
  EXPECT_EQ(t.fake.openedURLs, std::vector<std::string>{"steam://rungameid/1422450"});

  t.fake.gameRunning = false;
  ASSERT_FALSE(t->Play(false));
  EXPECT_TRUE(paks().empty());
  EXPECT_FALSE(t->StateCopy().PendingApply);
}

TEST_F(ModsApp, ForeignPakLeavesChangePendingNotFailed) {
  WriteTestFile(addons + "/pak01_dir.vpk", FakeVPK("someone else's"));
  const std::string src = t.dir / "x.vpk";
  WriteTestFile(src, FakeVPK("x"));
  ASSERT_FALSE(t->AddLocal(src, "x.vpk"));
  auto st = t->StateCopy();
  EXPECT_TRUE(st.PendingApply);
  EXPECT_NE(st.ApplyError.find("pak01_dir.vpk"), std::string::npos);
  EXPECT_TRUE(t->hasUnknownPaks());
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), FakeVPK("someone else's"));

  EXPECT_EQ(t->DeleteForeignFile("pak02_dir.vpk").text(), "pak02_dir.vpk isn't a file the loader didn't install");
  ASSERT_FALSE(t->ImportUnknown());
  st = t->StateCopy();
  ASSERT_EQ(st.Mods.size(), 2u);
  EXPECT_EQ(st.Mods[1].Name, "Imported pak01_dir.vpk");
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), FakeVPK("x"));
  EXPECT_EQ(ReadTestFile(addons + "/pak02_dir.vpk"), FakeVPK("someone else's"));
  EXPECT_FALSE(t->hasUnknownPaks());
}

TEST_F(ModsApp, OverwrittenPakDeletedOrKept) {
  const std::string a = add("a.vpk", FakeVPK("a"));
  ReplaceTestFile(addons + "/pak01_dir.vpk", FakeVPK("user's a"));
  auto n = AppTestPeer::DeleteForeign(*t, "");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), FakeVPK("a"));  // put back

  ReplaceTestFile(addons + "/pak01_dir.vpk", FakeVPK("user's a"));
  auto kept = t->KeepForeign("pak01_dir.vpk");
  ASSERT_TRUE(kept) << kept.error().text();
  auto st = t->StateCopy();
  EXPECT_EQ(st.Mods[0].Name, "a (your copy)");
  EXPECT_EQ(st.Mods[1].ID, a);
  EXPECT_FALSE(st.Mods[1].Enabled);
  EXPECT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), FakeVPK("user's a"));
  EXPECT_EQ(paks(), std::vector<std::string>{"pak01_dir.vpk"});
}

TEST_F(ModsApp, BulkActionsAndRemove) {
  const std::string a = add("a.vpk", FakeVPK("a"));
  const std::string b = add("b.vpk", FakeVPK("b"));
  auto n0 = t->BulkMods({a}, "Enable");
  ASSERT_FALSE(n0);
  EXPECT_EQ(n0.error().text(), "unknown bulk action \"Enable\"");
  auto n = t->BulkMods({a, "nope", b}, "disable");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2);
  EXPECT_TRUE(paks().empty());
  auto n2 = t->BulkMods({a}, "remove");
  EXPECT_EQ(n2.value_or(-1), 1);
  EXPECT_FALSE(fs::exists(AppTestPeer::StoreDir(*t) + "/" + a));
  EXPECT_EQ(t->Remove("nope").text(), "no such mod");
  ASSERT_FALSE(t->Remove(b));
  EXPECT_TRUE(t->StateCopy().Mods.empty());
  EXPECT_FALSE(fs::exists(AppTestPeer::StoreDir(*t) + "/" + b));
}

TEST_F(ModsApp, SetGameDirForgetsAnotherFoldersRecords) {
  add("a.vpk", FakeVPK("a"));
  EXPECT_FALSE(t->StateCopy().Applied.empty());
  ASSERT_FALSE(t->SetGameDir("  \"" + gameinfoPath + "\" "));
  EXPECT_FALSE(t->StateCopy().Applied.empty());
  const std::string other = t.dir / "Other";
  WriteTestFile(other + "/game/citadel/gameinfo.gi", ReadTestFile(gameinfoPath));
  ASSERT_FALSE(t->SetGameDir(other));
  EXPECT_TRUE(t->StateCopy().Applied.empty());
  EXPECT_FALSE(t->StateCopy().AppliedOnce);
  // The expected path is spelled with the system's separator.
  const std::string inside = std::filesystem::path("game/citadel/gameinfo.gi").make_preferred().string();
  EXPECT_EQ(t->SetGameDir(t.dir.path()).text(),
            t.dir.path() + " is not a Deadlock folder (expected " + inside + " inside)");
}

#ifndef _WIN32
// A long copy into the game holds no lock that the page's status, the tray
// menu or the window wait for, and the status does not take the paks the
// apply has planned, placed but not yet recorded for strangers'. The copy
// is held by a mod file that is a named pipe: reading it waits for the
// test to write the bytes.
TEST_F(ModsApp, StatusTrayAndWindowAnswerWhileAnApplyCopies) {
  // Copies, as where the game sits on another disk: a link would only
  // name the pipe, never wait for it.
  const fsutil::PlaceWays ways = fsutil::AllowedPlaceWays();
  fsutil::AllowPlaceWays({.reflink = false, .hardLink = false});
  OnExit restoreWays{[ways] { fsutil::AllowPlaceWays(ways); }};
  const std::string a = add("a.vpk", FakeVPK("a")), b = add("b.vpk", FakeVPK("b")), c = add("c.vpk", FakeVPK("c"));
  const std::string pipe = AppTestPeer::StoreDir(*t) + "/" + c + "/c.vpk";
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // b and a change places first, then c's copy waits for the pipe.
  std::thread reorder([&] { EXPECT_FALSE(t->SetOrder({b, a, c})); });
  int writer = -1;
  // Opening the pipe to write without waiting works once the copy has it open.
  ASSERT_TRUE(tov::testing::WaitUntil(20, [&] {
    writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  }));
  ASSERT_EQ(ReadTestFile(addons + "/pak01_dir.vpk"), FakeVPK("b"));

  // Each answers within 100 ms at least once in three tries; a call that
  // waits for a lock waits until the pipe is written, after the checks.
  std::vector<std::future<void>> calls;
  auto answers = [&](const std::function<void()>& call) {
    for (int attempt = 0; attempt < 3; attempt++) {
      calls.push_back(std::async(std::launch::async, call));
      if (calls.back().wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return true;
    }
    return false;
  };
  std::mutex statusMu;
  Json status;
  EXPECT_TRUE(answers([&] {
    Json s = t->Status();
    std::lock_guard lock(statusMu);
    if (status.is_null()) status = std::move(s);
  })) << "status";
  EXPECT_TRUE(answers([&] { EXPECT_TRUE(t->ModsOn()); })) << "ModsOn";
  EXPECT_TRUE(answers([&] { (void)t->WindowRect(); })) << "WindowRect";
  EXPECT_TRUE(answers([&] { (void)t->KeepInTray(); })) << "KeepInTray";
  const bool held = !AppTestPeer::OpFree(*t);

  const std::string bytes = FakeVPK("c2");
  EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(writer);
  reorder.join();
  for (auto& f : calls) f.get();
  EXPECT_TRUE(held) << "the apply ended before the checks";
  EXPECT_EQ(status["busy"], "Reordering mods");
  EXPECT_EQ(status["unknownPaks"], Json::array());

  auto st = t->StateCopy();
  EXPECT_FALSE(st.PendingApply);
  EXPECT_TRUE(st.Planned.empty());
  ASSERT_EQ(st.Applied.size(), 3u);
  EXPECT_EQ(st.Applied[2].SHA256, *fsutil::SHA256File(addons + "/pak03_dir.vpk"));
  EXPECT_EQ(ReadTestFile(addons + "/pak03_dir.vpk"), bytes);
  EXPECT_EQ(t->Status()["unknownPaks"], Json::array());
}
#endif

#ifndef _WIN32
// Before the start watch puts a pending change into the game it looks for
// paks the loader did not place, which reads a pak the hash cache has not
// seen whole; the tray does not wait for that. The pak is a named pipe:
// reading it waits for the test.
TEST_F(ModsApp, LookForStrangersPaksHoldsNoStateLock) {
  add("a.vpk", FakeVPK("a"));
  const std::string pak = addons + "/pak01_dir.vpk";
  ASSERT_EQ(paks(), std::vector<std::string>{"pak01_dir.vpk"});
  // Recorded as an empty file, as the pipe reads.
  AppTestPeer::EditState(*t, [](mods::State& st) {
    st.Applied[0].Size = 0;
    st.Applied[0].SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    st.PendingApply = true;
  });
  fs::remove(pak);
  ASSERT_EQ(::mkfifo(pak.c_str(), 0600), 0);
  std::thread tick([&] { AppTestPeer::Tick(*t); });
  int writer = -1;
  // Opening the pipe to write without waiting works once the look has it open.
  ASSERT_TRUE(tov::testing::WaitUntil(20, [&] {
    writer = ::open(pak.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  }));
  auto modsOn = std::async(std::launch::async, [&] { return t->ModsOn(); });
  const bool answered = modsOn.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  ::close(writer);
  tick.join();
  EXPECT_TRUE(answered) << "the tray waited for the look into the addons folder";
  EXPECT_TRUE(modsOn.get());
  // The pipe read as the recorded empty pak: the change went in.
  EXPECT_FALSE(t->StateCopy().PendingApply);
  EXPECT_EQ(ReadTestFile(pak), FakeVPK("a"));
}
#endif

TEST(ModsAppFresh, PlayWithNothingDoesNotApply) {
  TestApp t;
  const std::string game = t.dir / "Deadlock";
  WriteTestFile(game + "/game/citadel/gameinfo.gi", ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
  ASSERT_FALSE(t->SetGameDir(game));
  ASSERT_FALSE(t->Play(false));
  EXPECT_FALSE(t->StateCopy().AppliedOnce);
  EXPECT_EQ(t.fake.openedURLs.size(), 1u);
  EXPECT_TRUE(t->Apply().ok());
  TestApp none;
  EXPECT_TRUE(none->Play(false).Is(ErrNoGame));
  EXPECT_TRUE(none->Play(true).ok());
}

TEST(TempFiles, CleanDownloadPathAndTempFile) {
  TestApp t;
  auto p1 = AppTestPeer::DownloadPath(*t, "https://example.invalid/a.zip");
  ASSERT_TRUE(p1);
  EXPECT_EQ(*p1, *AppTestPeer::DownloadPath(*t, "https://example.invalid/a.zip"));
  EXPECT_TRUE(fs::path(*p1).filename().string().starts_with("dl-"));
  EXPECT_EQ(fs::path(*p1).filename().string().size(), 3 + 16 + 9u);
  auto tf = t->TempFile("upload-*.zip");
  ASSERT_TRUE(tf);
  EXPECT_TRUE(fs::exists(*tf));
  EXPECT_TRUE(fs::path(*tf).filename().string().starts_with("upload-"));
  EXPECT_TRUE(tf->ends_with(".zip"));

  const std::string tmp = t.dataDir + "/tmp";
  auto age = [&](const std::string& name, int days) {
    WriteTestFile(tmp + "/" + name, "x");
    const auto sys = std::chrono::system_clock::time_point(
        std::chrono::seconds(t.Now().Add(-std::chrono::hours(24 * days)).Unix()));
    const auto when = std::chrono::file_clock::from_sys(sys);
    fs::last_write_time(tmp + "/" + name, when);
  };
  age("young.part", 6);
  age("old.part", 8);
  age("dl-1.download", 0);
  fs::create_directories(tmp + "/folder");
  AppTestPeer::CleanTemp(*t);
  EXPECT_TRUE(fs::exists(tmp + "/young.part"));
  EXPECT_FALSE(fs::exists(tmp + "/old.part"));
  EXPECT_FALSE(fs::exists(tmp + "/dl-1.download"));
  EXPECT_TRUE(fs::exists(tmp + "/folder"));
}

TEST_F(ModsApp, GameSettingsPerMod) {
  const std::string plain = add("plain.vpk", FakeVPK("p"));
  EXPECT_EQ(t->ConfigEntries(plain).error().text(), "this mod has no game settings");

  const std::string hi = add("gameinfo.gi", convars("\t\t// == Graphics ==\n\t\tcl_fog \"1\"\n\t\t// r_shadows \"0\"\n"));
  const std::string lo = add("gameinfo.gi", convars("\t\tcl_fog \"2\"\n"));
  ASSERT_FALSE(t->SetOrder({hi, lo, plain}));
  auto entries = t->ConfigEntries(hi);
  ASSERT_TRUE(entries) << entries.error().text();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_TRUE((*entries)[1].entry.Off);

  EXPECT_EQ(t->SetConfigValues(hi, {{"nope", "1"}}).text(), "nope is not a setting of this mod");
  EXPECT_EQ(t->SetConfigValues(hi, {{"cl_fog", std::string(65, 'x')}}).text(),
            "cl_fog: that value can't be used (no quotes or braces, 64 characters at most)");
  EXPECT_EQ(t->SetConfigValues(hi, {{"cl_fog", "a\"b"}}).text(),
            "cl_fog: that value can't be used (no quotes or braces, 64 characters at most)");

  // The lines the merge wrote into the game's file (its base holds neither key).
  auto line = [&](const std::string& key) { return testing::LineWith(ReadTestFile(gameinfoPath), key); };
  EXPECT_EQ(line("cl_fog"), "cl_fog\t\"1\"") << "the higher mod wins";
  ASSERT_FALSE(t->SetConfigValues(hi, {{"r_shadows", "3"}, {"cl_fog", "7"}}));
  EXPECT_EQ(t->ConfigEntries(hi)->at(1).Set, std::optional<std::string>("3"));
  EXPECT_EQ(line("cl_fog"), "cl_fog\t\"7\"");
  EXPECT_EQ(line("r_shadows"), "\"r_shadows\"\t\"3\"");

  ASSERT_FALSE(t->SetConfigValues(hi, {{"r_shadows", std::nullopt}, {"cl_fog", std::nullopt}}));
  EXPECT_TRUE(t->StateCopy().FindMod(hi)->ConfigSet.empty());
  EXPECT_EQ(line("cl_fog"), "cl_fog\t\"1\"");
  EXPECT_EQ(line("r_shadows"), "<no r_shadows>");
  ASSERT_FALSE(t->SetEnabled(hi, false));
  EXPECT_EQ(line("cl_fog"), "cl_fog\t\"2\"");
}

}  // namespace
}  // namespace tov::app

namespace tov::app {
namespace {

using testing::FakeVPK;

// Switching mods off takes the loader's paks and search path out of the
// game; switching on puts both back. A running game keeps its files until
// it has closed, and a Steam repair refuses the switch.
TEST_F(ModsApp, SwitchModsOffAndOn) {
  add("a.vpk", FakeVPK("a"));
  ASSERT_EQ(paks(), std::vector<std::string>{"pak01_dir.vpk"});
  EXPECT_TRUE(t->ModsOn());

  ASSERT_FALSE(t->SetModsOn(false));
  EXPECT_FALSE(t->ModsOn());
  EXPECT_TRUE(paks().empty());
  EXPECT_EQ(ReadTestFile(gameinfoPath).find("citadel/addons"), std::string::npos);
  EXPECT_TRUE(t->StateCopy().ModsOff);
  EXPECT_EQ(t->Progress().busy, "");

  ASSERT_FALSE(t->SetModsOn(true));
  EXPECT_TRUE(t->ModsOn());
  EXPECT_EQ(paks(), std::vector<std::string>{"pak01_dir.vpk"});
  EXPECT_NE(ReadTestFile(gameinfoPath).find("citadel/addons"), std::string::npos);
  EXPECT_FALSE(t->StateCopy().PendingApply);

  t.fake.gameRunning = true;
  ASSERT_FALSE(t->SetModsOn(false));
  EXPECT_EQ(paks(), std::vector<std::string>{"pak01_dir.vpk"}) << "the running game keeps its files";
  EXPECT_TRUE(t->StateCopy().PendingApply);
  t.fake.gameRunning = false;
  ASSERT_FALSE(t->Apply());
  EXPECT_TRUE(paks().empty());
}

TEST_F(ModsApp, SwitchRefusedDuringRepairShowsAsLastError) {
  AppTestPeer::EditState(*t, [](mods::State& st) { st.Repair = mods::Repair{}; });
  EXPECT_TRUE(t->SetModsOn(false).Is(ErrRepairing));
  EXPECT_TRUE(t->ModsOn());
  t->SetModsOnFromTray(false);
  EXPECT_TRUE(t->ModsOn());
  EXPECT_FALSE(AppTestPeer::LastErr(*t).empty());
}

}  // namespace
}  // namespace tov::app
