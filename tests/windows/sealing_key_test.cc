// The sealing key kept under DPAPI, and repository keys sealed with it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/wide_windows.h"
#include "platform/windows/windows_platform.h"
#include "secrets/secrets.h"
#include "support/files.h"

namespace tov::platform {
namespace {

// Points LOCALAPPDATA at a fresh folder for the test's life.
class DataFolder {
 public:
  DataFolder() {
    const wchar_t* old = _wgetenv(L"LOCALAPPDATA");
    if (old != nullptr) old_ = old;
    _wputenv_s(L"LOCALAPPDATA", Widen(dir_.path()).c_str());
  }
  ~DataFolder() { _wputenv_s(L"LOCALAPPDATA", old_.c_str()); }
  std::string KeyFile() const { return dir_ / "TovLoader/sealing-key"; }

 private:
  testing::TempDir dir_;
  std::wstring old_;
};

TEST(WindowsSealingKey, IsMadeOnceAndKeptProtected) {
  DataFolder data;
  WindowsPlatform p;
  EXPECT_EQ(p.SealStores(), std::vector<std::string>{"file"});
  EXPECT_FALSE(p.SealingKey("file", false));  // none yet, none made

  auto made = p.SealingKey("file", true);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->size(), 32u);
  auto again = p.SealingKey("file", false);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *made);
  // What lies on disk is DPAPI's blob, not the key.
  const std::string onDisk = testing::ReadTestFile(data.KeyFile());
  EXPECT_GT(onDisk.size(), 32u);
  EXPECT_EQ(onDisk.find(*made), std::string::npos);

  // A file that DPAPI cannot open (another user's, or damaged) is refused.
  testing::WriteTestFile(data.KeyFile(), std::string(200, 'x'));
  auto damaged = p.SealingKey("file", true);
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().text().find("can't be opened by this user"), std::string::npos) << damaged.error().text();
}

TEST(WindowsSealingKey, SealedRepositoryKeysOpenAgainOnlyWithTheSameKey) {
  DataFolder data;
  WindowsPlatform p;
  auto source = [&p] {
    return secrets::KeySource{[&p] { return p.SealStores(); },
                              [&p](const std::string& s, bool create) { return p.SealingKey(s, create); }};
  };
  secrets::Sealer sealer(source());
  auto sealed = sealer.Seal("repo-key-1234");
  ASSERT_TRUE(sealed) << sealed.error().text();
  // A new sealer (a later start) reads the key file and opens it.
  secrets::Sealer later(source());
  EXPECT_EQ(later.Open(*sealed).value_or("?"), "repo-key-1234");

  // With the key file gone and a new one made, the old text no longer opens.
  std::filesystem::remove(data.KeyFile());
  ASSERT_TRUE(p.SealingKey("file", true));
  secrets::Sealer fresh(source());
  auto opened = fresh.Open(*sealed);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(secrets::ErrCannotOpen)) << opened.error().text();
}

}  // namespace
}  // namespace tov::platform
