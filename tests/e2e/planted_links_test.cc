// A data folder left open to others may hold another user's links in place
// of the loader's own files and folders. One start of the real loader must
// follow none of them: the user's files behind them stay exactly as they
// were, and the loader works on real folders and files of its own.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "support/files.h"
#include "support/process.h"

namespace tov {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::LoaderBinary;
using testing::Process;
using testing::ReadTestFile;
using testing::TempDir;
using testing::WriteTestFile;

// Everything below path as "name=content (mode)" lines: what must not change.
std::string snapshot(const fs::path& path) {
  std::string out;
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return ReadTestFile(path.string()) + " (" + std::to_string(st.st_mode & 07777) + ")";
  }
  for (const auto& e : fs::recursive_directory_iterator(path, ec)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    out += fs::relative(e.path(), path).string() + "=" + (e.is_regular_file() ? ReadTestFile(e.path().string()) : "") +
           " (" + std::to_string(st.st_mode & 07777) + ")\n";
  }
  return out;
}

TEST(PlantedLinks, OneStartFollowsNoneOfThem) {
  TempDir dir;
  auto env = IsolatedEnv(dir);
  const fs::path data = dir / "local/TovLoader";
  const fs::path mine = dir / "home";  // the user's own files, the links' targets
  fs::create_directories(data);
  ::chmod(data.c_str(), 0777);
  // The other user: root's tests give the links to nobody, as a real
  // second user's would be; otherwise they are this user's own.
  const bool root = ::geteuid() == 0;

  struct Case {
    std::string entry;   // in the data folder
    std::string target;  // the user's file or folder it leads to
    bool folder;
  };
  const std::vector<Case> cases = {
      {"tmp", "Documents", true},
      {"cache", "Pictures", true},
      {"mods", "Mods on another disk", true},
      {"WebView2", "Browser profile", true},
      {"loader.log", ".bashrc", false},
      {"loader.log.1", ".profile", false},
      {"state.json", "notes.json", false},
      {"instance.json", "instance notes", false},
      {"token", "token notes", false},
  };
  std::map<std::string, std::string> before;
  for (const Case& c : cases) {
    const fs::path target = mine / c.target;
    if (c.folder) {
      for (int i = 0; i < 3; i++) WriteTestFile((target / ("file" + std::to_string(i) + ".txt")).string(), "keep me");
      WriteTestFile((target / "old.part").string(), "an old partial download name");
    } else {
      WriteTestFile(target.string(), "{\"keep\": \"me\"}\n");
      fs::permissions(target, fs::perms(0644));
    }
    fs::create_symlink(target, data / c.entry);
    if (root) {
      ASSERT_EQ(::lchown((data / c.entry).c_str(), 65534, 65534), 0);
    }
    before[c.entry] = snapshot(target);
  }
  // A real folder of another user's where the picture cache's rules would
  // prune it: set aside whole (only root can give one away).
  if (root) {
    fs::remove(data / "cache");
    WriteTestFile((data / "cache/theirs.img").string(), "theirs");
    ASSERT_EQ(::chown((data / "cache").c_str(), 65534, 65534), 0);
  }

  Process p(LoaderBinary(), {"--background"}, env);
  ASSERT_TRUE(testing::WaitUntil(30, [&] {
    return fs::is_regular_file(data / "instance.json") &&
           ReadTestFile((data / "loader.log").string()).find("UI at") != std::string::npos;
  })) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20), 0) << p.Stderr();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(snapshot(mine / c.target), before[c.entry]) << "the user's files behind the link are untouched";
    std::error_code ec;
    EXPECT_FALSE(fs::is_symlink(data / c.entry, ec)) << "no longer a link";
  }
  // The linked store is set aside, still leading to the user's mods.
  EXPECT_TRUE(fs::is_symlink(data / "mods.set-aside"));
  EXPECT_TRUE(fs::is_regular_file(data / "loader.log"));
  if (root) {
    EXPECT_EQ(ReadTestFile((data / "cache.set-aside/theirs.img").string()), "theirs");
  }
  const std::string log = ReadTestFile((data / "loader.log").string());
  EXPECT_NE(log.find("data folder: it was open to other users"), std::string::npos) << log;
  EXPECT_NE(log.find("data folder: tmp was a link; removed"), std::string::npos) << log;
}

}  // namespace
}  // namespace tov

#endif
