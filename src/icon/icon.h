// The loader's logo, drawn in code: a green face with two white eyes and
// dark pupils. Renders it at any size and packs renderings into an ICO file
// (PNG-compressed entries) for the favicon and the window and tray icons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tov::icon {

// Non-premultiplied RGBA, 8 bits per channel, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pix;  // width * height * 4 bytes

  bool empty() const { return width <= 0 || height <= 0; }
  // The pixel at (x, y) as R, G, B, A.
  const uint8_t* At(int x, int y) const { return &pix[(static_cast<size_t>(y) * width + x) * 4]; }
};

// The logo on an s x s transparent square; s <= 0 gives an empty image.
Image Render(int size);

// PNG file bytes of an image (RGBA, default compression).
Result<std::string> EncodePNG(const Image& img);

// An ICO file with one PNG-compressed rendering per size, in the given order.
Result<std::string> ICO(const std::vector<int>& sizes);

// The ICO of sizes 16, 32 and 48, built once and then shared (callers must
// not change it). Empty only if encoding failed.
const std::string& Favicon();

}  // namespace tov::icon
