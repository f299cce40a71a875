/*
 * Lists the game's crash dumps and pulls the fatal error text out of one by scanning raw bytes,
 * without parsing the dump format. Find works from directory entries alone and opens no dump.
 * Message loads the start of one file and passes it to MessageFrom, which counts the texts after
 * both encodings of the marker in one map and picks the winner.
 */
#include "crashdump/crashdump.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/strings.h"
#include "fsutil/fsutil.h"

namespace tov::crashdump {

namespace {

// A message is one line of printable ASCII; the game never writes longer ones.
constexpr size_t kMaxChars = 300;

bool printable(unsigned char c) { return c >= 32 && c <= 126; }

// The text after the marker ending at pos: characters are step bytes apart
// (1 for ASCII, 2 for UTF-16LE, whose high byte must be zero).
std::string textAt(std::string_view bytes, size_t pos, size_t step) {
  std::string out;
  // The bound covers a whole step, so reading bytes[pos + 1] below stays inside the data for
  // two-byte characters.
  while (out.size() < kMaxChars && pos + step <= bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[pos]);
    if (!printable(c) || (step == 2 && bytes[pos + 1] != '\0')) break;
    out.push_back(static_cast<char>(c));
    pos += step;
  }
  return out;
}

// Turns ASCII into UTF-16LE, low byte first: "FA" becomes 'F', 0, 'A', 0.
std::string wide(std::string_view ascii) {
  std::string out;
  out.reserve(ascii.size() * 2);
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

void countAfter(std::string_view bytes, std::string_view needle, size_t step,
                std::map<std::string, int>& counts) {
  // Adds to the counts already in the map, so a text seen once in ASCII and once in UTF-16LE
  // reaches 2.
  for (size_t at = bytes.find(needle); at != std::string_view::npos; at = bytes.find(needle, at + 1)) {
    std::string text(TrimSpace(textAt(bytes, at + needle.size(), step)));
    if (text.size() > 3) counts[text]++;
  }
}

}  // namespace

Json Dump::ToJSON() const {
  Json j = Json::object();
  j["name"] = Name;
  j["time"] = TimeJSON(Time);
  j["error"] = Error;
  return j;
}

std::string Dir(const std::string& gameDir) {
  return (std::filesystem::path(gameDir) / "game" / "bin" / "win64").string();
}

std::vector<Dump> Find(const std::string& gameDir, Time since) {
  std::vector<Dump> out;
  const std::string dir = Dir(gameDir);
  auto entries = fsutil::ReadDirInfo(dir);
  if (!entries) return out;
  for (const auto& e : *entries) {
    if (!e.info || e.info->isDir) continue;
    // Lower-cased once for the prefix and suffix tests; the entry keeps the name as it is on disk.
    const std::string lower = AsciiLower(e.name);
    if (!lower.starts_with("deadlock_") || !lower.ends_with(".mdmp")) continue;
    const Time at = Time::FromUnixNano(e.info->mtimeNs);
    if (!at.After(since)) continue;
    out.push_back(Dump{.Name = e.name,
                       .Path = fsutil::JoinPath(dir, e.name),
                       .Time = at,
                       .Error = lower.ends_with("_error.mdmp")});
  }
  // Stable, so dumps with the same time keep their directory order.
  std::stable_sort(out.begin(), out.end(), [](const Dump& a, const Dump& b) { return a.Time.After(b.Time); });
  return out;
}

std::string Message(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!in || ec) return "";
  std::string bytes(static_cast<size_t>(std::min<uintmax_t>(size, maxRead)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Reaching the end early sets the fail bit but not the bad bit, so a short read is accepted and
  // the buffer is cut to what arrived.
  if (in.bad()) return "";
  bytes.resize(static_cast<size_t>(in.gcount()));
  return MessageFrom(bytes);
}

std::string MessageFrom(std::string_view bytes) {
  std::map<std::string, int> counts;
  countAfter(bytes, marker, 1, counts);
  countAfter(bytes, wide(marker), 2, counts);
  const std::string* best = nullptr;
  int bestCount = 0;
  for (const auto& [text, n] : counts) {
    // The map runs in text order and a full tie replaces nothing, so for equal count and length
    // the first text in that order wins.
    if (best == nullptr || n > bestCount || (n == bestCount && text.size() > best->size())) {
      best = &text;
      bestCount = n;
    }
  }
  return best ? *best : "";
}

}  // namespace tov::crashdump
