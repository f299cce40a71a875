// The phone link's QR picture, read back by Debian's zbarimg.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "alert/phone.h"
#include "support/files.h"

namespace tov::alert {
namespace {

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(PhoneQRTest, PictureDecodesToTheLink) {
  if (run("command -v zbarimg").empty()) {
    GTEST_SKIP() << "zbarimg is missing (Debian package zbar-tools; scripts/setup.sh installs it)";
  }
  testing::TempDir dir;
  for (const std::string& link : {PhoneLink("https://tovrik.gg", NewPhoneKey()),
                                 PhoneLink("http://127.0.0.1:40123", NewPhoneKey())}) {
    auto png = QRCodePNG(link);
    ASSERT_TRUE(png.has_value());
    ASSERT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
    // 8 pixels per module and four quiet modules each side: the side is a
    // multiple of 8 and a version-2 or larger code (25 modules) or more.
    const auto be32 = [&](size_t at) {
      const auto* b = reinterpret_cast<const unsigned char*>(png->data() + at);
      return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    const int width = be32(16), height = be32(20);
    EXPECT_EQ(width, height);
    EXPECT_EQ(width % 8, 0);
    EXPECT_EQ((width / 8 - 8 - 21) % 4, 0) << "module count is 21 + 4n";
    const std::string path = dir / "qr.png";
    std::ofstream(path, std::ios::binary) << *png;
    EXPECT_EQ(run("zbarimg --raw -q '" + path + "'"), link + "\n");
  }
}

TEST(PhoneQRTest, KeysAreNewEachTime) {
  const std::string a = NewPhoneKey(), b = NewPhoneKey();
  EXPECT_EQ(a.size(), 22u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tov::alert
