/*
 * Draws a round green face with two eyes at a requested pixel size and packs several sizes into an
 * ICO file held in memory. Render makes the RGBA pixels, EncodePNG compresses them with libpng,
 * and ICO puts the resulting PNGs behind a directory of sizes and offsets. Favicon runs this chain
 * once and keeps the bytes for later calls.
 */
#include "icon/icon.h"

#include <png.h>

#include <cmath>
#include <mutex>

#include "base/log.h"

namespace tov::icon {

namespace {

// Centre and radius are fractions of the image size, so the drawing scales: at size 32 the face
// has its centre at (16, 19.2) and a radius of 12.8.
struct Circle {
  double cx, cy, r;
};

// Eye centres are shared by the pupils and the whites; the first layer whose
// circle holds the pixel's centre decides its colour.
constexpr double kEyeLX = 0.3, kEyeRX = 0.7, kEyeY = 0.36;
constexpr double kPupilR = 0.1, kEyeR = 0.19;
constexpr Circle kFace{0.5, 0.6, 0.4};
constexpr uint8_t kPupil[4] = {18, 26, 20, 255};
constexpr uint8_t kEye[4] = {242, 245, 239, 255};
constexpr uint8_t kFaceColour[4] = {76, 194, 90, 255};

double dist(double x, double y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

// ICO fields are little-endian; writing byte by byte gives that order on any host.
void putLE16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void putLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

Image Render(int size) {
  Image img;
  if (size <= 0) return img;
  img.width = img.height = size;
  // Zero bytes mean transparent black, which is what pixels outside the circles keep.
  img.pix.assign(static_cast<size_t>(size) * size * 4, 0);
  const double s = size;
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      const double px = x + 0.5, py = y + 0.5;
      // Both eyes share their radii, so the distance to the nearer centre is enough. At size 16
      // the pixel (4, 5) has its centre at (4.5, 5.5), about 0.4 from the left eye at (4.8, 5.76)
      // and within the pupil's 1.6.
      const double eye = std::min(dist(px, py, kEyeLX * s, kEyeY * s), dist(px, py, kEyeRX * s, kEyeY * s));
      const uint8_t* c = nullptr;
      if (eye <= kPupilR * s) {
        c = kPupil;
      } else if (eye <= kEyeR * s) {
        c = kEye;
      } else if (dist(px, py, kFace.cx * s, kFace.cy * s) <= kFace.r * s) {
        c = kFaceColour;
      }
      if (c != nullptr) {
        uint8_t* p = &img.pix[(static_cast<size_t>(y) * size + x) * 4];
        std::copy(c, c + 4, p);
      }
    }
  }
  return img;
}

Result<std::string> EncodePNG(const Image& img) {
  if (img.empty()) return Fail(Error::New("png: empty image"));
  // Zeroed first, as libpng's simplified API expects. The row stride of 0 passed below means
  // tightly packed rows, which is how Render lays them out.
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  pi.width = static_cast<png_uint_32>(img.width);
  pi.height = static_cast<png_uint_32>(img.height);
  pi.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&pi, nullptr, &size, 0, img.pix.data(), 0, nullptr)) {
    // The message lives inside pi, so it is copied before pi is freed.
    std::string msg = pi.message;
    png_image_free(&pi);
    return Fail(Errorf("png: {}", msg));
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&pi, out.data(), &size, 0, img.pix.data(), 0, nullptr)) {
    std::string msg = pi.message;
    png_image_free(&pi);
    return Fail(Errorf("png: {}", msg));
  }
  out.resize(size);
  return out;
}

Result<std::string> ICO(const std::vector<int>& sizes) {
  std::vector<std::string> pngs;
  pngs.reserve(sizes.size());
  // The directory comes before the image data and needs each length, so all sizes are encoded
  // first. One failure fails the whole icon.
  for (int s : sizes) {
    auto png = EncodePNG(Render(s));
    if (!png) return Fail(png.error());
    pngs.push_back(std::move(*png));
  }
  const uint16_t n = static_cast<uint16_t>(sizes.size());
  std::string out;
  putLE16(out, 0);  // reserved
  putLE16(out, 1);  // type: icon
  putLE16(out, n);
  // Image data starts after the 6-byte header and 16 bytes per entry: for three sizes at 6 + 48 =
  // 54. Each entry then moves the offset on by its PNG's length.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(n);
  for (size_t i = 0; i < sizes.size(); i++) {
    // 256 becomes 0 by truncation, which ICO readers take as 256.
    out.push_back(static_cast<char>(static_cast<uint8_t>(sizes[i])));
    out.push_back(static_cast<char>(static_cast<uint8_t>(sizes[i])));
    out.push_back(0);  // colour count
    out.push_back(0);  // reserved
    putLE16(out, 1);   // planes
    putLE16(out, 32);  // bits per pixel
    putLE32(out, static_cast<uint32_t>(pngs[i].size()));
    putLE32(out, offset);
    offset += static_cast<uint32_t>(pngs[i].size());
  }
  for (const auto& p : pngs) out += p;
  return out;
}

const std::string& Favicon() {
  static std::once_flag once;
  static std::string bytes;
  // A failure is logged once and not retried; later calls then return the empty string.
  std::call_once(once, [] {
    auto ico = ICO({16, 32, 48});
    if (ico) {
      bytes = std::move(*ico);
    } else {
      Logf("favicon: {}", ico.error());
    }
  });
  return bytes;
}

}  // namespace tov::icon
