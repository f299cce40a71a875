#include "platform/linux/desktop_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "fsutil/fsutil.h"
#include "platform/linux/linux_platform.h"

namespace tov::platform {

namespace {

// An XDG base directory: the variable when it holds an absolute path (the
// XDG rules ignore relative ones), else the default under the home folder.
Result<std::string> xdgDir(const char* var, const char* homeRelative) {
  if (std::string v = EnvOrEmpty(var); !v.empty() && v.front() == '/') return v;
  std::string home = EnvOrEmpty("HOME");
  if (home.empty()) {
    auto h = Native().HomeDir();
    if (!h) return h;
    home = *h;
  }
  return home + "/" + homeRelative;
}

// Escapes for a desktop-entry value: the string escapes, and "%%" because
// Exec treats '%' as the start of a field code.
std::string escapeExecValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  return out;
}

// Blanks around keys, values and headers, and the \r of CR LF line ends.
constexpr std::string_view kEntrySpace = " \t\r";

}  // namespace

Result<std::string> XdgDir(const char* var, const char* homeRelative) { return xdgDir(var, homeRelative); }

Result<std::string> AutostartEntryPath() {
  auto dir = xdgDir("XDG_CONFIG_HOME", ".config");
  if (!dir) return dir;
  return *dir + "/autostart/tovloader.desktop";
}

Result<std::string> ProtocolEntryPath() {
  auto dir = xdgDir("XDG_DATA_HOME", ".local/share");
  if (!dir) return dir;
  return *dir + "/applications/" + std::string(kProtocolEntryName);
}

Result<std::string> MimeAppsPath() {
  auto dir = xdgDir("XDG_CONFIG_HOME", ".config");
  if (!dir) return dir;
  return *dir + "/mimeapps.list";
}

std::string QuoteExecArg(std::string_view arg) {
  // Inside Exec's double quotes, '"', '`', '$' and '\' take a backslash;
  // the value escaping then doubles every backslash once more.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return escapeExecValue(quoted);
}

namespace {

// The run entry's command is the executable's path in double quotes and the
// options after it, as Windows writes it. A Linux path may itself hold '"',
// '$', '`' or '\', which Exec only reads right when quoted its own way, so
// the path is quoted again; the options are plain words.
std::string execOfCommand(const std::string& command) {
  const size_t close = command.rfind("\" ");
  if (command.size() < 2 || command.front() != '"' || close == std::string::npos || close == 0) {
    return escapeExecValue(command);
  }
  return QuoteExecArg(std::string_view(command).substr(1, close - 1)) + " " +
         escapeExecValue(std::string_view(command).substr(close + 2));
}

}  // namespace

std::string AutostartEntry(const std::string& command) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tovrik Mod Loader\n"
         "Exec=" + execOfCommand(command) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string ProtocolEntry(const std::string& exePath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tovrik Mod Loader\n"
         "Exec=" + QuoteExecArg(exePath) + " --url %u\n"
         "MimeType=" + std::string(kProtocolMime) + ";\n"
         "NoDisplay=true\n"
         "Terminal=false\n";
}

std::string SetMimeDefault(std::string_view text, std::string_view mime, std::string_view desktopId) {
  const std::string wanted = std::string(mime) + "=" + std::string(desktopId) + ";";
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  auto isHeader = [&](size_t i) {
    std::string_view t = Trim(lines[i], kEntrySpace);
    return !t.empty() && t.front() == '[';
  };
  const char* kSection = "[Default Applications]";

  // Replace the key wherever a [Default Applications] section holds it
  // (readers merge repeated sections, so a stale copy would still count).
  bool replaced = false, inDefaults = false;
  std::optional<size_t> firstHeader;
  for (size_t i = 0; i < lines.size(); i++) {
    if (isHeader(i)) {
      inDefaults = Trim(lines[i], kEntrySpace) == kSection;
      if (inDefaults && !firstHeader) firstHeader = i;
      continue;
    }
    std::string_view t = Trim(lines[i], kEntrySpace);
    size_t eq = t.find('=');
    if (inDefaults && eq != std::string_view::npos && Trim(t.substr(0, eq), kEntrySpace) == mime) {
      lines[i] = wanted;
      replaced = true;
    }
  }
  bool touchedEnd = false;
  if (!replaced && firstHeader) {
    // After the section's last entry, before the blank lines that part it
    // from the next section.
    size_t end = *firstHeader + 1;
    while (end < lines.size() && !isHeader(end)) end++;
    while (end > *firstHeader + 1 && Trim(lines[end - 1], kEntrySpace).empty()) end--;
    touchedEnd = end == lines.size();
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(end), wanted);
  } else if (!replaced) {
    if (!lines.empty() && !Trim(lines.back(), kEntrySpace).empty()) lines.emplace_back();
    lines.emplace_back(kSection);
    lines.push_back(wanted);
    touchedEnd = true;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  // The final line feed stays as the user had it unless a line was added
  // at the end.
  if (text.empty() || text.back() == '\n' || touchedEnd) out += '\n';
  return out;
}

Error WriteIfChanged(const std::string& path, const std::string& content, bool* wrote) {
  if (wrote != nullptr) *wrote = false;
  auto current = fsutil::ReadFile(path);
  if (current && *current == content) return {};
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return Errorf("create folder for {}: {}", path, ec.message());
  if (Error err = fsutil::WriteFileAtomic(path, content)) return err;
  if (wrote != nullptr) *wrote = true;
  return {};
}

// --- The platform operations ---

Error LinuxPlatform::SetRunAtStartup(bool on, const std::string& command) {
  auto path = AutostartEntryPath();
  if (!path) return path.error();
  if (on) return WriteIfChanged(*path, AutostartEntry(command));
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fsutil::PathError("remove", *path, errno);
  return {};
}

bool LinuxPlatform::GetRunAtStartup() {
  auto path = AutostartEntryPath();
  struct stat st{};
  return path && ::stat(path->c_str(), &st) == 0;
}

Error LinuxPlatform::RegisterProtocol(const std::string& exePath) {
  auto entry = ProtocolEntryPath();
  if (!entry) return entry.error();
  if (Error err = WriteIfChanged(*entry, ProtocolEntry(exePath))) return err;

  auto mimeapps = MimeAppsPath();
  if (!mimeapps) return mimeapps.error();
  // The user's list is often a link into a dotfiles folder: change the file
  // it points to rather than replacing the link.
  std::error_code ec;
  std::string target = *mimeapps;
  if (std::filesystem::is_symlink(target, ec)) {
    auto resolved = std::filesystem::canonical(target, ec);
    if (!ec) target = resolved.string();
  }
  std::string text;
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0) {
    // A list that exists but cannot be read is left alone: rewriting it
    // would drop the user's other defaults.
    auto current = fsutil::ReadFile(target);
    if (!current) return current.error();
    text = std::move(*current);
  } else if (errno != ENOENT) {
    return fsutil::PathError("stat", target, errno);
  }
  const std::string updated = SetMimeDefault(text, kProtocolMime, kProtocolEntryName);
  if (updated == text) return {};
  return WriteIfChanged(target, updated);
}

}  // namespace tov::platform
