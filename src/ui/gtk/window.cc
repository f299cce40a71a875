/*
 * Runs one undecorated GTK window around a web view that comes from a separately loaded module.
 * Show and CloseForQuit change flags under mu_ and post the GTK work to the main thread, where
 * open builds the window and loads the page. From then on the page steers the window through
 * onMessage, and pushState tells the page whether the window is maximized. Closing runs through
 * close and GTK's "destroy" signal into finish, which clears window_ and wakes a waiting
 * CloseForQuit. The geometry fields are used without the lock, so they belong to the main thread.
 */
#include "ui/gtk/window.h"

#include <dlfcn.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "ui/placement.h"

namespace tov::ui {

namespace {

// The longest CloseForQuit holds up quitting for a window that does not close.
constexpr auto kCloseWait = std::chrono::seconds(2);

// Left and right become west and east, top and bottom north and south. The return after the switch
// covers a value outside the enum, which then resizes from the bottom right corner.
GdkWindowEdge gdkEdge(Edge e) {
  switch (e) {
    case Edge::kLeft: return GDK_WINDOW_EDGE_WEST;
    case Edge::kRight: return GDK_WINDOW_EDGE_EAST;
    case Edge::kTop: return GDK_WINDOW_EDGE_NORTH;
    case Edge::kTopLeft: return GDK_WINDOW_EDGE_NORTH_WEST;
    case Edge::kTopRight: return GDK_WINDOW_EDGE_NORTH_EAST;
    case Edge::kBottom: return GDK_WINDOW_EDGE_SOUTH;
    case Edge::kBottomLeft: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case Edge::kBottomRight: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// X11 lets a program place its windows; Wayland does not.
bool canPlaceWindows(GdkDisplay* display) { return GDK_IS_X11_DISPLAY(display); }

Size workArea(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Not every display names a primary monitor, so the first one stands in. With no monitor at all
  // the result is an empty size, which PlaceWindow and MinSize then receive.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  return {r.width, r.height};
}

// Decodes the PNGs into a list the caller owns, with one reference per picture, to be freed with
// g_list_free_full. The stream reads png in place without copying, which is fine because decoding
// ends before the stream is let go. A picture that does not decode is left out.
GList* iconList(const ShellDeps& deps) {
  GList* icons = nullptr;
  for (const auto& [size, png] : deps.iconPNGs) {
    GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* pix = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
    if (pix != nullptr) icons = g_list_append(icons, pix);
  }
  return icons;
}

// The server time on X11, so the window manager lets a raise through; the
// current time elsewhere.
guint32 raiseTime(GtkWidget* w) {
  GdkWindow* gw = gtk_widget_get_window(w);
  if (gw != nullptr && GDK_IS_X11_WINDOW(gw)) return gdk_x11_get_server_time(gw);
  return GDK_CURRENT_TIME;
}

}  // namespace

// Raises the window if there is one, otherwise asks for a new one. starting_ covers the time until
// open has run, so a second call in between does not queue a second window, and after CloseForQuit
// no new one is begun.
void Window::Show(app::Host& host) {
  {
    std::lock_guard lock(mu_);
    if (window_ != nullptr) {
      OnMain([this] { raise(); });
      return;
    }
    if (starting_ || quitting_) return;
    starting_ = true;
    host_ = &host;
  }
  OnMain([this] { open(); });
}

bool Window::IsOpen() {
  std::lock_guard lock(mu_);
  return window_ != nullptr || starting_;
}

// Sets quitting_ for good, which stops later Show calls and keeps finish from asking the host to
// quit again. From another thread it then waits until the window is gone.
void Window::CloseForQuit() {
  std::unique_lock lock(mu_);
  quitting_ = true;
  if (window_ != nullptr) OnMain([this] { close(); });
  if (OnMainThread()) return;  // the loop that would close it is this thread
  // The wait releases mu_, which close and finish need to make the condition true. Both parts
  // count: a window may be gone, or still about to open.
  closed_.wait_for(lock, kCloseWait, [this] { return window_ == nullptr && !starting_; });
}

// Tries the module once and remembers the outcome, also a failed one: later calls return null at
// once and log nothing more. The library is never closed, since the entry and the view's code must
// stay mapped.
WebViewEntry Window::loadWebView() {
  if (webViewLoaded_) return webViewEntry_;
  webViewLoaded_ = true;
  const std::string path = (std::filesystem::path(deps_.moduleDir) / kWebViewModule).string();
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    deps_.log(fmt::format("web view unavailable ({}): opening the page in the browser instead",
                          why != nullptr ? why : "cannot load"));
    return nullptr;
  }
  webViewEntry_ = reinterpret_cast<WebViewEntry>(::dlsym(lib, kWebViewEntry));
  return webViewEntry_;
}

void Window::open() {
  app::Host* host;
  {
    std::lock_guard lock(mu_);
    host = host_;
    // Quitting may have begun between Show and this call. Clearing starting_ and notifying lets
    // CloseForQuit stop waiting.
    if (quitting_) {
      starting_ = false;
      closed_.notify_all();
      return;
    }
  }
  WebViewEntry entry = loadWebView();
  if (entry == nullptr) {
    // The page still works in the browser, served as always; the loader
    // keeps running so that it stays reachable.
    deps_.openURL(host->BrowserURL());
    std::lock_guard lock(mu_);
    starting_ = false;
    closed_.notify_all();
    return;
  }

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_title(win, kProgramTitle);
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_role(win, "main");
  GList* icons = iconList(deps_);
  gtk_window_set_icon_list(win, icons);
  g_list_free_full(icons, g_object_unref);
  // #0e0e10 is 14, 14, 16, the same colour the web view paints behind its page, so nothing lighter
  // shows before the page does.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0e0e10; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  GdkDisplay* display = gtk_widget_get_display(w);
  const Size area = workArea(display);
  const Placement place = PlaceWindow(host->WindowRect(), canPlaceWindows(display), area);
  const Size min = MinSize(area);
  GdkGeometry hints{};
  hints.min_width = min.w;
  hints.min_height = min.h;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(win, place.size.w, place.size.h);
  // A position counts only when both coordinates are there; otherwise the window is centred.
  if (place.x && place.y) {
    gtk_window_move(win, *place.x, *place.y);
  } else {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (place.maximized) gtk_window_maximize(win);
  // Seeds the normal rectangle from the placement, so a window that opens maximized and is closed
  // that way still saves a sensible size to restore to.
  normalX_ = place.x.value_or(0);
  normalY_ = place.y.value_or(0);
  normalW_ = place.size.w;
  normalH_ = place.size.h;
  maximized_ = iconified_ = false;
  // No real size is 0 by 0, so the first configure event counts as a resize and calls pushState.
  lastW_ = lastH_ = 0;

  g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(w, "destroy", G_CALLBACK(onDestroy), this);
  g_signal_connect(w, "window-state-event", G_CALLBACK(onStateEvent), this);
  g_signal_connect(w, "configure-event", G_CALLBACK(onConfigure), this);

  {
    std::lock_guard lock(mu_);
    // Both change under one lock, so IsOpen and CloseForQuit see no moment in which the window is
    // neither starting nor open.
    window_ = w;
    starting_ = false;
  }
  deps_.log("opening window (WebKitGTK)");

  const std::string page = host->OpenURL();
  WebViewEvents events;
  events.message = [this](const std::string& text) { onMessage(text); };
  events.log = deps_.log;
  // Unpacking takes as long as the files are big: on a task thread.
  events.dropped = [this, host](std::vector<std::string> paths) {
    tasks_.Start([host, paths = std::move(paths)] { host->AddDroppedFiles(paths); });
  };
  // The same view is used again after its web process ends: loading the page address captured at
  // opening brings the page back. web_ may already be empty when the window is closing.
  events.crashed = [this, page](const std::string& why) {
    deps_.log(fmt::format("web view error: {}", why));
    deps_.showError(kProgramTitle, fmt::format("The window's web view failed: {}", why));
    if (web_) web_->Load(page);
  };
  const std::string profile = (std::filesystem::path(host->DataDir()) / "WebView2").string();
  web_.reset(entry(profile, page, std::move(events)));
  gtk_container_add(GTK_CONTAINER(w), web_->Widget());
  gtk_widget_show_all(w);
  gtk_window_present_with_time(win, raiseTime(w));
  {
    std::lock_guard lock(mu_);
    // Set before the load, so a page that asks for its state gets an answer; until here pushState
    // drops its calls.
    ready_ = true;
  }
  web_->Load(page);
}

void Window::raise() {
  GtkWidget* w;
  {
    std::lock_guard lock(mu_);
    w = window_;
  }
  if (w == nullptr) return;
  // The window is restored first, as presenting is meant to bring a visible window to the front.
  if (iconified_) gtk_window_deiconify(GTK_WINDOW(w));
  gtk_window_present_with_time(GTK_WINDOW(w), raiseTime(w));
}

void Window::saveRect() {
  app::Host* host;
  GtkWidget* w;
  {
    std::lock_guard lock(mu_);
    host = host_;
    w = window_;
  }
  if (host == nullptr || w == nullptr) return;
  // While maximized or minimised the window's own figures are not the ones to restore. A window of
  // 1000 by 700 at 100, 50 that is maximized and then closed is saved as 100, 50, 1000, 700 with
  // the maximized flag set.
  if (!maximized_ && !iconified_) {
    gtk_window_get_position(GTK_WINDOW(w), &normalX_, &normalY_);
    gtk_window_get_size(GTK_WINDOW(w), &normalW_, &normalH_);
  }
  host->SetWindowRect(mods::WindowRect{normalX_, normalY_, normalW_, normalH_, maximized_});
}

// Saves the place, lets go of the web view (its processes end with it) and
// destroys the window; the rest happens in finish.
void Window::close() {
  GtkWidget* w;
  {
    std::lock_guard lock(mu_);
    w = window_;
  }
  if (w == nullptr) return;
  saveRect();
  {
    std::lock_guard lock(mu_);
    // From here no script is sent to the page. The view goes before the window because its
    // destructor takes the widget out of its parent; destroying the window first would destroy the
    // widget with it.
    ready_ = false;
  }
  web_.reset();
  gtk_widget_destroy(w);
}

// Runs from the "destroy" signal, so it also covers a window that did not go through close; after
// close, web_ is already empty and the reset does nothing. Without a tray to stay in, closing the
// window ends the program, unless quitting is already under way.
void Window::finish() {
  app::Host* host;
  bool quitting;
  {
    std::lock_guard lock(mu_);
    window_ = nullptr;
    starting_ = false;
    ready_ = false;
    quitting = quitting_;
    host = host_;
    closed_.notify_all();
  }
  web_.reset();
  // Quitting joins the application's threads: not on the main loop, which
  // they may be waiting for.
  if (!quitting && host != nullptr && !host->KeepInTray()) tasks_.Start([host] { host->Quit(); });
}

// Does nothing before the page is being loaded or once closing has begun. The page can also ask
// for this itself with a "state" message.
void Window::pushState() {
  {
    std::lock_guard lock(mu_);
    if (!ready_) return;
  }
  if (web_) web_->RunScript(StateScript(maximized_));
}

// Hands the drag to the window manager: no edge means a move. The page's message brings no GTK
// event, so the pointer's present position and button 1 stand in for the press that began it.
void Window::startMoveOrResize(std::optional<Edge> edge) {
  GtkWidget* w;
  {
    std::lock_guard lock(mu_);
    w = window_;
  }
  if (w == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(w);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  if (edge) {
    gtk_window_begin_resize_drag(GTK_WINDOW(w), gdkEdge(*edge), 1, x, y, GDK_CURRENT_TIME);
  } else {
    gtk_window_begin_move_drag(GTK_WINDOW(w), 1, x, y, GDK_CURRENT_TIME);
  }
}

// Carries out one request from the page; text that does not parse, an unknown action or a missing
// window is ignored. maximized_ is not changed here: it follows when the window manager reports
// the new state to onStateEvent.
void Window::onMessage(const std::string& text) {
  auto msg = ParsePageMessage(text);
  GtkWidget* w;
  {
    std::lock_guard lock(mu_);
    w = window_;
  }
  if (!msg || w == nullptr) return;
  GtkWindow* win = GTK_WINDOW(w);
  const std::string& a = msg->action;
  if (a == "max") {
    if (maximized_) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
  } else if (a == "min") {
    gtk_window_iconify(win);
  } else if (a == "drag") {
    startMoveOrResize(std::nullopt);
  } else if (a == "close") {
    // GTK sends the delete event later from the main loop, so the web view is not destroyed inside
    // its own message callback.
    gtk_window_close(win);
  } else if (a == "state") {
    pushState();
  } else if (a == "sysmenu") {
    showSystemMenu();
  } else if (a == "resize") {
    if (!maximized_) startMoveOrResize(EdgeOfHit(msg->hit));
  }
}

// The window manager's own menu needs an input event GTK no longer has by
// the time the page's message arrives, so the window offers its own.
void Window::showSystemMenu() {
  GtkWidget* w;
  {
    std::lock_guard lock(mu_);
    w = window_;
  }
  if (w == nullptr) return;
  GtkWidget* menu = gtk_menu_new();
  struct Item {
    const char* label;
    bool enabled;
    void (*run)(Window*, GtkWindow*);
  };
  // The enabled flags are fixed when the menu opens: a maximized window offers Restore but not
  // Move, Size or Maximise. The actions capture nothing, so they are plain function pointers that
  // stay valid after this local array is gone.
  const Item items[] = {
      {"Restore", maximized_, [](Window*, GtkWindow* win) { gtk_window_unmaximize(win); }},
      {"Move", !maximized_, [](Window* self, GtkWindow*) { self->startMoveOrResize(std::nullopt); }},
      {"Size", !maximized_, [](Window* self, GtkWindow*) { self->startMoveOrResize(Edge::kBottomRight); }},
      {"Minimise", true, [](Window*, GtkWindow* win) { gtk_window_iconify(win); }},
      {"Maximise", !maximized_, [](Window*, GtkWindow* win) { gtk_window_maximize(win); }},
      {"Close", true, [](Window*, GtkWindow* win) { gtk_window_close(win); }},
  };
  for (const Item& item : items) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.label);
    gtk_widget_set_sensitive(mi, item.enabled);
    g_object_set_data(G_OBJECT(mi), "tov-window", w);
    g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer run) {
                       auto* win = GTK_WINDOW(g_object_get_data(G_OBJECT(mi), "tov-window"));
                       auto* self = static_cast<Window*>(g_object_get_data(G_OBJECT(mi), "tov-self"));
                       reinterpret_cast<void (*)(Window*, GtkWindow*)>(run)(self, win);
                     }),
                     reinterpret_cast<gpointer>(item.run));
    g_object_set_data(G_OBJECT(mi), "tov-self", this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), w, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                     // GTK deactivates the menu before it activates the chosen item. Destroying
                     // the menu right here would take the item away before its action ran, so that
                     // waits for the idle callback.
                     g_idle_add(+[](gpointer m) -> gboolean {
                       gtk_widget_destroy(GTK_WIDGET(m));
                       return G_SOURCE_REMOVE;
                     }, m);
                   }),
                   nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

gboolean Window::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->close();
  // TRUE marks the event as handled: close has already destroyed the window, and GTK's default
  // would destroy it again.
  return TRUE;
}

void Window::onDestroy(GtkWidget*, gpointer self) { static_cast<Window*>(self)->finish(); }

gboolean Window::onStateEvent(GtkWidget*, GdkEventWindowState* e, gpointer selfPtr) {
  auto* self = static_cast<Window*>(selfPtr);
  const bool was = self->maximized_;
  self->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->iconified_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // Only a change of the maximized state is sent to the page; minimising is just noted, for raise
  // and for the saved rectangle.
  if (was != self->maximized_) self->pushState();
  return FALSE;
}

gboolean Window::onConfigure(GtkWidget* w, GdkEventConfigure* e, gpointer selfPtr) {
  auto* self = static_cast<Window*>(selfPtr);
  // Keeps the last normal rectangle up to date, which saveRect falls back on once the window is
  // maximized or minimised.
  if (!self->maximized_ && !self->iconified_) {
    gtk_window_get_position(GTK_WINDOW(w), &self->normalX_, &self->normalY_);
    gtk_window_get_size(GTK_WINDOW(w), &self->normalW_, &self->normalH_);
  }
  // Configure events also come for plain moves. Dragging a 900 by 600 window leaves the size equal
  // to the last one, so no script runs for each step of the move.
  if (e->width != self->lastW_ || e->height != self->lastH_) {
    self->lastW_ = e->width;
    self->lastH_ = e->height;
    self->pushState();
  }
  return FALSE;
}

}  // namespace tov::ui
