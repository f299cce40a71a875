// Image type pattern matching of the WHATWG MIME Sniffing standard
// (section "Matching an image type pattern"). A picture answer carries no
// trustworthy type of its own, so the loader decides from the bytes, the way
// a browser sniffs content served without a type. The standard's other
// patterns (HTML, PDF, text, ...) can never give an "image/" type and none of
// them overlaps an image signature, so only the image table is needed.
#include <array>

#include "imagecache/imagecache.h"

namespace tov::imagecache {

namespace {

struct Pattern {
  std::string_view bytes;
  std::string_view mask;
  const char* type;
};

using namespace std::string_view_literals;

// Pattern and mask pairs as the standard lists them.
const std::array<Pattern, 8> kImagePatterns{{
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
}};

bool matches(std::string_view input, const Pattern& p) {
  if (input.size() < p.bytes.size()) return false;
  for (size_t i = 0; i < p.bytes.size(); i++) {
    if ((static_cast<unsigned char>(input[i]) & static_cast<unsigned char>(p.mask[i])) !=
        static_cast<unsigned char>(p.bytes[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string sniffImageType(std::string_view bytes) {
  // The standard looks at no more than the first 1445 bytes.
  bytes = bytes.substr(0, 1445);
  for (const auto& p : kImagePatterns) {
    if (matches(bytes, p)) return p.type;
  }
  return "";
}

}  // namespace tov::imagecache
