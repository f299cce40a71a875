// ASCII case helpers for file names, header names, schemes and the words of
// the formats the loader reads. They never depend on the process locale, and
// bytes outside ASCII (parts of UTF-8 characters) stay as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tov {

char AsciiLower(char c);
std::string AsciiLower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// The ASCII white space: space, \t, \r, \n, \v, \f.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\v\f";
// s without the bytes of set around it.
std::string_view Trim(std::string_view s, std::string_view set);
// s without the ASCII white space around it.
std::string_view TrimSpace(std::string_view s);
// The start of s, at most max bytes cut before a UTF-8 character, followed by
// "..." when anything was cut: how error texts quote text from outside.
std::string Excerpt(std::string_view s, size_t max);

// Two lowercase hex digits per byte.
std::string HexLower(const void* data, size_t n);
inline std::string HexLower(std::string_view bytes) { return HexLower(bytes.data(), bytes.size()); }

}  // namespace tov
