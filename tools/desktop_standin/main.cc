// Stand-ins for the desktop's session services, for tests of the tray and
// the notifications on a private session bus: a StatusNotifierWatcher that
// accepts items, and a notification service that records every call and,
// when asked to, clicks each notification's default action at once. With
// --no-watcher there is no tray host, as on GNOME without an icon extension.
// Everything it sees goes to standard output, one line per event.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// GDBus checks incoming calls against this description before it hands them on. Both methods take
// exactly one string, and watcherCall relies on that when it unpacks the parameters without
// looking at the method first.
constexpr const char* kWatcherXML = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The input types of Notify, in order, must stay in step with the format string in
// notificationsCall, and the single "u" going out with its reply.
constexpr const char* kNotificationsXML = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// Both switches are set from the command line before the main loop starts and are only read
// afterwards.
bool clickDefault = false;
bool watcher = true;
// Starts at 1 because the notification protocol does not allow an id of zero.
guint32 nextID = 1;
std::string items;  // registered items, for the property

// Output to a pipe is buffered in blocks. Without the flush, a test waiting for a line would not
// see it while this program keeps running.
void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// Answers both registration methods; a host's registration is just acknowledged. An item may
// register with an object path or a bus name. From sender :1.7, the path /Item is announced as
// ":1.7/Item", while an argument without a leading slash is announced as ":1.7" alone.
void watcherCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  const gchar* arg = nullptr;
  g_variant_get(params, "(&s)", &arg);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const std::string item = std::string(sender) + (arg[0] == '/' ? std::string(arg) : std::string());
    say(std::string("item ") + sender + " " + arg);
    // No destination is named, so the signal goes to every listener on the bus.
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* watcherProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer) {
  // A tray host is reported from the start, without waiting for one to register, so that a program
  // asking first goes on to show its icon.
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

void notificationsCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
    return;
  }
  if (std::strcmp(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    return;
  }
  if (std::strcmp(method, "CloseNotification") == 0) {
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  // Only Notify gets this far: the other three methods have returned, and GDBus turns away any
  // that the XML does not list.
  const gchar *app, *icon, *summary, *body;
  guint32 replaces;
  GVariantIter* actions;
  GVariant* hints;
  gint32 timeout;
  // The strings with "&" point into params and must not be freed. The action iterator and the
  // hints are ours, and each is released below once it has been read.
  g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
  std::string actionList;
  bool hasDefault = false;
  const gchar* a;
  int i = 0;
  while (g_variant_iter_next(actions, "&s", &a)) {
    // The list alternates keys and labels.
    if (i++ % 2 == 0) {
      // Only even positions are keys. For default, Open, later, Later the list becomes
      // "default,later" and hasDefault is set.
      if (!actionList.empty()) actionList += ",";
      actionList += a;
      hasDefault = hasDefault || std::strcmp(a, "default") == 0;
    }
  }
  g_variant_iter_free(actions);
  // Normal urgency, kept when the hint is missing or is not a byte, because the lookup then leaves
  // the variable alone.
  guchar urgency = 1;
  g_variant_lookup(hints, "urgency", "y", &urgency);
  g_variant_unref(hints);
  const guint32 id = nextID++;
  // Tabs separate the fields, since summaries and bodies contain spaces: summary, body, urgency,
  // then the action keys joined by commas.
  say("notify " + std::string(summary) + "\t" + body + "\t" + std::to_string(urgency) + "\t" + actionList);
  // The reply goes out before the click. The caller learns the id from it and could not match an
  // ActionInvoked that came first.
  g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
  if (clickDefault && hasDefault) {
    // Sent to the caller alone, and only if it offered a default action.
    g_dbus_connection_emit_signal(bus, sender, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
  }
}

// Exports the first interface in the XML and no other. Parse errors are not reported, so the text
// must be valid. The registration keeps its own reference to the interface, which is why the node
// can be released right away.
void exportObject(GDBusConnection* bus, const char* xml, const char* path, const GDBusInterfaceVTable* vt) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_dbus_connection_register_object(bus, path, node->interfaces[0], vt, nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

// How many bus names have been obtained, and how many are needed before "ready" is printed: two,
// or one without the watcher.
int owned = 0;
int names = 2;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--click-default") == 0) clickDefault = true;
    if (std::strcmp(argv[i], "--no-watcher") == 0) watcher = false;
  }
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", err->message);
    return 1;
  }
  static const GDBusInterfaceVTable watcherVT = {watcherCall, watcherProperty, nullptr, {}};
  static const GDBusInterfaceVTable notifyVT = {notificationsCall, nullptr, nullptr, {}};
  // The objects are in place before any name is requested, so a client that sees a name appear can
  // call it at once.
  if (watcher) exportObject(bus, kWatcherXML, "/StatusNotifierWatcher", &watcherVT);
  exportObject(bus, kNotificationsXML, "/org/freedesktop/Notifications", &notifyVT);
  names = watcher ? 2 : 1;
  // Runs on the main loop once for each name obtained, so the plain counter needs no lock. A test
  // can wait for this line before it starts the program under test.
  auto onOwned = [](GDBusConnection*, const gchar*, gpointer) {
    if (++owned == names) say("ready");
  };
  // Also called when a name can't be had because another program owns it. Exiting then keeps a
  // test from waiting for a "ready" that would not come.
  auto onLost = [](GDBusConnection*, const gchar* name, gpointer) {
    std::fprintf(stderr, "lost %s\n", name);
    std::exit(1);
  };
  for (const char* name : {"org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications"}) {
    if (!watcher && std::strcmp(name, "org.kde.StatusNotifierWatcher") == 0) continue;
    g_bus_own_name_on_connection(bus, name, G_BUS_NAME_OWNER_FLAGS_NONE, onOwned, onLost, nullptr, nullptr);
  }
  // Nothing here stops the loop. The program runs until it is killed, loses a name, or the session
  // bus goes away, as GLib ends a process whose shared bus connection closes.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
