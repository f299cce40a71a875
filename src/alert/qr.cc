// QR codes drawn by libqrencode and written as PNG by libpng.
#include <png.h>
#include <qrencode.h>

#include <memory>
#include <vector>

#include "alert/phone.h"

namespace tov::alert {

namespace {

constexpr int kModulePixels = 8;
constexpr int kQuietModules = 4;

void appendBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}
void noFlush(png_structp) {}

}  // namespace

Result<std::string> QRCodePNG(const std::string& text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code) return Fail(Error::New("couldn't make the QR code of the link"));
  const int modules = code->width + 2 * kQuietModules;
  const int side = modules * kModulePixels;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return Fail(Error::New("couldn't draw the QR code: out of memory"));
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng reports failures by jumping back here; nothing with a destructor
  // is made between this point and the end of the writing.
  std::vector<png_byte> row(static_cast<size_t>(side));
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return Fail(Error::New("couldn't draw the QR code"));
  }
  png_set_write_fn(png, &out, appendBytes, noFlush);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < side; y++) {
    const int my = y / kModulePixels - kQuietModules;
    for (int x = 0; x < side; x++) {
      const int mx = x / kModulePixels - kQuietModules;
      const bool inside = my >= 0 && my < code->width && mx >= 0 && mx < code->width;
      // The low bit of each module byte says dark.
      const bool dark = inside && (code->data[my * code->width + mx] & 1);
      row[static_cast<size_t>(x)] = dark ? 0 : 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace tov::alert
