#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_platform.h"
#include "secrets/secrets.h"

namespace tov::secrets {
namespace {

KeySource sourceOf(platform::FakePlatform& p) {
  return KeySource{[&p] { return p.SealStores(); },
                   [&p](const std::string& store, bool create) { return p.SealingKey(store, create); }};
}

TEST(Sealer, SealsWithTheFirstWorkingStoreAndOpensOnlyWithItsKey) {
  platform::FakePlatform p;
  p.sealStores = {"keyring", "file"};
  p.brokenSealStores = {"keyring"};  // no Secret Service: the key file serves
  Sealer sealer(sourceOf(p));
  const std::string key = "sk-live-0123456789abcdef";
  auto sealed = sealer.Seal(key);
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(sealed->find(key), std::string::npos);
  EXPECT_EQ(sealed->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(sealed->size() % 4, 0u);
  EXPECT_TRUE(p.sealingKeys.contains("file"));
  EXPECT_FALSE(p.sealingKeys.contains("keyring"));
  // A fresh nonce each time: the same key never seals to the same text.
  EXPECT_NE(*sealer.Seal(key), *sealed);
  EXPECT_EQ(*sealer.Open(*sealed), key);
  EXPECT_EQ(*sealer.Open(""), "");
  EXPECT_EQ(*sealer.Seal(""), "");

  // The same text in another user's hands (another key file), after the
  // key file was lost, or damaged: a clear error, never a wrong key.
  std::string flipped = *sealed;
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::map<std::string, std::string> keys;
    std::string text;
  };
  const Case cases[] = {
      {"another key file", {{"file", std::string(32, 'x')}}, *sealed},
      {"lost key file", {}, *sealed},
      {"changed text", p.sealingKeys, flipped},
      {"not Base64", p.sealingKeys, "not base64!"},
      {"too short", p.sealingKeys, "AQ=="},
  };
  for (const auto& c : cases) {
    platform::FakePlatform other;
    other.sealingKeys = c.keys;
    Sealer elsewhere(sourceOf(other));
    auto opened = elsewhere.Open(c.text);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_TRUE(opened.error().Is(ErrCannotOpen)) << c.name;
    EXPECT_TRUE(opened.error().text().starts_with(ErrCannotOpen.text())) << c.name << ": " << opened.error().text();
    // Opening never makes a key: the user must enter theirs again.
    EXPECT_EQ(other.sealingKeys.size(), c.keys.size()) << c.name;
  }
}

TEST(Sealer, TextSealedByTheKeyringNeedsTheKeyring) {
  platform::FakePlatform p;
  p.sealStores = {"keyring", "file"};
  Sealer sealer(sourceOf(p));
  auto sealed = sealer.Seal("abc");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(p.sealingKeys.contains("keyring"));
  EXPECT_FALSE(p.sealingKeys.contains("file"));

  // Later without a session bus (or with the keyring locked): the key file
  // cannot stand in for it, and the text is not given up either, since the
  // keyring may answer the next time.
  p.sealStores = {"file"};
  p.sealingKeys["file"] = std::string(32, 'f');
  p.brokenSealStores = {"keyring"};
  Sealer later(sourceOf(p));
  auto opened = later.Open(*sealed);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrStoreUnavailable)) << opened.error().text();
  EXPECT_FALSE(opened.error().Is(ErrCannotOpen)) << opened.error().text();
  p.brokenSealStores.clear();
  auto again = later.Open(*sealed);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, "abc");

  // No store at all: sealing fails and says why.
  platform::FakePlatform none;
  none.sealStores = {};
  EXPECT_FALSE(Sealer(sourceOf(none)).Seal("abc"));
}

}  // namespace
}  // namespace tov::secrets
