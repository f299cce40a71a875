// Whether the WebView2 runtime is installed, read where its installer
// records it (the EdgeUpdate client key of the runtime, machine-wide or for
// the user), and the question asked when it is missing.
#pragma once

#include <string>

#include "ui/shell.h"
#include "ui/win32/question.h"

namespace tov::ui {

struct WebViewRuntime {
  std::string version;  // empty when not installed
  std::string error;    // why it could not be read (logged)
};

WebViewRuntime FindWebViewRuntime();

inline constexpr const char* kWebViewDownloadURL = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The question of a missing runtime; true when the user answers Yes.
bool AskInstallRuntime(Questions& questions);

// The question's text, as the message box shows it.
std::string MissingRuntimeText();

}  // namespace tov::ui
