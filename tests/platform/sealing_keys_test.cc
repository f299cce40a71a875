#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/linux/sealing_keys.h"
#include "secrets/secrets.h"
#include "support/files.h"
#include "support/process.h"

namespace tov::platform {
namespace {

using tov::testing::TempDir;

secrets::KeySource keyFileAt(const std::string& path) {
  return secrets::KeySource{[] { return std::vector<std::string>{"file"}; },
                            [path](const std::string&, bool create) { return KeyFromFile(path, create); }};
}

TEST(SealingKeyFile, IsMadeOncePrivateAndRefusedWhenTampered) {
  TempDir dir;
  const std::string path = dir / "config/tovloader/sealing-key";
  EXPECT_FALSE(KeyFromFile(path, false));
  EXPECT_FALSE(std::filesystem::exists(path));
  auto key = KeyFromFile(path, true);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(key->size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "config/tovloader").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(*KeyFromFile(path, true), *key);
  // Only the key file and nothing else was left in its folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "config/tovloader"),
                          std::filesystem::directory_iterator()),
            1);

  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_FALSE(KeyFromFile(path, false));
  tov::testing::WriteTestFile(path, "short");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  auto damaged = KeyFromFile(path, false);
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().text().find("damaged"), std::string::npos);
}

TEST(SealingKeyFile, TextSealedWithAnotherKeyFileGivesTheClearError) {
  TempDir dir;
  secrets::Sealer mine(keyFileAt(dir / "a/sealing-key"));
  secrets::Sealer theirs(keyFileAt(dir / "b/sealing-key"));
  auto sealed = mine.Seal("repo-key-9876");
  ASSERT_TRUE(sealed) << sealed.error().text();
  ASSERT_TRUE(theirs.Seal("x"));  // their own key file exists
  EXPECT_EQ(*secrets::Sealer(keyFileAt(dir / "a/sealing-key")).Open(*sealed), "repo-key-9876");
  auto opened = theirs.Open(*sealed);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(secrets::ErrCannotOpen)) << opened.error().text();
  // A key file that can't be trusted just now (someone else could have
  // written it) is no answer about the sealed text: it stays good.
  const std::string mineAt = dir / "a/sealing-key";
  ASSERT_EQ(::chmod(mineAt.c_str(), 0666), 0);
  auto untrusted = secrets::Sealer(keyFileAt(mineAt)).Open(*sealed);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Is(secrets::ErrStoreUnavailable)) << untrusted.error().text();
  EXPECT_FALSE(untrusted.error().Is(secrets::ErrCannotOpen));
  ASSERT_EQ(::chmod(mineAt.c_str(), 0600), 0);
  // A lost key file gives the same error, and opening does not make a new one.
  std::filesystem::remove(dir / "a/sealing-key");
  auto lost = secrets::Sealer(keyFileAt(dir / "a/sealing-key")).Open(*sealed);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().Is(secrets::ErrCannotOpen));
  EXPECT_FALSE(std::filesystem::exists(dir / "a/sealing-key"));
}

// The program's full path, "" when it is not on PATH.
std::string onPath(const std::string& program) {
  auto r = tov::testing::RunProgram("/bin/sh", {"-c", "command -v " + program}, {});
  if (r.exitCode != 0) return "";
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The Secret Service path, against Debian's gnome-keyring on a private
// session bus with a login keyring (made with a password, as a sign-in
// makes it): the key is sealed with the keyring's key (no key file is
// made), and a second process opens it.
TEST(SealingKeyring, SealsWithTheSecretServiceUnderASessionBus) {
  const std::string runSession = onPath("dbus-run-session");
  if (runSession.empty() || onPath("gnome-keyring-daemon").empty()) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is missing (scripts/setup.sh installs them): "
                    "the Secret Service path is not tested here";
  }
  TempDir dir;
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  const std::map<std::string, std::string> env = {
      {"HOME", dir / "home"},
      {"XDG_CONFIG_HOME", dir / "home/.config"},
      {"XDG_DATA_HOME", dir / "home/.local/share"},
      {"XDG_RUNTIME_DIR", dir / "run"},
      {"DISPLAY", ""},
  };
  const std::string script =
      "printf 'probe-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 3; "
      "\"$0\" seal \"$1\" && \"$0\" open \"$1\"";
  auto r = tov::testing::RunProgram(
      runSession, {"--", "/bin/sh", "-c", script, TOV_KEYRING_PROBE, dir / "sealed.txt"}, env, 60);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("stores=keyring,file\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("opened=same\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "home/.config/tovloader/sealing-key"));
  EXPECT_FALSE(tov::testing::ReadTestFile(dir / "sealed.txt").empty());
}

}  // namespace
}  // namespace tov::platform
