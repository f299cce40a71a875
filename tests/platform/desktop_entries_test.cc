// The autostart entry, the tovmod handler and its mimeapps.list default in a
// temporary home: exact contents, XDG overrides, and "a second run writes
// nothing" (checked by back-dating every file and seeing it stay old).
#include "platform/linux/desktop_entries.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "fsutil/fsutil.h"
#include "platform/linux/linux_platform.h"
#include "platform/testing_helpers.h"

namespace tov::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

constexpr int64_t kOld = 946684800;  // 2000-01-01: any write moves the time past this

// Sets access and modification time to kOld. A failure here is reported but ends only this helper,
// not the test that called it.
void backdate(const std::string& path) {
  timespec times[2] = {{kOld, 0}, {kOld, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Compares whole seconds. A missing file gives false, so a deleted file does not pass as
// untouched.
bool untouched(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == kOld;
}

// The marker stands in for a failed read, so a comparison fails with readable text and no empty
// result is dereferenced.
std::string read(const std::string& path) {
  auto r = fsutil::ReadFile(path);
  return r ? *r : "<missing>";
}

// Gives each test its own empty home. Members are destroyed in reverse order, so home_, declared
// first, outlives env_ and platform_, which depend on it.
class DesktopEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HOME", home_.path());
    // Both variables are cleared so that values from the session running the tests cannot send the
    // writes outside home_.
    env_.Set("XDG_CONFIG_HOME", std::nullopt);
    env_.Set("XDG_DATA_HOME", std::nullopt);
  }
  TempDir home_;
  ScopedEnv env_;
  LinuxPlatform platform_;
};

TEST_F(DesktopEntriesTest, RunAtStartupWritesOnlyWhatChanged) {
  const std::string path = home_ / ".config/autostart/tovloader.desktop";
  EXPECT_FALSE(platform_.GetRunAtStartup());
  // The setter returns an error that is true on failure, so false here means success; for
  // GetRunAtStartup above, false is the answer itself.
  EXPECT_FALSE(platform_.SetRunAtStartup(false, "")) << "switching off when never on";

  // The space in the path makes the quotes matter: they have to reach the Exec line unchanged.
  const std::string command = "\"/opt/Tov Loader/tovloader\" --background";
  ASSERT_FALSE(platform_.SetRunAtStartup(true, command));
  EXPECT_EQ(read(path),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tovrik Mod Loader\n"
            "Exec=\"/opt/Tov Loader/tovloader\" --background\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(platform_.GetRunAtStartup());

  // With the time set back, a rewrite with identical content would still show, which comparing
  // contents could not reveal.
  backdate(path);
  ASSERT_FALSE(platform_.SetRunAtStartup(true, command));
  EXPECT_TRUE(untouched(path)) << "the same command was written again";

  // A percent sign starts a field code in Exec, so it is doubled. The single backslash ends up as
  // four in the file: quoting makes it two, value escaping makes those four.
  ASSERT_FALSE(platform_.SetRunAtStartup(true, "\"/home/u/100%\\new/tovloader\" --background"));
  EXPECT_FALSE(untouched(path));
  // Inside the quotes a backslash takes another, and the value escaping
  // doubles both; '"', '$' and '`' take one (so a launcher reads the path back).
  EXPECT_NE(read(path).find("Exec=\"/home/u/100%%\\\\\\\\new/tovloader\" --background\n"), std::string::npos)
      << read(path);
  // The inner quotes belong to the path and do not end it. Each special character gets one
  // backslash from quoting, which value escaping doubles, so $HOME stands in the file with two
  // backslashes before it.
  ASSERT_FALSE(platform_.SetRunAtStartup(true, "\"/home/u/My \"$HOME`x`\"/tovloader\" --background"));
  EXPECT_NE(read(path).find("Exec=\"/home/u/My \\\\\"\\\\$HOME\\\\`x\\\\`\\\\\"/tovloader\" --background\n"),
            std::string::npos)
      << read(path);

  // Whatever the entry says, it exists: the status shows "on".
  ASSERT_FALSE(fsutil::WriteFileAtomic(path, "[Desktop Entry]\nExec=/elsewhere/tovloader\n"));
  EXPECT_TRUE(platform_.GetRunAtStartup());

  ASSERT_FALSE(platform_.SetRunAtStartup(false, ""));
  // Switching off deletes the entry, and doing it once more still succeeds.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(platform_.GetRunAtStartup());
  EXPECT_FALSE(platform_.SetRunAtStartup(false, ""));
}

TEST_F(DesktopEntriesTest, HonoursXdgConfigHomeAndIgnoresRelativeValues) {
  TempDir config;
  env_.Set("XDG_CONFIG_HOME", config.path());
  ASSERT_FALSE(platform_.SetRunAtStartup(true, "tovloader --background"));
  EXPECT_TRUE(std::filesystem::exists(config / "autostart/tovloader.desktop"));
  // With the override set, not even an empty .config may appear in the home folder.
  EXPECT_FALSE(std::filesystem::exists(home_ / ".config"));

  // The XDG rules accept absolute paths only, so a relative value counts as unset and the default
  // under HOME applies again.
  env_.Set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(*AutostartEntryPath(), home_ / ".config/autostart/tovloader.desktop");
  // The handler entry follows the data folder, not the config folder used for autostart.
  env_.Set("XDG_DATA_HOME", config.path());
  EXPECT_EQ(*ProtocolEntryPath(), config / "applications/tovloader-url.desktop");
}

// Two files work together: the desktop entry holds the executable's path, and mimeapps.list points
// the scheme at that entry by file name. That is why a move of the executable touches only the
// first.
TEST_F(DesktopEntriesTest, RegisterProtocolIsIdempotentAndFollowsTheExecutable) {
  const std::string entry = home_ / ".local/share/applications/tovloader-url.desktop";
  const std::string mimeapps = home_ / ".config/mimeapps.list";
  ASSERT_FALSE(platform_.RegisterProtocol("/opt/tov/tovloader"));
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tovrik Mod Loader\n"
            "Exec=\"/opt/tov/tovloader\" --url %u\n"
            "MimeType=x-scheme-handler/tovmod;\n"
            "NoDisplay=true\n"
            "Terminal=false\n");
  EXPECT_EQ(read(mimeapps), "[Default Applications]\nx-scheme-handler/tovmod=tovloader-url.desktop;\n");

  // Both files are set back, since each has its own check for whether a write is needed.
  backdate(entry);
  backdate(mimeapps);
  ASSERT_FALSE(platform_.RegisterProtocol("/opt/tov/tovloader"));
  EXPECT_TRUE(untouched(entry));
  EXPECT_TRUE(untouched(mimeapps));

  // Moved to a path that needs quoting: the entry is rewritten, the default
  // (which names the entry, not the path) stays.
  ASSERT_FALSE(platform_.RegisterProtocol("/home/u/My $Games/\"tov\"/tovloader"));
  EXPECT_FALSE(untouched(entry));
  EXPECT_NE(read(entry).find("Exec=\"/home/u/My \\\\$Games/\\\\\"tov\\\\\"/tovloader\" --url %u\n"),
            std::string::npos)
      << read(entry);
  EXPECT_TRUE(untouched(mimeapps));
}

TEST_F(DesktopEntriesTest, RegisterProtocolKeepsTheUsersListAndItsLink) {
  // A dotfiles set-up: mimeapps.list is a link into another folder.
  const std::string real = home_ / "dotfiles/mimeapps.list";
  std::filesystem::create_directories(home_ / "dotfiles");
  std::filesystem::create_directories(home_ / ".config");
  // The list already has a handler for the scheme, written with spaces around the equals sign. It
  // must be recognised and replaced where it stands, with the comment, the other default and the
  // other section kept.
  const std::string user =
      "# my defaults\n"
      "[Default Applications]\n"
      "text/html=firefox.desktop;\n"
      "x-scheme-handler/tovmod = other.desktop;\n"
      "\n"
      "[Added Associations]\n"
      "image/png=gimp.desktop;\n";
  ASSERT_FALSE(fsutil::WriteFileAtomic(real, user));
  std::filesystem::create_symlink(real, home_ / ".config/mimeapps.list");

  ASSERT_FALSE(platform_.RegisterProtocol("/opt/tov/tovloader"));
  // Renaming a new file over the link's own path would turn it into a regular file and leave the
  // dotfiles copy stale, so both the link and its target are checked.
  EXPECT_TRUE(std::filesystem::is_symlink(home_ / ".config/mimeapps.list"));
  EXPECT_EQ(read(real),
            "# my defaults\n"
            "[Default Applications]\n"
            "text/html=firefox.desktop;\n"
            "x-scheme-handler/tovmod=tovloader-url.desktop;\n"
            "\n"
            "[Added Associations]\n"
            "image/png=gimp.desktop;\n");
}

TEST(MimeDefault, AddsOrReplacesOnlyItsOwnLine) {
  const std::string line = "x-scheme-handler/tovmod=tovloader-url.desktop;";
  struct Case {
    std::string in, out;
  };
  // A missing section goes at the end after a blank line, once an unfinished last line is closed.
  // In an existing section the new line follows its last entry, ahead of blank lines. CRLF lines
  // stay as they are while the added line ends in a plain newline, and a replaced last line
  // without a newline stays without one. In the last case tovmodx only begins with the key, so it
  // is no match.
  const Case cases[] = {
      {"", "[Default Applications]\n" + line + "\n"},
      {"[Added Associations]\ntext/html=f.desktop;",
       "[Added Associations]\ntext/html=f.desktop;\n\n[Default Applications]\n" + line + "\n"},
      {"[Default Applications]\ntext/html=f.desktop;\n\n\n[Added Associations]\na=b;\n",
       "[Default Applications]\ntext/html=f.desktop;\n" + line + "\n\n\n[Added Associations]\na=b;\n"},
      {"[Default Applications]\r\ntext/html=f.desktop;\r\n",
       "[Default Applications]\r\ntext/html=f.desktop;\r\n" + line + "\n"},
      // The key in another section is someone else's business.
      {"[Added Associations]\nx-scheme-handler/tovmod=a.desktop;\n[Default Applications]\nx-scheme-handler/tovmod=b.desktop;",
       "[Added Associations]\nx-scheme-handler/tovmod=a.desktop;\n[Default Applications]\n" + line},
      {"[Default Applications]\nx-scheme-handler/tovmodx=a;\n",
       "[Default Applications]\nx-scheme-handler/tovmodx=a;\n" + line + "\n"},
  };
  for (const auto& c : cases) {
    // The result is fed back in below: a second pass must find its own line and change nothing,
    // which is what lets RegisterProtocol skip the write.
    const std::string once = SetMimeDefault(c.in, kProtocolMime, kProtocolEntryName);
    EXPECT_EQ(once, c.out) << "input:\n" << c.in;
    EXPECT_EQ(SetMimeDefault(once, kProtocolMime, kProtocolEntryName), once) << "not idempotent:\n" << c.in;
  }
}

}  // namespace
}  // namespace tov::platform
