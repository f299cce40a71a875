/*
 * Runs ExtractCtx on archives built on the spot, on fixture files and on loose files, and compares
 * the stored names, the settings file and the exact error text. The fixture's helpers send their
 * input to one output folder, dest, which a test has to delete between two extractions so that
 * files of the first can't pass for results of the second. Where a test looks at dest after a
 * refusal, it must hold no file, whatever was unpacked before the fault showed. Disk space, copy
 * cost and cancellation come in through the Room, the progress callback and the context, so no
 * test needs a full disk. The last test checks alone how archiveKind tells formats by their first
 * bytes.
 */
#include "mods/extract.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "fsutil/fsutil.h"
#include "support/archives.h"
#include "support/files.h"

namespace tov::mods {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::FakeVPK;
using testing::FixturePath;
using testing::ListAll;
using testing::ReadTestFile;
using testing::TempDir;
using testing::TestDataPath;
using testing::WriteArchive;
using testing::WriteTestFile;

struct ExtractFixture : ::testing::Test {
  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // declaration. It is only a path at this point; the fixture creates no folder there.
  std::string dest = dir / "out";

  // The name is passed apart from src because it stands for what the user dropped, while src is
  // just where the bytes lie. Tests use this to give the same bytes different names, and the
  // stored file and the messages follow the name.
  Result<Extracted> extract(const std::string& src, const std::string& name = "download.zip",
                            const Ctx& ctx = Context::Background(), const ProgressFunc& p = nullptr,
                            const Room& room = {}) {
    return ExtractCtx(ctx, src, dest, name, p, room);
  }
  // The archive lies beside dest, not in it, so it doesn't show up in ListAll(dest). A 7z archive
  // also goes in under extract's default name "download.zip", so these tests pass only if the
  // format is told by content and not by extension.
  Result<Extracted> extractArchive(const std::vector<ArchiveEntry>& entries, bool sevenZip = false) {
    const std::string src = dir / (sevenZip ? "in.7z" : "in.zip");
    WriteArchive(src, entries, sevenZip);
    return extract(src);
  }
  // Gives success a text of its own, so that one EXPECT_EQ covers both outcomes and error() is not
  // asked of a result that holds a value.
  std::string errorOf(const Result<Extracted>& r) { return r ? std::string("<ok>") : r.error().text(); }
};

TEST_F(ExtractFixture, OrdersAndRenamesVPKs) {
  auto r = extractArchive({{"Mod/B.vpk", FakeVPK("B")}, {"mod/a.vpk", FakeVPK("a")}, {"readme.txt", "hi"}});
  ASSERT_TRUE(r) << r.error().text();
  // Files ignores case in its order: "a.vpk" comes before "B.vpk". ListAll below gives plain byte
  // order, where 'B' (0x42) sorts before 'a' (0x61), so the two lists differ on purpose.
  EXPECT_EQ(r->Files, (std::vector<std::string>{"a.vpk", "B.vpk"}));
  EXPECT_EQ(r->Config, "");
  EXPECT_EQ(ReadTestFile(dest + "/B.vpk"), FakeVPK("B"));
  EXPECT_EQ(ListAll(dest), (std::vector<std::string>{"B.vpk", "a.vpk"}));

  fs::remove_all(dest);
  // Folders are dropped when storing, so both entries want the name "mod.vpk". The first in order
  // keeps it and the second gets the prefix "2_"; reading 2_mod.vpk back shows that y's bytes went
  // there and did not overwrite x's.
  r = extractArchive({{"x/mod.vpk", FakeVPK("x")}, {"y/mod.vpk", FakeVPK("y")}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Files, (std::vector<std::string>{"mod.vpk", "2_mod.vpk"}));
  EXPECT_EQ(ReadTestFile(dest + "/2_mod.vpk"), FakeVPK("y"));
}

TEST_F(ExtractFixture, SettingsFileChoice) {
  const std::string gi = "\"GameInfo\"\n{\n}\n";
  // The comment at the end of each text tells the two files apart after extraction: "//top" must
  // be the one stored. Two files named gameinfo.gi are thus no conflict, unlike two .gi files with
  // other names below.
  auto r = extractArchive({{"gameinfo.gi", gi + "//top"}, {"extra/gameinfo.gi", gi + "//deep"}, {"m.vpk", FakeVPK("m")}},
                          true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Config, "gameinfo.gi");
  EXPECT_EQ(ReadTestFile(dest + "/gameinfo.gi"), gi + "//top");

  fs::remove_all(dest);
  r = extractArchive({{"a.gi", gi}, {"b.gi", gi}}, true);
  EXPECT_EQ(errorOf(r), "the archive has 2 .gi files and none is named gameinfo.gi: add the one you want as a file");

  fs::remove_all(dest);
  // The block is never closed, so the settings don't parse. That refuses the archive as a whole:
  // the valid m.vpk beside it must not be left in dest either.
  r = extractArchive({{"gameinfo.gi", "GameInfo {"}, {"m.vpk", FakeVPK("m")}});
  EXPECT_TRUE(errorOf(r).starts_with("the gameinfo.gi can't be read: ")) << errorOf(r);
  EXPECT_TRUE(ListAll(dest).empty());

  fs::remove_all(dest);
  // A single .gi file needs no particular name. It is stored as gameinfo.gi, and an archive with
  // settings but no VPK counts as installable, with Files empty.
  r = extractArchive({{"custom.gi", gi}}, true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->Files.empty());
  EXPECT_EQ(ReadTestFile(dest + "/gameinfo.gi"), gi);
}

TEST_F(ExtractFixture, RefusalsInOrder) {
  struct Case {
    std::vector<ArchiveEntry> entries;
    std::string want;
  };
  // The listing names at most three entries, without their folders: of five files it shows 1.txt,
  // 2.txt (from d/2.txt) and 3.txt, then "and more". Names starting with a dot count neither as
  // mods nor as contents, so the archive holding only those gets the message without a list. A bad
  // VPK, in contrast, is named with its folder, "x/bad.vpk".
  const std::vector<Case> cases = {
      {{{"pak01_dir.vpk", FakeVPK("d")}, {"pak01_000.vpk", FakeVPK("0")}},
       "pak01_000.vpk is part of a multi-file VPK, which is not supported"},
      {{{"inner.zip", "PK"}, {"notes.txt", "x"}},
       "no .vpk in the archive (it contains inner.zip: extract it and add the .vpk)"},
      {{{"1.txt", ""}, {"d/2.txt", ""}, {"3.txt", ""}, {"4.txt", ""}, {"5.txt", ""}},
       "no .vpk or gameinfo.gi file found in the archive (it contains 1.txt, 2.txt, 3.txt and more): the loader "
       "can't install it"},
      {{{"1.txt", ""}}, "no .vpk or gameinfo.gi file found in the archive (it contains 1.txt): the loader can't install it"},
      {{{"._mod.vpk", "junk"}, {".hidden.gi", "junk"}}, "no .vpk or gameinfo.gi file found in the archive"},
      {{{"good.vpk", FakeVPK("g")}, {"x/bad.vpk", "not a vpk at all"}}, "x/bad.vpk is not a valid VPK"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest);
    auto r = extractArchive(c.entries);
    EXPECT_EQ(errorOf(r), c.want);
    // Matters most for the last case: good.vpk is valid and comes first, yet it must not stay
    // behind once x/bad.vpk is refused.
    EXPECT_TRUE(ListAll(dest).empty()) << c.want;
  }
}

TEST_F(ExtractFixture, LooseFiles) {
  struct Case {
    std::string name;
    std::string data;
    std::string want;  // stored name, or the error text
  };
  const std::string notOurs = "not a .zip, .rar, .7z, .vpk or gameinfo.gi file";
  // Characters outside the allowed set become '_', so "(v2)" turns into "_v2_" while spaces stay.
  // Leading dots go: ".vpk" leaves "vpk", which gets the extension again, and ". . ." leaves
  // nothing, so "mod" stands in. A Windows path is cut at its last backslash. "weird" has no
  // extension and is taken as a VPK by its bytes, while "fake.vpk" is refused by its bytes.
  // huge.gi is one byte over 2 MiB (2097152), and broken.gi lacks its closing brace.
  const std::vector<Case> cases = {
      {"My Mod (v2).vpk", FakeVPK("1"), "My Mod _v2_.vpk"},
      {".vpk", FakeVPK("2"), "vpk.vpk"},
      {". . .", FakeVPK("3"), "mod.vpk"},
      {"weird", FakeVPK("4"), "weird.vpk"},
      {"C:\\Users\\x\\Downloads\\odd.vpk", FakeVPK("5"), "odd.vpk"},
      {"fake.vpk", "hello", notOurs},
      {"huge.gi", std::string(2097153, ' '), notOurs},
      {"my.gi", "\"GameInfo\"\n{\n}\n", "gameinfo.gi"},
      {"broken.gi", "\"GameInfo\"\n{\n", notOurs},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest);
    // One fixed name on disk for all cases, so the stored name can only come from c.name.
    const std::string src = dir / "incoming";
    WriteTestFile(src, c.data);
    auto r = extract(src, c.name);
    if (c.want == notOurs) {
      EXPECT_EQ(errorOf(r), notOurs) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(ListAll(dest), std::vector<std::string>{c.want}) << c.name;
    EXPECT_EQ(ReadTestFile(dest + "/" + c.want), c.data);
  }
}

// Entry names never choose where a file lands.
TEST_F(ExtractFixture, HostileNamesStayInside) {
  auto r = extractArchive({{"../x.vpk", FakeVPK("up")},
                           {"/tmp/abs.vpk", FakeVPK("abs")},
                           {"..\\..\\win.vpk", FakeVPK("win")},
                           {"a/../../../../etc/evil$|*.vpk", FakeVPK("evil")}});
  ASSERT_TRUE(r) << r.error().text();
  // The order follows the whole entry path with backslashes read as slashes, not the bare name:
  // "../../win.vpk" sorts before "../x.vpk", then "/tmp/abs.vpk", then "a/...". Bare names would
  // have put abs.vpk first. The run "$|*" shrinks to a single '_'.
  EXPECT_EQ(r->Files, (std::vector<std::string>{"win.vpk", "x.vpk", "abs.vpk", "evil_.vpk"}));
  // Lists the parent of dest, since "../x.vpk" taken literally would land there and a look into
  // dest alone would miss it.
  EXPECT_EQ(ListAll(dir.path()), (std::vector<std::string>{"in.zip", "out", "out/abs.vpk", "out/evil_.vpk",
                                                           "out/win.vpk", "out/x.vpk"}));
  // Another program may own a /tmp/abs.vpk on this machine, so its mere existence is no failure;
  // only this test's content in it is.
  EXPECT_FALSE(fs::exists("/tmp/abs.vpk") && ReadTestFile("/tmp/abs.vpk") == FakeVPK("abs"));
}

TEST_F(ExtractFixture, BombRefusedBeforeWriting) {
  std::vector<ArchiveEntry> entries;
  // The third field is padding appended to the data: 12 entries of 8 MiB make the 96.0 MB of the
  // message, and as the padding compresses well, the archive itself stays under 2 MiB.
  for (int i = 0; i < 12; i++) entries.push_back({fmt::format("part{}.vpk", i), FakeVPK("z"), 8 << 20});
  const std::string src = dir / "bomb.zip";
  WriteArchive(src, entries);
  ASSERT_LT(fs::file_size(src), 2u << 20);  // ~100 MB of VPKs in a small file
  Room room;
  // A made-up 64 MiB keeps the outcome independent of the real disk. No placeDir is set in this
  // Room, so the message speaks of the unpacked size alone and counts no copy into the game
  // folder.
  room.diskFree = [](const std::string&) -> Result<uint64_t> { return uint64_t{64} << 20; };
  auto r = extract(src, "download.zip", Context::Background(), nullptr, room);
  EXPECT_EQ(errorOf(r), "the archive unpacks to 96.0 MB of VPKs but the disk has only 64.0 MB free");
  EXPECT_TRUE(ListAll(dest).empty());
}

// The apply that follows an install copies the VPKs into the game's addons
// folder: that copy needs room too, on the store's disk unless reflinks
// share the blocks or the pak is placed as a hard link, else on the game's
// disk.
TEST_F(ExtractFixture, RoomForTheCopyIntoTheGameFolder) {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 4; i++) entries.push_back({fmt::format("part{}.vpk", i), FakeVPK("z"), 1 << 20});
  const std::string src = dir / "mods.zip";
  WriteArchive(src, entries);
  const std::string addons = dir / "game/citadel/addons";
  constexpr uint64_t MiB = 1 << 20;
  struct Case {
    fsutil::CopyCost cost;
    uint64_t storeFree, gameFree;
    std::string want;  // error text, or "<ok>"
  } cases[] = {
      {fsutil::CopyCost::kShared, 6 * MiB, 0, "<ok>"},
      {fsutil::CopyCost::kLinked, 6 * MiB, 0, "<ok>"},
      {fsutil::CopyCost::kSameFileSystem, 6 * MiB, 6 * MiB,
       "the archive unpacks to 4.0 MB of VPKs, copied once more into the game folder, but the disk has "
       "only 6.0 MB free for both"},
      {fsutil::CopyCost::kSameFileSystem, 9 * MiB, 9 * MiB, "<ok>"},
      {fsutil::CopyCost::kOtherFileSystem, 6 * MiB, 3 * MiB,
       "the archive's 4.0 MB of VPKs don't fit into the game folder: its disk has only 3.0 MB free"},
      {fsutil::CopyCost::kOtherFileSystem, 6 * MiB, 6 * MiB, "<ok>"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest);
    Room room{.placeDir = addons};
    room.diskFree = [&](const std::string& d) -> Result<uint64_t> {
      // Any path that doesn't start with dest counts as the game's disk. Should ExtractCtx ever
      // ask about a parent of dest instead, the store would get gameFree here, and the kShared and
      // kLinked cases would fail with 0 bytes free.
      return d.starts_with(dest) ? c.storeFree : c.gameFree;
    };
    room.copyCost = [&](const std::string& from, const std::string& to) {
      EXPECT_EQ(from, dest);
      EXPECT_EQ(to, addons);
      return c.cost;
    };
    auto r = ExtractCtx(Context::Background(), src, dest, "mods.zip", nullptr, room);
    EXPECT_EQ(errorOf(r), c.want) << static_cast<int>(c.cost);
    if (!r) { EXPECT_TRUE(ListAll(dest).empty()); }
  }
}

TEST_F(ExtractFixture, ProgressAndCancellation) {
  const std::string src = dir / "big.zip";
  WriteArchive(src, {{"a.vpk", FakeVPK("a"), 3 << 20}, {"b.vpk", FakeVPK("b"), 3 << 20}, {"c.txt", "x"}});
  int64_t lastDone = 0, lastTotal = 0;
  auto r = extract(src, "big.zip", Context::Background(), [&](int64_t d, int64_t t) {
    // Progress may repeat a value but must not go back, also when the second file starts: the
    // count runs over the whole archive, not per file.
    EXPECT_GE(d, lastDone);
    lastDone = d;
    lastTotal = t;
  });
  ASSERT_TRUE(r) << r.error().text();
  // The factor 2 stands for the two VPKs, which are equally long, not for two passes over the
  // data. c.txt is not unpacked and so not part of the total.
  EXPECT_EQ(lastTotal, 2 * (static_cast<int64_t>(FakeVPK("a").size()) + (3 << 20)));
  EXPECT_EQ(lastDone, lastTotal);

  fs::remove_all(dest);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The init-capture names cancel because it is a structured binding, which C++17 doesn't let a
  // lambda capture directly.
  r = extract(src, "big.zip", ctx, [&, &cancel = cancel](int64_t d, int64_t) {
    // a.vpk is a little over 3 MiB, so passing 4 MiB means it is complete and b.vpk is under way.
    // The cancel must therefore clear away both a finished and a half-written file.
    if (d > (4 << 20)) cancel();
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCanceled)) << r.error().text();
  EXPECT_TRUE(ListAll(dest).empty());
}

TEST_F(ExtractFixture, RarArchivesHoldingVPKs) {
  for (const char* name : {"vpks4.rar", "vpks5.rar"}) {
    fs::remove_all(dest);
    auto r = extract(TestDataPath("mods", name), name);
    ASSERT_TRUE(r) << name << ": " << r.error().text();
    // mod.vpk comes ahead of extra.vpk, so the bare names alone don't decide the order here
    // either.
    EXPECT_EQ(r->Files, (std::vector<std::string>{"mod.vpk", "extra.vpk"})) << name;
    EXPECT_EQ(r->Config, "gameinfo.gi");
    // Compares the end of the file, which would be missing if unpacking stopped early.
    EXPECT_TRUE(ReadTestFile(dest + "/extra.vpk").ends_with("rar-extra")) << name;
  }
}

TEST_F(ExtractFixture, EncryptedArchivesSaySo) {
  const std::string pwZip = dir / "pw.zip";
  WriteArchive(pwZip, {{"mod.vpk", FakeVPK("secret")}}, false, "letmein");
  for (const std::string& src :
       {pwZip, TestDataPath("mods", "aes_data.7z"), TestDataPath("mods", "aes_headers.7z"), FixturePath("archives/sharpcompress_7Zip.LZMA.Aes.7z"),
        FixturePath("archives/test_read_format_7zip_encryption.7z"), FixturePath("archives/test_read_format_rar4_encrypted.rar"),
        FixturePath("archives/test_read_format_rar5_encrypted.rar"),
        FixturePath("archives/test_read_format_zip_traditional_encryption_data.zip"),
        FixturePath("archives/test_read_format_zip_winzip_aes256.zip")}) {
    fs::remove_all(dest);
    // The name "x" has no extension to go by, so the encryption has to be found in the file
    // itself.
    auto r = extract(src, "x");
    ASSERT_FALSE(r) << src;
    EXPECT_TRUE(r.error().Is(ErrEncryptedArchive)) << src << ": " << r.error().text();
    // Callers can test for ErrEncryptedArchive, but the user only sees the text, so the word must
    // be in there too.
    EXPECT_NE(r.error().text().find("encrypted"), std::string::npos);
    EXPECT_TRUE(ListAll(dest).empty()) << src;
  }
}

// Real archives of every codec: none of them holds a VPK, so each must give
// the listing refusal naming what it holds, never a crash or a stray file;
// the few that cannot be listed say why.
TEST_F(ExtractFixture, RealArchivesWithoutVPKs) {
  const std::string rarPart =
      " is one part of a RAR archive split into several files, which the loader can't read: extract it yourself "
      "(all parts in one folder) and add the .vpk";
  // Fixtures whose refusal differs from the usual listing, by file name with the exact text. The
  // nested zip belongs here because an archive inside gets its own advice, and the empty 7z
  // because there is nothing to name.
  const std::map<std::string, std::string> unlisted = {
      {"sharpcompress_Rar.solid.rar", "reading rar: RAR solid archive support unavailable."},
      {"test_read_format_zip_padded1.zip", "not a .zip, .rar, .7z, .vpk or gameinfo.gi file"},
      {"test_read_format_zip_nested.zip", "no .vpk in the archive (it contains small.zip: extract it and add the .vpk)"},
      {"test_read_format_7zip_empty_archive.7z", "no .vpk or gameinfo.gi file found in the archive"},
      {"test_rar_multivolume_single_file.part1.rar", "test_rar_multivolume_single_file.part1.rar" + rarPart},
      {"test_rar_multivolume_single_file.part2.rar", "test_rar_multivolume_single_file.part2.rar" + rarPart},
      {"test_rar_multivolume_single_file.part3.rar", "test_rar_multivolume_single_file.part3.rar" + rarPart},
  };
  int listed = 0;
  for (const auto& e : fs::directory_iterator(FixturePath("archives"))) {
    const std::string name = e.path().filename().string();
    // Encrypted fixtures fail with another error and have a test of their own. "ncrypt" without
    // its first letter matches both "Encrypted" and "encrypted".
    if (name.find("ncrypt") != std::string::npos || name.find("Aes") != std::string::npos ||
        name.find("aes") != std::string::npos) {
      continue;
    }
    SCOPED_TRACE(name);
    fs::remove_all(dest);
    // Goes in under its real name, since the refusal of a RAR part repeats that name.
    auto r = extract(e.path().string(), name);
    ASSERT_FALSE(r);
    const std::string t = r.error().text();
    if (auto it = unlisted.find(name); it != unlisted.end()) {
      EXPECT_EQ(t, it->second);
    } else {
      EXPECT_TRUE(t.starts_with("no .vpk or gameinfo.gi file found in the archive (it contains ") &&
                  t.ends_with("): the loader can't install it"))
          << t;
      listed++;
    }
    EXPECT_TRUE(ListAll(dest).empty());
  }
  // Without this floor the loop would also pass on a folder that is empty or has lost most of its
  // archives.
  EXPECT_GE(listed, 50);
  auto r = extract(FixturePath("archives/sharpcompress_Zip.zip64.zip"), "z.zip");
  // Exactly three entries, so no "and more" follows, and the Cyrillic name must come through as
  // UTF-8.
  EXPECT_EQ(errorOf(r), "no .vpk or gameinfo.gi file found in the archive (it contains тест.txt, test.exe, test.jpg): "
                        "the loader can't install it");
  r = extract(FixturePath("archives/sharpcompress_7Zip.BCJ2.7z"), "z.7z");
  EXPECT_TRUE(errorOf(r).starts_with("no .vpk or gameinfo.gi file found in the archive (it contains ")) << errorOf(r);
}

// The game's directory VPKs keep their files' data in numbered archive
// files beside them; alone, such a directory gives the game nothing.
TEST_F(ExtractFixture, ADirectoryVPKWithoutItsArchiveFilesIsRefused) {
  struct Case {
    std::string fixture;  // under vpk/
    std::string name;     // as dropped, or its path inside a zip
    bool inZip;
    std::string want;  // empty: installed
  };
  // The missing files' names are built from the name as dropped: "test_dir.vpk" loses "_dir" and
  // gives test_001.vpk and test_099.vpk, whatever the fixture is called. Inside a zip the folder
  // is left out of the message. The two cases with an empty want show that "_dir" in the name is
  // no ground for refusal: pak01_dir.vpk is installed.
  const Case cases[] = {
      {"steamdb_test_dir.vpk", "steamdb_test_dir.vpk", false,
       "steamdb_test_dir.vpk holds only the index of a multi-file VPK: its data is in steamdb_test_000.vpk, "
       "which is not there (multi-file VPKs are not supported)"},
      {"pyvpk_test_dir.vpk", "test_dir.vpk", false,
       "test_dir.vpk holds only the index of a multi-file VPK: its data is in test_001.vpk, test_099.vpk, "
       "which are not there (multi-file VPKs are not supported)"},
      {"platform_misc_dir.vpk", "mod/platform_misc_dir.vpk", true,
       "platform_misc_dir.vpk holds only the index of a multi-file VPK: its data is in platform_misc_000.vpk, "
       "which is not there (multi-file VPKs are not supported)"},
      {"deadlock_citadel_turkish_pak01_dir.vpk", "pak01_dir.vpk", false, ""},
      {"preload.vpk", "mod/preload.vpk", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    const std::string vpk = FixturePath("vpk/" + c.fixture);
    std::string src = vpk;
    if (c.inZip) {
      src = dir / "in.zip";
      WriteArchive(src, {{c.name, ReadTestFile(vpk)}, {"readme.txt", "hi"}});
    }
    auto r = extract(src, c.inZip ? "in.zip" : c.name);
    EXPECT_EQ(errorOf(r), c.want.empty() ? "<ok>" : c.want);
    if (!c.want.empty()) {
      EXPECT_TRUE(ListAll(dest).empty());
    }
  }
}

// Pieces of split archives are named as such, whether they start like a
// whole archive (the first piece) or not (the others).
TEST_F(ExtractFixture, PiecesOfSplitArchivesSaySoPlainly) {
  const std::string whole = dir / "whole.7z";
  WriteArchive(whole, {{"mod.vpk", FakeVPK("split") + std::string(4000, 'x')}}, true);
  const std::string data = ReadTestFile(whole);
  const std::string zipPath = dir / "whole.zip";
  WriteArchive(zipPath, {{"mod.vpk", FakeVPK("split") + std::string(4000, 'y')}});
  const std::string zip = ReadTestFile(zipPath);
  // Two pieces of advice, because the remedies differ: pieces of a 7z or zip can be joined into
  // one file, while RAR parts have to be extracted together.
  const std::string join =
      " is one piece of an archive split into several files, which the loader can't read: join the pieces into "
      "one archive first (7-Zip can do it) and add that";
  const std::string rar =
      " is one part of a RAR archive split into several files, which the loader can't read: extract it yourself "
      "(all parts in one folder) and add the .vpk";
  struct Case {
    std::string name;
    std::string data;
    std::string want;
  };
  // The first half of the 7z still starts with its signature, the second half doesn't, and both
  // must get the same answer. Mod.R00 is 100 letters 'r', so only its name gives it away, in upper
  // case too. The name alone isn't enough, though: all of data under "Mod.7z.001" installs.
  // "Mod.1" doesn't count as a piece, and neither does "part1.zip", whose empty want stands for a
  // plain "bad zip: " error.
  const Case cases[] = {
      {"Mod.7z.001", data.substr(0, data.size() / 2), "Mod.7z.001" + join},
      {"Mod.7z.002", data.substr(data.size() / 2), "Mod.7z.002" + join},
      {"Mod.zip.001", zip.substr(0, zip.size() / 2), "Mod.zip.001" + join},
      {"Mod.z01", std::string("PK\x07\x08", 4) + zip.substr(4, 100), "Mod.z01" + join},
      {"Mod.001", data.substr(data.size() / 2), "Mod.001" + join},
      {"Mod.R00", std::string(100, 'r'), "Mod.R00" + rar},
      {"test_rar_multivolume_single_file.part1.rar",
       ReadTestFile(FixturePath("archives/test_rar_multivolume_single_file.part1.rar")),
       "test_rar_multivolume_single_file.part1.rar" + rar},
      {"test_rar_multivolume_single_file.part2.rar",
       ReadTestFile(FixturePath("archives/test_rar_multivolume_single_file.part2.rar")),
       "test_rar_multivolume_single_file.part2.rar" + rar},
      // A "piece" that reads as a whole archive is one.
      {"Mod.7z.001", data, "<ok>"},
      // Names that merely look alike.
      {"Mod.1", data.substr(data.size() / 2), "not a .zip, .rar, .7z, .vpk or gameinfo.gi file"},
      {"part1.zip", zip.substr(0, zip.size() / 2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    const std::string src = dir / "incoming";
    WriteTestFile(src, c.data);
    auto r = extract(src, c.name);
    if (c.want.empty()) {
      EXPECT_TRUE(errorOf(r).starts_with("bad zip: ")) << errorOf(r);
    } else {
      EXPECT_EQ(errorOf(r), c.want);
    }
    if (!r) {
      EXPECT_TRUE(ListAll(dest).empty());
    }
  }
}

// A 7z archive that stops before its index (a download cut short, or the
// first piece of a split archive under a plain ".7z" name) is told by its
// start header, whatever it is called.
TEST_F(ExtractFixture, A7zArchiveThatEndsEarlySaysSo) {
  for (const std::string fixture : {"sharpcompress_7Zip.LZMA2.7z", "sharpcompress_7Zip.BCJ2.7z",
                                    "test_read_format_7zip_copy_2.7z"}) {
    const std::string data = ReadTestFile(FixturePath("archives/" + fixture));
    // Keeps the cut at half the size from falling inside the 32-byte start header, which the first
    // cut already covers.
    ASSERT_GT(data.size(), 64u) << fixture;
    // A 7z file starts with a 32-byte header that says where the index ends. The cuts stop inside
    // that header (20), right after it (32), midway, and one byte short of the end; all must give
    // the same error.
    for (size_t cut : {size_t{20}, size_t{32}, data.size() / 2, data.size() - 1}) {
      SCOPED_TRACE(fixture + " cut at " + std::to_string(cut));
      fs::remove_all(dest);
      const std::string src = dir / "Mod.7z";
      WriteTestFile(src, data.substr(0, cut));
      auto r = extract(src, "Mod.7z");
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(ErrArchiveEndsEarly));
      EXPECT_EQ(r.error().text(),
                "bad 7z archive: it ends early: the file is cut short, or it is one piece of an archive split into "
                "several files (download it again, or join the pieces into one archive first and add that)");
      EXPECT_TRUE(ListAll(dest).empty());
    }
  }
  // An index that is all there but damaged is another fault.
  std::string damaged = ReadTestFile(FixturePath("archives/sharpcompress_7Zip.LZMA2.7z"));
  // Changes the last byte but not the length, so the file reaches as far as its start header says.
  // It still counts as a bad 7z archive, but the advice to download it again or join pieces must
  // not be given.
  damaged.back() ^= 0x5a;
  const std::string src = dir / "Damaged.7z";
  WriteTestFile(src, damaged);
  auto r = extract(src, "Damaged.7z");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Is(ErrArchiveEndsEarly)) << r.error().text();
  EXPECT_TRUE(r.error().text().starts_with("bad 7z archive: ")) << r.error().text();
}

TEST(ArchiveKind, BySignature) {
  EXPECT_EQ(archiveKind(std::string("PK\x03\x04", 4)), ArchiveKind::Zip);
  // An empty zip has no entry and starts right with this end record, so it must count as a zip as
  // well.
  EXPECT_EQ(archiveKind(std::string("PK\x05\x06", 4)), ArchiveKind::Zip);
  EXPECT_EQ(archiveKind(std::string("7z\xBC\xAF\x27\x1C", 6)), ArchiveKind::SevenZip);
  // One byte short of the 7z signature: a partial match is no match, as with the bare "PK" below.
  EXPECT_EQ(archiveKind(std::string("7z\xBC\xAF\x27", 5)), ArchiveKind::None);
  // These six bytes are common to the RAR 4 and RAR 5 signatures, which differ only after them.
  EXPECT_EQ(archiveKind("Rar!\x1a\x07"), ArchiveKind::Rar);
  EXPECT_EQ(archiveKind(std::string("\x34\x12\xAA\x55", 4)), ArchiveKind::VPK);
  EXPECT_EQ(archiveKind("PK"), ArchiveKind::None);
}

}  // namespace
}  // namespace tov::mods
