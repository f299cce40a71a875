// Quoting of untrusted text for messages and the log.
#include <fmt/format.h>

#include <cstdint>

#include "links/links.h"

namespace tov::links {

namespace {

// Code points that print nothing or change how the text around them reads:
// Unicode's format characters (direction marks, embeddings, overrides and
// isolates, zero-width characters, the byte order mark, tags, ...) and the
// spaces other than the plain one. They are written as escapes, so a quoted
// name shows what it really holds ("\u202e" for the override that makes
// "\u202ekpv.exe" look like "exe.vpk").
bool invisible(uint32_t cp) {
  return cp == 0x00A0 || cp == 0x00AD || (cp >= 0x0600 && cp <= 0x0605) || cp == 0x061C || cp == 0x06DD ||
         cp == 0x070F || cp == 0x08E2 || cp == 0x1680 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) ||
         cp == 0x3000 || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0x110BD || cp == 0x110CD ||
         (cp >= 0x13430 && cp <= 0x1343F) || (cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0x1D173 && cp <= 0x1D17A) ||
         cp == 0xE0001 || (cp >= 0xE0020 && cp <= 0xE007F);
}

// The well-formed UTF-8 sequence at s[i]: its length (0 when there is none)
// and its code point.
size_t utf8Length(std::string_view s, size_t i, uint32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not text.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) ||
      cp > 0x10FFFF) {
    return 0;
  }
  // C1 controls and the line and paragraph separators would break a line.
  if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return 0;
  return n;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      i++;
      continue;
    }
    uint32_t cp = 0;
    if (size_t n = utf8Length(s, i, cp)) {
      if (!invisible(cp)) {
        out.append(s.substr(i, n));
      } else if (cp <= 0xFFFF) {
        out += fmt::format("\\u{:04x}", cp);
      } else {
        out += fmt::format("\\U{:08x}", cp);
      }
      i += n;
    } else {
      out += fmt::format("\\x{:02x}", c);
      i++;
    }
  }
  out += '"';
  return out;
}

}  // namespace tov::links
