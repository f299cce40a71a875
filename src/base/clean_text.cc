#include "base/clean_text.h"

#include <cstdint>

#include "base/strings.h"

namespace tov {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[0] and its code point; 0 when the
// bytes there are not valid UTF-8 (overlong forms and surrogates included).
size_t decodeUTF8(std::string_view s, uint32_t& cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool unsafe(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||  // C0, DEL, C1
         cp == 0x2028 || cp == 0x2029 ||              // line and paragraph separators
         cp == 0x061C || cp == 0x200E || cp == 0x200F ||  // direction marks
         (cp >= 0x202A && cp <= 0x202E) ||            // embeddings and overrides
         (cp >= 0x2066 && cp <= 0x2069);              // isolates
}

}  // namespace

std::string StripUnsafeChars(std::string_view s, bool keepLineBreaks) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    uint32_t cp = 0;
    const size_t n = decodeUTF8(s, cp);
    if (n == 0) {
      out += kReplacement;
      s.remove_prefix(1);
      continue;
    }
    if (!unsafe(cp) || (keepLineBreaks && (cp == '\n' || cp == '\t'))) out += s.substr(0, n);
    s.remove_prefix(n);
  }
  return out;
}

std::string CleanName(std::string_view s, std::string_view fallback) {
  const std::string clean = StripUnsafeChars(s);
  std::string_view name = TrimSpace(clean);
  // Cut after kMaxNameChars characters; the text is valid UTF-8 now, so a
  // character starts at every byte that is not a continuation byte.
  size_t chars = 0;
  for (size_t i = 0; i < name.size(); i++) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kMaxNameChars) {
      name = TrimSpace(name.substr(0, i));
      break;
    }
  }
  return name.empty() ? std::string(fallback) : std::string(name);
}

}  // namespace tov
