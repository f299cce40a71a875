// Text from outside (file names above all) made safe to show and to log:
// no control characters, no invisible marks that reverse how the rest reads
// ("\u202ekpv.exe" shows as "exe.vpk"), valid UTF-8, and names of a length
// a list, a file name and a log line can hold.
#pragma once

#include <string>
#include <string_view>

namespace tov {

// Longest name CleanName keeps, in characters.
constexpr size_t kMaxNameChars = 120;

// s without control characters (C0, DEL, C1, line and paragraph separators)
// and without bidirectional embeddings, overrides, isolates and marks; a
// byte that is not part of valid UTF-8 becomes U+FFFD. keepLineBreaks keeps
// "\n" and "\t" (the log joins several failures one per line).
std::string StripUnsafeChars(std::string_view s, bool keepLineBreaks = false);

// A name to show: StripUnsafeChars, white space trimmed, cut to
// kMaxNameChars whole characters; fallback when nothing is left.
std::string CleanName(std::string_view s, std::string_view fallback);

}  // namespace tov
