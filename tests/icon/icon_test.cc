/*
 * Checks the drawn icon by sampling single pixels, and the ICO container by walking its directory
 * and decoding each PNG with libpng. Render serves as the reference for the second part: the
 * pixels decoded from the container must equal a fresh render of the same size.
 */
#include "icon/icon.h"

#include <png.h>

#include <gtest/gtest.h>

namespace tov::icon {
namespace {

// Each byte passes through uint8_t because a signed char of 0x80 or more would extend its sign
// over the higher bytes. The top byte is widened to uint32_t before the shift, as it could
// overflow an int.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Returns an empty Image when libpng refuses the data, so the caller's width check fails before
// any pixels are compared.
Image decodePNG(const std::string& bytes) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  Image img;
  if (!png_image_begin_read_from_memory(&pi, bytes.data(), bytes.size())) return img;
  pi.format = PNG_FORMAT_RGBA;
  img.width = static_cast<int>(pi.width);
  img.height = static_cast<int>(pi.height);
  img.pix.resize(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, img.pix.data(), 0, nullptr)) return Image{};
  return img;
}

TEST(Icon, RenderDrawsPupilsEyesFaceAndTransparentCorners) {
  EXPECT_TRUE(Render(0).empty());
  EXPECT_TRUE(Render(-3).empty());

  Image img = Render(16);
  ASSERT_EQ(img.width, 16);
  // Pixels whose centres sit near (4.8, 5.76) and (11.2, 5.76) are pupils.
  for (auto [x, y] : {std::pair{4, 5}, {5, 5}, {11, 5}}) {
    const uint8_t* p = img.At(x, y);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{18, 26, 20, 255})) << x << "," << y;
  }
  // Inside the eye but outside the pupil: white.
  EXPECT_EQ(img.At(4, 3)[0], 242);
  // The face below the eyes.
  EXPECT_EQ(img.At(8, 12)[1], 194);
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) EXPECT_EQ(img.At(x, y)[3], 0);
}

TEST(Icon, ICOHeaderDirectoryAndPNGsRoundTrip) {
  auto ico = ICO({16, 32, 48, 256});
  ASSERT_TRUE(ico) << ico.error().text();
  const std::string& b = *ico;
  EXPECT_EQ(b.substr(0, 6), std::string("\0\0\1\0\4\0", 6));
  // The first image follows the 6-byte header and four 16-byte entries, at byte 70.
  uint32_t expectOffset = 6 + 16 * 4;
  const int sizes[] = {16, 32, 48, 256};
  for (int i = 0; i < 4; i++) {
    const size_t e = 6 + 16 * i;
    EXPECT_EQ(static_cast<uint8_t>(b[e]), static_cast<uint8_t>(sizes[i])) << "256 is written as 0";
    EXPECT_EQ(b[e + 4], 1);   // planes
    EXPECT_EQ(b[e + 6], 32);  // bits per pixel
    const uint32_t size = le32(b, e + 8), offset = le32(b, e + 12);
    EXPECT_EQ(offset, expectOffset);
    Image got = decodePNG(b.substr(offset, size));
    Image want = Render(sizes[i]);
    ASSERT_EQ(got.width, sizes[i]);
    EXPECT_EQ(got.pix, want.pix) << "size " << sizes[i];
    expectOffset += size;
  }
  EXPECT_EQ(expectOffset, b.size()) << "images follow each other with nothing after";

  const std::string& fav = Favicon();
  EXPECT_EQ(fav.substr(0, 6), std::string("\0\0\1\0\3\0", 6));
  // With three entries the first image starts at 6 + 16 * 3 = 54; its offset field is 12 bytes
  // into the first entry.
  EXPECT_EQ(le32(fav, 6 + 12), 54u);
  EXPECT_EQ(&fav, &Favicon()) << "built once";
}

}  // namespace
}  // namespace tov::icon
