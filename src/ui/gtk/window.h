// The loader's one window: an undecorated GTK window holding the web view
// that shows the page. The page draws its own title bar and edges and asks
// for moves, resizes and the rest through short messages.
#pragma once

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/host.h"
#include "ui/gtk/main_thread.h"
#include "ui/gtk/web_view.h"
#include "ui/page_message.h"
#include "ui/shell.h"

namespace tov::ui {

class Window {
 public:
  Window(const ShellDeps& deps, Tasks& tasks) : deps_(deps), tasks_(tasks) {}

  // Opens the window, or brings the open one to the front. Any thread.
  void Show(app::Host& host);
  // True while a window exists or is being opened.
  bool IsOpen();
  // The program quits: no window opens again; the open one saves its place
  // and closes, waited for up to 2 seconds. Any thread but the main one.
  void CloseForQuit();

 private:
  // All on the main thread.
  void open();
  void raise();
  void close();
  void finish();
  void onMessage(const std::string& text);
  void pushState();
  void saveRect();
  void showSystemMenu();
  void startMoveOrResize(std::optional<Edge> edge);
  WebViewEntry loadWebView();

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static gboolean onStateEvent(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self);

  const ShellDeps& deps_;
  Tasks& tasks_;

  std::mutex mu_;
  std::condition_variable closed_;
  app::Host* host_ = nullptr;   // mu_
  GtkWidget* window_ = nullptr;  // mu_ (written on the main thread)
  bool starting_ = false;        // mu_
  bool ready_ = false;           // mu_
  bool quitting_ = false;        // mu_

  // Main thread only.
  std::unique_ptr<WebView> web_;
  bool maximized_ = false;
  bool iconified_ = false;
  int lastW_ = 0, lastH_ = 0;
  // The last rectangle seen while neither maximised nor minimised: what the
  // window returns to, and what is remembered.
  int normalX_ = 0, normalY_ = 0, normalW_ = 0, normalH_ = 0;
  bool webViewLoaded_ = false;
  WebViewEntry webViewEntry_ = nullptr;
};

}  // namespace tov::ui
