#include "mods/extract.h"

#include <gtest/gtest.h>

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
  std::string dest = dir / "out";

  Result<Extracted> extract(const std::string& src, const std::string& name = "download.zip",
                            const Ctx& ctx = Context::Background(), const ProgressFunc& p = nullptr) {
    return ExtractCtx(ctx, src, dest, name, p);
  }
  Result<Extracted> extractArchive(const std::vector<ArchiveEntry>& entries, bool sevenZip = false) {
    const std::string src = dir / (sevenZip ? "in.7z" : "in.zip");
    WriteArchive(src, entries, sevenZip);
    return extract(src);
  }
  std::string errorOf(const Result<Extracted>& r) { return r ? std::string("<ok>") : r.error().text(); }
};

TEST_F(ExtractFixture, OrdersAndRenamesVPKs) {
  auto r = extractArchive({{"Mod/B.vpk", FakeVPK("B")}, {"mod/a.vpk", FakeVPK("a")}, {"readme.txt", "hi"}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Files, (std::vector<std::string>{"a.vpk", "B.vpk"}));
  EXPECT_EQ(r->Config, "");
  EXPECT_EQ(ReadTestFile(dest + "/B.vpk"), FakeVPK("B"));
  EXPECT_EQ(ListAll(dest), (std::vector<std::string>{"B.vpk", "a.vpk"}));

  fs::remove_all(dest);
  r = extractArchive({{"x/mod.vpk", FakeVPK("x")}, {"y/mod.vpk", FakeVPK("y")}});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Files, (std::vector<std::string>{"mod.vpk", "2_mod.vpk"}));
  EXPECT_EQ(ReadTestFile(dest + "/2_mod.vpk"), FakeVPK("y"));
}

TEST_F(ExtractFixture, SettingsFileChoice) {
  const std::string gi = "\"GameInfo\"\n{\n}\n";
  auto r = extractArchive({{"gameinfo.gi", gi + "//top"}, {"extra/gameinfo.gi", gi + "//deep"}, {"m.vpk", FakeVPK("m")}},
                          true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Config, "gameinfo.gi");
  EXPECT_EQ(ReadTestFile(dest + "/gameinfo.gi"), gi + "//top");

  fs::remove_all(dest);
  r = extractArchive({{"a.gi", gi}, {"b.gi", gi}}, true);
  EXPECT_EQ(errorOf(r), "the archive has 2 .gi files and none is named gameinfo.gi: add the one you want as a file");

  fs::remove_all(dest);
  r = extractArchive({{"gameinfo.gi", "GameInfo {"}, {"m.vpk", FakeVPK("m")}});
  EXPECT_TRUE(errorOf(r).starts_with("the gameinfo.gi can't be read: ")) << errorOf(r);
  EXPECT_TRUE(ListAll(dest).empty());

  fs::remove_all(dest);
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
  EXPECT_EQ(r->Files, (std::vector<std::string>{"win.vpk", "x.vpk", "abs.vpk", "evil_.vpk"}));
  EXPECT_EQ(ListAll(dir.path()), (std::vector<std::string>{"in.zip", "out", "out/abs.vpk", "out/evil_.vpk",
                                                           "out/win.vpk", "out/x.vpk"}));
  EXPECT_FALSE(fs::exists("/tmp/abs.vpk") && ReadTestFile("/tmp/abs.vpk") == FakeVPK("abs"));
}

TEST_F(ExtractFixture, BombRefusedBeforeWriting) {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 12; i++) entries.push_back({fmt::format("part{}.vpk", i), FakeVPK("z"), 8 << 20});
  const std::string src = dir / "bomb.zip";
  WriteArchive(src, entries);
  ASSERT_LT(fs::file_size(src), 2u << 20);  // ~100 MB of VPKs in a small file
  auto saved = diskFree;
  diskFree = [](const std::string&) -> Result<uint64_t> { return uint64_t{64} << 20; };
  auto r = extract(src);
  diskFree = saved;
  EXPECT_EQ(errorOf(r), "the archive unpacks to 96.0 MB of VPKs but the disk has only 64.0 MB free");
  EXPECT_TRUE(ListAll(dest).empty());
}

TEST_F(ExtractFixture, ProgressAndCancellation) {
  const std::string src = dir / "big.zip";
  WriteArchive(src, {{"a.vpk", FakeVPK("a"), 3 << 20}, {"b.vpk", FakeVPK("b"), 3 << 20}, {"c.txt", "x"}});
  int64_t lastDone = 0, lastTotal = 0;
  auto r = extract(src, "big.zip", Context::Background(), [&](int64_t d, int64_t t) {
    EXPECT_GE(d, lastDone);
    lastDone = d;
    lastTotal = t;
  });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(lastTotal, 2 * (static_cast<int64_t>(FakeVPK("a").size()) + (3 << 20)));
  EXPECT_EQ(lastDone, lastTotal);

  fs::remove_all(dest);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  r = extract(src, "big.zip", ctx, [&, &cancel = cancel](int64_t d, int64_t) {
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
    EXPECT_EQ(r->Files, (std::vector<std::string>{"mod.vpk", "extra.vpk"})) << name;
    EXPECT_EQ(r->Config, "gameinfo.gi");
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
    auto r = extract(src, "x");
    ASSERT_FALSE(r) << src;
    EXPECT_TRUE(r.error().Is(ErrEncryptedArchive)) << src << ": " << r.error().text();
    EXPECT_NE(r.error().text().find("encrypted"), std::string::npos);
    EXPECT_TRUE(ListAll(dest).empty()) << src;
  }
}

// Real archives of every codec: none of them holds a VPK, so each must give
// the listing refusal (naming what it holds), never a crash or a stray file.
TEST_F(ExtractFixture, RealArchivesWithoutVPKs) {
  for (const auto& e : fs::directory_iterator(FixturePath("archives"))) {
    const std::string name = e.path().filename().string();
    if (name.find("ncrypt") != std::string::npos || name.find("Aes") != std::string::npos ||
        name.find("aes") != std::string::npos) {
      continue;
    }
    fs::remove_all(dest);
    auto r = extract(e.path().string(), name);
    ASSERT_FALSE(r) << name;
    const std::string t = r.error().text();
    EXPECT_TRUE(t.starts_with("no .vpk") || t.starts_with("bad ") || t.starts_with("reading rar: ") || t.starts_with("not a .zip") ||
                t.find(": ") != std::string::npos)
        << name << ": " << t;
    EXPECT_TRUE(ListAll(dest).empty()) << name;
  }
  auto r = extract(FixturePath("archives/sharpcompress_Zip.zip64.zip"), "z.zip");
  EXPECT_EQ(errorOf(r), "no .vpk or gameinfo.gi file found in the archive (it contains тест.txt, test.exe, test.jpg): "
                        "the loader can't install it");
  r = extract(FixturePath("archives/sharpcompress_7Zip.BCJ2.7z"), "z.7z");
  EXPECT_TRUE(errorOf(r).starts_with("no .vpk or gameinfo.gi file found in the archive (it contains ")) << errorOf(r);
}

TEST(ArchiveKind, BySignature) {
  EXPECT_EQ(archiveKind(std::string("PK\x03\x04", 4)), ArchiveKind::Zip);
  EXPECT_EQ(archiveKind(std::string("PK\x05\x06", 4)), ArchiveKind::Zip);
  EXPECT_EQ(archiveKind(std::string("7z\xBC\xAF\x27\x1C", 6)), ArchiveKind::SevenZip);
  EXPECT_EQ(archiveKind(std::string("7z\xBC\xAF\x27", 5)), ArchiveKind::None);
  EXPECT_EQ(archiveKind("Rar!\x1a\x07"), ArchiveKind::Rar);
  EXPECT_EQ(archiveKind(std::string("\x34\x12\xAA\x55", 4)), ArchiveKind::VPK);
  EXPECT_EQ(archiveKind("PK"), ArchiveKind::None);
}

}  // namespace
}  // namespace tov::mods
