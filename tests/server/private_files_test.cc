// The data folder's private files stay private whatever their old modes,
// and a token someone else could have written is never used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include "base/wide_windows.h"
#endif

#include "fsutil/fsutil.h"
#include "mods/state.h"
#include "server/internal.h"
#include "server/server.h"
#include "support/files.h"
#include "support/test_app.h"

namespace tov::server {
namespace {

namespace fs = std::filesystem;
using tov::testing::ReadTestFile;
using tov::testing::WriteTestFile;

#ifndef _WIN32
unsigned modeOf(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

const std::string kPlanted(32, '0');

// Plants a symbolic link at link; false when the system made none (Wine's
// CreateSymbolicLinkW reports success and makes nothing).
bool plantLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
  CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attrs = GetFileAttributesW(Widen(link).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  fs::create_symlink(target, link);
  return true;
#endif
}

TEST(PrivateFiles, WritersNarrowWideFilesAndDistrustPlantedTokens) {
  struct Case {
    std::string what;
    std::string file;                                   // in the data folder
    std::function<void(const std::string&)> plant;      // the old file, if any
    std::function<std::string(const std::string&)> act;  // returns the path written
    unsigned want;
    bool tokenReplaced = false;
  };
  auto wide = [](unsigned mode) {
    return [mode](const std::string& p) {
      WriteTestFile(p, kPlanted);
      fs::permissions(p, fs::perms(mode));
    };
  };
  auto nothing = [](const std::string&) {};
  bool noLink = false;
  auto loadToken = [](const std::string& p) {
    LoadToken(fs::path(p).parent_path().string());
    return p;
  };
  std::vector<Case> cases = {
      {"state saved over a world-writable file", "state.json", wide(0666),
       [](const std::string& p) {
         EXPECT_FALSE(mods::State().Save(p));
         return p;
       },
       0600},
      {"instance record over a readable one", "instance.json", wide(0644),
       [](const std::string& p) {
         EXPECT_FALSE(WriteInstance(fs::path(p).parent_path().string(), 1234, 1));
         return p;
       },
       0600},
      {"upload temporary", "tmp", nothing,
       [](const std::string& p) {
         tov::testing::TestApp t(fs::path(p).parent_path().string());
         auto f = t->TempFile("upload-*");
         EXPECT_TRUE(f);
         return f ? *f : p;
       },
       0600},
      {"first token", "token", nothing, loadToken, 0600},
      {"own private token is kept", "token", wide(0600), loadToken, 0600, false},
      {"token through a planted link", "token",
       [&noLink](const std::string& p) {
         WriteTestFile(p + ".target", kPlanted);
         fs::permissions(p + ".target", fs::perms(0600));
         noLink = !plantLink(p + ".target", p);
       },
       loadToken, 0600, true},
  };
#ifndef _WIN32
  // Windows files have no group or world bits, nor an owner a test can
  // give away: their folder's access rules decide.
  cases.push_back({"world-writable token", "token", wide(0666), loadToken, 0600, true});
  cases.push_back({"group-writable token", "token", wide(0620), loadToken, 0600, true});
  // Only root can plant a file owned by somebody else.
  if (::geteuid() == 0) {
    cases.push_back({"token owned by another user", "token",
                     [](const std::string& p) {
                       WriteTestFile(p, kPlanted);
                       ::chmod(p.c_str(), 0600);
                       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                     },
                     loadToken, 0600, true});
  }
#endif
  std::string skipped;
  for (const Case& c : cases) {
    tov::testing::TempDir dir;
    const std::string data = dir / "data";
    fs::create_directories(data);
    const std::string path = data + "/" + c.file;
    c.plant(path);
    if (noLink) {
      skipped = c.what;
      noLink = false;
      continue;
    }
    const std::string written = c.act(path);
#ifdef _WIN32
    // Files take the access rules of the user's own folder they are in.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << c.what;
#else
    EXPECT_EQ(modeOf(written), c.want) << c.what;
#endif
    if (c.file == "token") {
      const std::string token = ReadTestFile(path);
      EXPECT_EQ(token == kPlanted, !c.tokenReplaced && token.size() == kPlanted.size()) << c.what;
      EXPECT_EQ(LoadToken(data), token) << c.what << ": kept once it is ours";
      if (c.tokenReplaced) {
        EXPECT_EQ(token.size(), 48u) << c.what;
      }
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "every case ran but \"" << skipped << "\": no symbolic links here";
}

}  // namespace
}  // namespace tov::server
