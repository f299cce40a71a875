/*
 * Byte-wise text helpers: case changes touch only A to Z, whatever the locale, so multi-byte UTF-8
 * characters pass through them unchanged.
 */
#include "base/strings.h"

namespace tov {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The result points into s and must not outlive its text.
std::string_view Trim(std::string_view s, std::string_view set) {
  const size_t b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(set) - b + 1);
}

std::string_view TrimSpace(std::string_view s) { return Trim(s, kAsciiSpace); }

std::string HexLower(const void* data, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  // Unsigned, so a byte from 0x80 up cannot give a negative index below.
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

std::string Excerpt(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  // max counts bytes without the dots. The cut moves back to the start of a character: "a€b" with
  // max 2 would split the euro sign, so it becomes "a...".
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

}  // namespace tov
