// The desktop entries that stand in for the registry: the autostart entry
// (start at sign-in), the tovmod link handler, and its default in
// mimeapps.list. Each is written only when its content differs, so a second
// run writes nothing and a moved executable rewrites the entries.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tov::platform {

inline constexpr std::string_view kProtocolMime = "x-scheme-handler/tovmod";
inline constexpr std::string_view kProtocolEntryName = "tovloader-url.desktop";

// An XDG base directory: the variable when it holds an absolute path, else
// homeRelative under the home folder.
Result<std::string> XdgDir(const char* var, const char* homeRelative);

// $XDG_CONFIG_HOME/autostart/tovloader.desktop (default ~/.config).
Result<std::string> AutostartEntryPath();
// $XDG_DATA_HOME/applications/tovloader-url.desktop (default ~/.local/share).
Result<std::string> ProtocolEntryPath();
// $XDG_CONFIG_HOME/mimeapps.list.
Result<std::string> MimeAppsPath();

// The files' contents.
std::string AutostartEntry(const std::string& command);
std::string ProtocolEntry(const std::string& exePath);

// One Exec argument in double quotes, escaped for the Exec key.
std::string QuoteExecArg(std::string_view arg);

// mimeapps.list text with "mime=desktopId;" as the default in
// [Default Applications]: an existing line for mime is replaced, otherwise
// the line is added to the section (created at the end when missing). Every
// other line stays as it was.
std::string SetMimeDefault(std::string_view text, std::string_view mime, std::string_view desktopId);

// Writes content to path (creating its folder) unless the file already holds
// exactly that; *wrote tells which happened.
Error WriteIfChanged(const std::string& path, const std::string& content, bool* wrote = nullptr);

}  // namespace tov::platform
