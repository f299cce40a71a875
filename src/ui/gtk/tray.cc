/*
 * Puts a status icon with a menu on the desktop and turns notices into desktop notifications.
 * Start writes the icon files, builds the menu, checks for a notification service and then shows
 * what was held back; Stop undoes the icon and the notifications. Menu clicks and notification
 * clicks arrive on the main thread, read host_ under mu_ and hand the real work to tasks_. Notify
 * runs the other way: it takes a notice from any thread, logs it, and holds it, drops it or posts
 * it to the main thread for show, depending on the flags under mu_.
 */
#include "ui/gtk/tray.h"

#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "ui/notification_text.h"

namespace tov::ui {

namespace {

// One name in three roles: the indicator's icon, the notification's icon and the stem of the files
// writeIcons makes. They must stay equal, or the tray host looks for a file that is not there.
constexpr const char* kIconName = "tovloader";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Whether the session bus has an owner for name; the error when there is
// no session bus at all.
bool nameHasOwner(const char* name, std::string& err) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (bus == nullptr) {
    err = e != nullptr ? e->message : "no session bus";
    g_clear_error(&e);
    return false;
  }
  // The call gives up after 2000 ms, so a silent bus holds up the start no longer than that here.
  // The "(b)" reply type is checked by GDBus, so the unpacking below can rely on it.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
  g_object_unref(bus);
  if (reply == nullptr) {
    err = e != nullptr ? e->message : "no answer";
    g_clear_error(&e);
    return false;
  }
  // A gboolean is as wide as an int and g_variant_get writes all of it; a plain bool here would be
  // overrun.
  gboolean has = FALSE;
  g_variant_get(reply, "(b)", &has);
  g_variant_unref(reply);
  return has;
}

// Writes data to path unless it already holds exactly that.
void writeIfChanged(const std::filesystem::path& path, const std::string& data) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream have;
  have << in.rdbuf();
  // The stream test matters for a missing file: it reads as empty, which would equal empty data
  // and leave the file uncreated.
  if (in && have.str() == data) return;
  // Errors here are not thrown: if the folder cannot be made, the output stream does not open and
  // the write does nothing, so the start goes on without that file.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace

// The icon as a small icon theme in the data folder: the tray host reads
// the files by name from the theme path the item gives it.
std::string Tray::writeIcons(const std::string& dataDir) {
  const std::filesystem::path dir = std::filesystem::path(dataDir) / "icons";
  for (const auto& [size, png] : deps_.iconPNGs) {
    // Size 64, for example, gives icons/hicolor/64x64/apps/tovloader.png, and also
    // icons/tovloader.png at the root of the theme path.
    writeIfChanged(dir / "hicolor" / fmt::format("{0}x{0}", size) / "apps" / (std::string(kIconName) + ".png"), png);
    if (size == 64) writeIfChanged(dir / (std::string(kIconName) + ".png"), png);
  }
  return dir.string();
}

void Tray::Start(app::Host& host) {
  {
    std::lock_guard lock(mu_);
    // Set before the menu is built: refreshModsOn and the menu handlers read it and do nothing
    // while it is null.
    host_ = &host;
  }
  std::string err;
  if (!nameHasOwner(kWatcher, err)) {
    // An empty err means the bus answered and the name has no owner. Either way the indicator is
    // still created below.
    deps_.log(err.empty() ? "tray: no tray host on the session bus; running without an icon"
                          : fmt::format("tray: no session bus ({}); running without an icon", err));
  }
  const std::string themeDir = writeIcons(host.DataDir());
  indicator_ = app_indicator_new_with_path("tovloader", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           themeDir.c_str());
  app_indicator_set_title(indicator_, kProgramTitle);
  buildMenu();
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  bool notifying = notify_init(kProgramTitle);
  if (notifying) {
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *protocolVersion = nullptr;
    // notify_init can succeed with no service running, so a question the service itself must
    // answer decides. The four strings are the caller's to free, and g_free accepts those left
    // null.
    notifying = notify_get_server_info(&name, &vendor, &version, &protocolVersion);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(protocolVersion);
  }
  if (!notifying) deps_.log("notifications: no notification service; they go to the log only");
  std::vector<Notice> held;
  {
    std::lock_guard lock(mu_);
    // up_ must be true before the held notices go out, since show returns without it. They are
    // swapped into a local list because show locks mu_ again, and a std::mutex must not be locked
    // twice by one thread.
    up_ = true;
    started_ = true;
    notifying_ = notifying;
    held.swap(held_);
  }
  // Whether or not a tray host took the icon: a desktop without one (GNOME
  // without an icon extension) still shows notifications.
  if (notifying) {
    for (const Notice& n : held) show(n.title, n.text, n.nav, n.critical);
  }
}

void Tray::Stop() {
  {
    std::lock_guard lock(mu_);
    // Cleared first, so a show already queued on the main thread returns before using libnotify.
    // started_ stays true, so later notices are logged and not held.
    up_ = false;
  }
  if (indicator_ != nullptr) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  if (notify_is_initted()) notify_uninit();
}

void Tray::buildMenu() {
  menu_ = gtk_menu_new();
  // A signal handler gets one user pointer, which carries the action; the tray travels as data on
  // the item. A null action, as for the separator, leaves the item without a handler.
  auto add = [this](GtkWidget* item, void (*run)(app::Host&, bool)) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    if (run == nullptr) return;
    g_object_set_data(G_OBJECT(item), "tov-tray", this);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer runPtr) {
                       auto* self = static_cast<Tray*>(g_object_get_data(G_OBJECT(mi), "tov-tray"));
                       if (self->settingModsItem_) return;
                       app::Host* host;
                       {
                         std::lock_guard lock(self->mu_);
                         host = self->host_;
                       }
                       if (host == nullptr) return;
                       // The check item has already flipped: its state is
                       // the one asked for.
                       const bool checked =
                           GTK_IS_CHECK_MENU_ITEM(mi) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mi));
                       auto run = reinterpret_cast<void (*)(app::Host&, bool)>(runPtr);
                       // Only the action, the host and the flag are captured, so the task thread
                       // touches no GTK object and the main loop does not wait for the host.
                       self->tasks_.Start([run, host, checked] { run(*host, checked); });
                     }),
                     reinterpret_cast<gpointer>(run));
  };
  GtkWidget* open = gtk_menu_item_new_with_label("Open");
  add(open, [](app::Host& h, bool) { h.ShowWindow(); });
  modsItem_ = gtk_check_menu_item_new_with_label("Mods on");
  add(modsItem_, [](app::Host& h, bool on) { h.SetModsOnFromTray(on); });
  add(gtk_menu_item_new_with_label("Check for updates"), [](app::Host& h, bool) { h.CheckFromTray(); });
  add(gtk_separator_menu_item_new(), nullptr);
  add(gtk_menu_item_new_with_label("Quit"), [](app::Host& h, bool) { h.Quit(); });
  refreshModsOn();
  gtk_widget_show_all(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  // A secondary click on the icon, usually the middle button, acts as Open.
  app_indicator_set_secondary_activate_target(indicator_, open);

  // The check mark shows the state when the menu opens: the tray host asks
  // the exported menu's root before showing it.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(indicator_), "dbus-menu-server") != nullptr) {
    GObject* server = nullptr;
    g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
    if (server != nullptr) {
      GObject* root = nullptr;
      g_object_get(server, "root-node", &root, nullptr);
      if (root != nullptr) {
        g_signal_connect(root, "about-to-show", G_CALLBACK(+[](GObject*, gpointer self) -> gboolean {
                           static_cast<Tray*>(self)->refreshModsOn();
                           return FALSE;
                         }),
                         this);
        g_object_unref(root);
      }
      g_object_unref(server);
    }
  }
}

void Tray::refreshModsOn() {
  app::Host* host;
  {
    std::lock_guard lock(mu_);
    host = host_;
  }
  if (host == nullptr || modsItem_ == nullptr) return;
  // Changing the mark emits "activate" just as a click does. With the mark off and the host's mods
  // on, the call below flips it and the handler runs; the flag makes it return, or the host would
  // get its own state back as a user's request.
  settingModsItem_ = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(modsItem_), host->ModsOn());
  settingModsItem_ = false;
}

void Tray::Notify(const std::string& title, const std::string& text, const std::string& nav, bool critical) {
  deps_.log(fmt::format("notification: {}: {}", title, text));
  {
    std::lock_guard lock(mu_);
    if (!started_) {
      // The earliest notices win: with 20 held, the 21st is in the log but is not shown later.
      if (held_.size() < kHeld) held_.push_back(Notice{title, text, nav, critical});
      return;
    }
    if (!up_ || !notifying_) return;
  }
  OnMain([this, title, text, nav, critical] { show(title, text, nav, critical); });
}

void Tray::show(const std::string& title, const std::string& text, const std::string& nav, bool critical) {
  {
    std::lock_guard lock(mu_);
    // Looked at again because Stop may have run between Notify's check and this call from the main
    // loop.
    if (!up_) return;
  }
  NotifyNotification* n = notify_notification_new(CutUTF16(title, kTitleUnits).c_str(),
                                                  CutUTF16(text, kTextUnits).c_str(), kIconName);
  notify_notification_set_urgency(n, critical ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
  notify_notification_set_app_name(n, kProgramTitle);
  struct Click {
    Tray* tray;
    std::string nav;
  };
  // "default" is the action for a click on the notification itself. Click keeps its own copy of
  // nav, as the click can come long after show has returned, and the last argument frees it along
  // with the action.
  notify_notification_add_action(
      n, "default", "Open",
      [](NotifyNotification*, char*, gpointer p) {
        auto* click = static_cast<Click*>(p);
        app::Host* host;
        {
          std::lock_guard lock(click->tray->mu_);
          host = click->tray->host_;
        }
        if (host == nullptr) return;
        click->tray->tasks_.Start([host, nav = click->nav] { host->ShowWindowAt(nav); });
      },
      new Click{this, nav}, [](gpointer p) { delete static_cast<Click*>(p); });
  // The notification object must live until the service closes it, or its
  // click goes nowhere.
  g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }), nullptr);
  GError* err = nullptr;
  // A notification that was not shown gets no "closed" signal, so the reference is dropped here
  // instead.
  if (!notify_notification_show(n, &err)) {
    deps_.log(fmt::format("notification: {}", err != nullptr ? err->message : "not shown"));
    g_clear_error(&err);
    g_object_unref(n);
  }
}

}  // namespace tov::ui
