// The primitives against published answers, so that the Linux (OpenSSL) and
// the Windows (CNG) builds are held to the same bytes.
#include "base/crypto.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace tov::crypto {
namespace {

// Turns each pair of hex digits into one byte, so "cafe" becomes the two bytes 0xca 0xfe. A last
// digit without a partner is dropped, and std::stoi throws if a pair does not start with a hex
// digit.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(Crypto, DigestsMatchPublishedValues) {
  struct Case {
    Digest d;
    std::string input;
    std::string hex;
  };
  // Long enough to span many hash blocks, which the short inputs never do.
  const std::string million(1000000, 'a');
  const Case cases[] = {
      {Digest::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Digest::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Digest::kSha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Digest::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Digest::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexLower(DigestOf(c.d, c.input)), c.hex) << c.input.substr(0, 8);
    // Fed in pieces, looked at halfway and finished: the same digest.
    Hasher h(c.d);
    // For "abc" half is 1, so the pieces are "a" and "bc"; for the empty input both pieces are
    // empty, which must not change the digest.
    const size_t half = c.input.size() / 2;
    h.Update(std::string_view(c.input).substr(0, half));
    // Peek has to leave the running state alone: the second half is added afterwards and the final
    // digest must still be that of the whole input.
    const std::string early = h.Peek();
    EXPECT_EQ(early, DigestOf(c.d, std::string_view(c.input).substr(0, half)));
    h.Update(std::string_view(c.input).substr(half));
    EXPECT_EQ(HexLower(h.Finish()), c.hex);
    // Finish starts over.
    h.Update("abc");
    // Any state left from the first message would change this digest.
    EXPECT_EQ(h.Finish(), DigestOf(c.d, "abc"));
  }
}

TEST(Crypto, HmacSha256MatchesRfc4231) {
  // Test cases 1 and 2 of RFC 4231.
  EXPECT_EQ(HexLower(HmacSha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(HexLower(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, AesGcmMatchesPublishedVectorAndRefusesChanges) {
  // Test case 16 of the published GCM test vectors (AES-256, 96-bit IV, with AAD).
  const std::string key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string nonce = unhex("cafebabefacedbaddecaf888");
  const std::string aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const std::string plain = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
      "b16aedf5aa0de657ba637b39");
  // The sealed form is the ciphertext followed by the tag: the first two literals are 60 bytes, as
  // long as the plaintext, and the third is the 16-byte tag, 76 bytes in all.
  const std::string expected =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
      "c5f61e6393ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b";
  auto sealed = AesGcmSeal(key, nonce, aad, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(HexLower(*sealed), expected);
  EXPECT_EQ(AesGcmOpen(key, nonce, aad, *sealed), plain);

  std::string flipped = *sealed;
  // Changes a single bit inside the ciphertext: the fourth byte goes from 0xf0 to 0xf1. The tag no
  // longer fits, so opening must give nothing, not altered plaintext.
  flipped[3] ^= 1;
  EXPECT_FALSE(AesGcmOpen(key, nonce, aad, flipped));
  EXPECT_FALSE(AesGcmOpen(key, nonce, "other", *sealed));
  // This key has the right length, so the refusal has to come from the tag check and not from a
  // size check.
  EXPECT_FALSE(AesGcmOpen(std::string(32, 'k'), nonce, aad, *sealed));
  // Ten bytes cannot even hold the 16-byte tag, so the length must be handled before the input is
  // split.
  EXPECT_FALSE(AesGcmOpen(key, nonce, aad, sealed->substr(0, 10)));
}

TEST(Crypto, Base64IsStandardAndPadded) {
  // The last input needs its explicit length 3 because it contains a zero byte. Its bits ff fe 00
  // split into 63, 63, 56 and 0, which gives "//4A" and covers a character that the URL-safe
  // alphabet replaces.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(Base64Encode(raw), text);
    EXPECT_EQ(Base64Decode(text), raw) << text;
  }
  // In order: two texts with their padding left off, a character outside the alphabet, and a
  // space, which is refused and not skipped.
  for (std::string_view bad : {"Zg", "Zm9", "Z!==", "Zm 9"}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(Crypto, RandomBytesDifferAndEqualityIgnoresNothing) {
  // Both buffers start as equal zeros, so a generator that reported success without writing would
  // fail the inequality below.
  std::string a(32, '\0'), b(32, '\0');
  ASSERT_TRUE(RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_TRUE(ConstantTimeEqual(a, a));
  EXPECT_FALSE(ConstantTimeEqual(a, b));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  EXPECT_TRUE(ConstantTimeEqual("", ""));
}

}  // namespace
}  // namespace tov::crypto
