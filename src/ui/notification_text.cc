#include "ui/notification_text.h"

namespace tov::ui {

namespace {

// The length of the UTF-8 sequence that starts with byte b (1 for a stray
// byte), and how many UTF-16 units its character takes.
std::pair<size_t, size_t> sequence(unsigned char b) {
  if (b >= 0xF0 && b < 0xF8) return {4, 2};
  if (b >= 0xE0) return {b < 0xF0 ? 3u : 1u, 1};
  if (b >= 0xC0) return {2, 1};
  return {1, 1};
}

}  // namespace

std::string CutUTF16(std::string_view s, size_t maxUnits) {
  size_t units = 0, i = 0;
  while (i < s.size()) {
    auto [len, u] = sequence(static_cast<unsigned char>(s[i]));
    if (i + len > s.size()) len = s.size() - i;
    if (units + u > maxUnits) break;
    units += u;
    i += len;
  }
  return std::string(s.substr(0, i));
}

}  // namespace tov::ui
