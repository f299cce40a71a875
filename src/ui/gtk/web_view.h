// The web view lives in a module of its own, loaded when the first window
// opens: a loader resting in the tray maps no WebKit, and a system without
// WebKitGTK still gets its tray and the page in the browser.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace tov::ui {

struct WebViewEvents {
  // A text message the page posted.
  std::function<void(const std::string& text)> message;
  // The web process ended unexpectedly; the reason in words.
  std::function<void(const std::string& why)> crashed;
  std::function<void(const std::string& line)> log;
  // Local files another program dropped on the page's drop area (regular
  // files or not: the receiver checks), at least one.
  std::function<void(std::vector<std::string> paths)> dropped;
};

class WebView {
 public:
  // Ends the view's web and network processes (a view still loading its
  // page is kept out of sight until that load ends).
  virtual ~WebView() = default;
  // The widget, to be put in the window (which then owns it).
  virtual GtkWidget* Widget() = 0;
  virtual void Load(const std::string& url) = 0;
  virtual void RunScript(const std::string& script) = 0;
};

inline constexpr const char* kWebViewModule = "tovwebview.so";
inline constexpr const char* kWebViewEntry = "tov_webview_new";
// profileDir: where cookies and storage go; page: the only address the view
// may show.
using WebViewEntry = WebView* (*)(const std::string& profileDir, const std::string& page, WebViewEvents events);

}  // namespace tov::ui
