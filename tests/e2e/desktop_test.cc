// The real loader on a desktop: a private Xvfb with a small window manager
// (openbox) and a private session bus holding stand-ins for the tray host
// and the notification service. Skipped, saying why, when a piece is not
// installed (scripts/setup.sh installs them all).
#if defined(TOV_HAVE_GTK) && defined(TOV_DESKTOP_STANDIN) && defined(TOV_DRAG_SOURCE)

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <dlfcn.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

#include "app/host.h"
#include "base/json.h"
#include "platform/testing_helpers.h"
#include "ui/shell.h"
#include "steam/steam.h"
#include "support/archives.h"
#include "support/files.h"
#include "support/game_files.h"
#include "support/process.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tov {
namespace {

using platform::testing::FindOnPath;
using platform::testing::Xvfb;
using testing::IsolatedEnv;
using testing::LoaderBinary;
using testing::Process;
using testing::ReadFixture;
using testing::ReadTestFile;
using testing::TempDir;
using testing::WaitUntil;

constexpr double kDeadline = 60;  // generous: a slow machine starts WebKit slowly

// One desktop: display, window manager, session bus and the stand-ins.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* prog : {"openbox", "dbus-daemon"}) {
      if (FindOnPath(prog).empty()) GTEST_SKIP() << prog << " is not installed (see scripts/setup.sh)";
    }
    bool missing = false;
    // Room for the window at its default size, as on a real monitor.
    std::string why = xvfb.Start(&missing, "1600x1000x24");
    if (missing) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    env = IsolatedEnv(dir);
    env["DISPLAY"] = xvfb.display();
    env["NO_AT_BRIDGE"] = "1";
    // Xvfb has no GPU: drawing through Mesa's software OpenGL makes the web
    // view crawl on a busy machine, so GTK and WebKit draw without it.
    env["GDK_GL"] = "disable";
    bus = std::make_unique<Process>(FindOnPath("dbus-daemon"),
                                    std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address=1"},
                                    env);
    ASSERT_TRUE(WaitUntil(kDeadline, [&] { return bus->Stdout().find('\n') != std::string::npos; }));
    busAddress = bus->Stdout().substr(0, bus->Stdout().find('\n'));
    env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
    wm = std::make_unique<Process>(FindOnPath("openbox"), std::vector<std::string>{}, env);
    standin = std::make_unique<Process>(TOV_DESKTOP_STANDIN, std::vector<std::string>{"--click-default"}, env);
    ASSERT_TRUE(WaitUntil(kDeadline, [&] { return standin->Stdout().find("ready") != std::string::npos; }));
    // A window that goes away between listing and reading is no error here.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    x = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(WaitUntil(kDeadline, [&] { return atomValue("_NET_SUPPORTING_WM_CHECK").has_value(); }))
        << "the window manager did not start";
  }
  void TearDown() override {
    if (x != nullptr) XCloseDisplay(x);
    loader.reset();
    standin.reset();
    wm.reset();
    bus.reset();
  }

  void startLoader(const std::vector<std::string>& args = {}) {
    loader = std::make_unique<Process>(LoaderBinary(), args, env);
  }
  std::string log() { return ReadTestFile(dir / "local/TovLoader/loader.log"); }

  // A window property of the root (or of w) as a list of 32-bit values.
  std::optional<std::vector<long>> property(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) != Success ||
        data == nullptr) {
      return std::nullopt;
    }
    std::vector<long> out(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + (format == 32 ? n : 0));
    XFree(data);
    return out;
  }
  std::optional<std::vector<long>> atomValue(const char* name) { return property(DefaultRootWindow(x), name); }
  std::string title(Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(x, w, &name) && name != nullptr) out = name;
    if (name != nullptr) XFree(name);
    return out;
  }
  // The loader's window among the managed ones, or 0.
  Window loaderWindow() {
    XSync(x, False);
    auto list = atomValue("_NET_CLIENT_LIST");
    if (!list) return 0;
    for (long w : *list) {
      if (title(static_cast<Window>(w)) == "Tovrik Mod Loader") return static_cast<Window>(w);
    }
    return 0;
  }
  bool hasState(Window w, const char* state) {
    auto st = property(w, "_NET_WM_STATE");
    const Atom want = XInternAtom(x, state, False);
    return st && std::find(st->begin(), st->end(), static_cast<long>(want)) != st->end();
  }
  // Asks the window to close, as the window manager's close button does.
  void closeWindow(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, w, False, NoEventMask, &e);
    XFlush(x);
  }

  // The window's size and its top-left corner on the screen.
  struct Place {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Place place(Window w) {
    XWindowAttributes a{};
    Place p;
    if (!XGetWindowAttributes(x, w, &a)) return p;
    Window child;
    XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &p.x, &p.y, &child);
    p.width = a.width;
    p.height = a.height;
    return p;
  }
  // Which pixels of a square of the window, centred on (cx, cy), stand out
  // from the square's corner (the background): the shape drawn there.
  std::vector<bool> shapeAt(Window w, int cx, int cy, int half = 8) {
    XImage* img = XGetImage(x, w, cx - half, cy - half, 2 * half, 2 * half, AllPlanes, ZPixmap);
    if (img == nullptr) return {};
    const unsigned long bg = XGetPixel(img, 0, 0);
    auto channels = [](unsigned long p) { return std::array<int, 3>{int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)}; };
    const auto b = channels(bg);
    std::vector<bool> out;
    for (int row = 0; row < 2 * half; row++) {
      for (int col = 0; col < 2 * half; col++) {
        const auto c = channels(XGetPixel(img, col, row));
        out.push_back(std::abs(c[0] - b[0]) + std::abs(c[1] - b[1]) + std::abs(c[2] - b[2]) > 60);
      }
    }
    XDestroyImage(img);
    return out;
  }
  // A real pointer click (the XTEST extension), as a person makes it.
  void click(Window w, int wx, int wy) {
    const Place p = place(w);
    // The pointer comes in first, then the press and the release, each a
    // moment after the other (the server delays them), as a hand does.
    XTestFakeMotionEvent(x, DefaultScreen(x), p.x + wx, p.y + wy, 0);
    XTestFakeButtonEvent(x, 1, True, 100);
    XTestFakeButtonEvent(x, 1, False, 50);
    XFlush(x);
  }
  void movePointer(Window w, int wx, int wy) {
    const Place p = place(w);
    XTestFakeMotionEvent(x, DefaultScreen(x), p.x + wx, p.y + wy, 0);
    XFlush(x);
  }

  // The session bus, for talking to the loader's tray item.
  GDBusConnection* connect() {
    return g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  TempDir dir;
  Xvfb xvfb;
  std::map<std::string, std::string> env;
  std::string busAddress;
  std::unique_ptr<Process> bus, wm, standin, loader;
  Display* x = nullptr;
};

// How many processes below pid (at any depth) have a name holding what.
int webKitProcesses(pid_t pid, const std::string& what = "WebKit") {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> comm;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = ReadTestFile(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    const pid_t p = std::stoi(name);
    comm[p] = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    parent[p] = std::atoi(stat.c_str() + close + 4);  // after ") S "
  }
  int n = 0;
  for (const auto& [p, c] : comm) {
    if (c.find(what) == std::string::npos) continue;
    for (pid_t q = parent[p]; q > 1; q = parent[q]) {
      if (q == pid) {
        n++;
        break;
      }
    }
  }
  return n;
}

struct MenuEntry {
  int id = 0;
  std::string label, type, toggleType;
  int toggleState = -1;
  bool enabled = true;
};

std::vector<MenuEntry> menuEntries(GVariant* layout) {
  // (u (ia{sv}av)): the revision, then the root with its children.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<MenuEntry> out;
  for (gsize i = 0; i < g_variant_n_children(children); i++) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* item = g_variant_get_variant(boxed);
    MenuEntry e;
    GVariant* props = nullptr;
    g_variant_get(item, "(i@a{sv}av)", &e.id, &props, nullptr);
    const gchar* s = nullptr;
    if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
    if (g_variant_lookup(props, "type", "&s", &s)) e.type = s;
    if (g_variant_lookup(props, "toggle-type", "&s", &s)) e.toggleType = s;
    g_variant_lookup(props, "toggle-state", "i", &e.toggleState);
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
    out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(item);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

// The page's side of the window, on the shell itself with a host that
// serves a small page of its own: the page's messages move the window, the
// window tells the page its state, the page cannot leave, and notifications
// reach the service and lead back into the window.
class PageHost final : public app::Host {
 public:
  const std::string& DataDir() const override { return dataDir; }
  const Signal& Done() const override { return done; }
  bool KeepInTray() override { return true; }
  std::string OpenURL() const override { return url; }
  std::string BrowserURL() override { return url; }
  void Quit() override {
    done.Close();
    layer->Quit();
  }
  void SetWindowRect(const mods::WindowRect&) override {}
  void ShowWindow() override { layer->Show(*this); }
  void ShowWindowAt(const std::string& page) override {
    if (page == "updates") shownAtUpdates = true;
    layer->Show(*this);
  }
  std::optional<mods::WindowRect> WindowRect() override { return std::nullopt; }
  bool ModsOn() override { return true; }
  void SetModsOnFromTray(bool) override {}
  void CheckFromTray() override {}
  void AddDroppedFiles(const std::vector<std::string>&) override {}

  std::string dataDir, url;
  Signal done;
  std::shared_ptr<app::WindowLayer> layer;
  std::atomic<bool> shownAtUpdates{false};
};

// In a forked child: the shell module, loaded with the test's environment
// and deps (log set by the caller); the child ends when it can't be had
// (10: no module, 11: no display).
ui::Shell* shellInChild(const std::map<std::string, std::string>& env, ui::ShellDeps& deps) {
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  void* lib = ::dlopen(TOV_BINARY_DIR "/src/tovshell.so", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) ::_exit(10);
  auto entry = reinterpret_cast<ui::ShellEntry>(::dlsym(lib, ui::kShellEntry));
  deps.openURL = [](const std::string&) {};
  deps.showError = [](const std::string&, const std::string&) {};
  deps.moduleDir = TOV_BINARY_DIR "/src";
  ui::Shell* shell = entry(&deps);
  if (shell == nullptr) ::_exit(11);
  return shell;
}

constexpr const char* kPage = R"(<!doctype html><html><head><style>
@font-face { font-family: "T"; src: url("/font.woff2"); }
body { font-family: "T"; background: #0e0e10; color: #eee; }</style></head>
<body>page<script>
window.tovWin = function (s) {
  fetch("/seen?state=" + s).then(function () {
    if (s === "max") location.href = "/elsewhere";
  });
};
fetch("/api/status").then(function () { window.chrome.webview.postMessage("tov:max"); });
</script></body></html>)";

TEST_F(Desktop, PageMessagesStateAndNotifications) {
  httplib::Server server;
  std::mutex mu;
  std::vector<std::string> seen;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      seen.push_back(req.path + (req.has_param("state") ? "?state=" + req.get_param_value("state") : ""));
    }
    res.set_content(req.path == "/" ? kPage : "{}", req.path == "/" ? "text/html" : "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  auto saw = [&](const std::string& what) {
    std::lock_guard lock(mu);
    return std::find(seen.begin(), seen.end(), what) != seen.end();
  };

  // GTK stays with the child that started it. Defined first: a child forked
  // after this process has used GDBus itself inherits a broken bus state.
  const std::string notice = "Update ready: " + std::string(100, 'x');
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);
    std::mutex logMu;
    std::vector<std::string> lines;
    ui::ShellDeps deps;
    deps.log = [&](const std::string& line) {
      std::lock_guard lock(logMu);
      lines.push_back(line);
    };
    ui::Shell* shell = shellInChild(env, deps);
    PageHost host;
    host.dataDir = dir / "data";
    host.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    host.layer = shell->Layer();
    host.ShowWindow();
    int result = 0;
    std::thread check([&] {
      auto logged = [&](const std::string& part) {
        std::lock_guard lock(logMu);
        for (const auto& l : lines) {
          if (l.find(part) != std::string::npos) return true;
        }
        return false;
      };
      // The page leaves only once it was told "max" (the server, in the
      // parent, sees that call too).
      if (!WaitUntil(kDeadline, [&] { return logged("refused to leave the page for http://127.0.0.1:"); })) {
        result = 21;
      }
      if (result == 0) {
        shell->Notify(notice, "Version 1.2 is out", "updates");
        if (!WaitUntil(kDeadline, [&] { return host.shownAtUpdates.load(); })) result = 22;
        shell->NotifyAlert("Match found", "Your match is ready");
      }
      host.Quit();
    });
    shell->RunUI(host);
    check.join();
    if (result != 0) {
      for (const auto& l : lines) std::fprintf(stderr, "shell: %s\n", l.c_str());
    }
    ::_exit(result);
  }
  // Meanwhile the window, seen from outside, is maximised by the page.
  Window w = 0;
  EXPECT_TRUE(WaitUntil(kDeadline, [&] { return (w = loaderWindow()) != 0; }));
  EXPECT_TRUE(WaitUntil(kDeadline, [&] { return hasState(w, "_NET_WM_STATE_MAXIMIZED_VERT"); }));
  int status = 0;
  ::waitpid(pid, &status, 0);
  server.stop();
  serving.join();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "21: no max state or navigation not refused, 22: no click through";
  EXPECT_TRUE(saw("/")) << "the page";
  EXPECT_TRUE(saw("/font.woff2")) << "its font";
  EXPECT_TRUE(saw("/api/status")) << "a status poll";
  EXPECT_TRUE(saw("/seen?state=max")) << "the page was told the window is maximised";
  EXPECT_FALSE(saw("/elsewhere")) << "the page never leaves";

  // The service saw both notifications: the title cut to 63, the default
  // action offered, the alert at critical urgency.
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return standin->Stdout().find("Match found") != std::string::npos; }));
  const std::string calls = standin->Stdout();
  EXPECT_NE(calls.find("notify " + notice.substr(0, 63) + "\tVersion 1.2 is out\t1\tdefault\n"), std::string::npos)
      << calls;
  EXPECT_NE(calls.find("notify Match found\tYour match is ready\t2\tdefault\n"), std::string::npos) << calls;
}

// A notification raised while the shell is still starting (an update check
// that answers before the tray is up) is held and shown once the shell runs;
// a desktop without a tray host (GNOME without an icon extension) still gets
// it.
TEST_F(Desktop, NotificationsRaisedBeforeTheTrayAreShown) {
  for (const bool trayHost : {true, false}) {
    SCOPED_TRACE(trayHost ? "with a tray host" : "without a tray host");
    standin.reset();
    std::vector<std::string> args;
    if (!trayHost) args.push_back("--no-watcher");
    standin = std::make_unique<Process>(TOV_DESKTOP_STANDIN, args, env);
    ASSERT_TRUE(WaitUntil(kDeadline, [&] { return standin->Stdout().find("ready") != std::string::npos; }));
    const std::string seen = dir / (trayHost ? "seen-tray" : "seen-plain");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(120);
      ui::ShellDeps deps;
      deps.log = [](const std::string&) {};
      ui::Shell* shell = shellInChild(env, deps);
      PageHost host;
      host.dataDir = dir / "data";
      host.layer = shell->Layer();
      shell->Notify("Updates found", "Loader 1.2. Open the loader to install.", "updates");
      int result = 0;
      std::thread check([&] {
        if (!WaitUntil(kDeadline, [&] { return std::filesystem::exists(seen); })) result = 23;
        host.Quit();
      });
      shell->RunUI(host);
      check.join();
      ::_exit(result);
    }
    const bool shown = WaitUntil(kDeadline, [&] {
      return standin->Stdout().find("notify Updates found\tLoader 1.2. Open the loader to install.\t1\tdefault\n") !=
             std::string::npos;
    });
    testing::WriteTestFile(seen, "");
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(shown) << standin->Stdout();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// The real page in the real window: its maximise button (second from the
// right in the title bar, buttons 46 px wide, the bar 44 px high) asks the
// window to maximise, and the page hears back: the button then draws the
// restore icon instead of the maximise square.
TEST_F(Desktop, PageButtonMaximisesTheWindowAndThePageHearsIt) {
  int dummy = 0;
  if (!XTestQueryExtension(x, &dummy, &dummy, &dummy, &dummy)) GTEST_SKIP() << "the X server has no XTEST";
  startLoader();
  Window w = 0;
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return (w = loaderWindow()) != 0; })) << loader->Stderr();
  auto maxButton = [&] { return std::pair{place(w).width - 46 - 23, 22}; };
  auto drawn = [](const std::vector<bool>& shape) { return std::count(shape.begin(), shape.end(), true) > 10; };
  std::vector<bool> square;
  ASSERT_TRUE(WaitUntil(kDeadline, [&] {
    auto [bx, by] = maxButton();
    square = shapeAt(w, bx, by);
    return drawn(square);
  })) << "the page never drew its title bar";

  auto [bx, by] = maxButton();
  click(w, bx, by);
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return hasState(w, "_NET_WM_STATE_MAXIMIZED_VERT"); }))
      << "the page's button did not maximise the window";
  // Away from the button, so that its hover colour is not what differs.
  movePointer(w, place(w).width / 2, place(w).height / 2);
  EXPECT_TRUE(WaitUntil(kDeadline, [&] {
    auto [mx, my] = maxButton();
    auto now = shapeAt(w, mx, my);
    return drawn(now) && now != square;
  })) << "the page was not told the window is maximised";

  // Pressed again, the window is restored.
  std::tie(bx, by) = maxButton();
  click(w, bx, by);
  EXPECT_TRUE(WaitUntil(kDeadline, [&] { return !hasState(w, "_NET_WM_STATE_MAXIMIZED_VERT"); }));
  loader->Signal(SIGTERM);
  EXPECT_EQ(loader->Wait(kDeadline), 0) << loader->Stderr();
}

TEST_F(Desktop, WindowTrayMenuAndQuitFromTheMenu) {
  startLoader();
  Window w = 0;
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return (w = loaderWindow()) != 0; })) << loader->Stderr();
  // No decorations: the Motif hints ask for none (flags bit 2, decorations 0).
  auto hints = property(w, "_MOTIF_WM_HINTS");
  ASSERT_TRUE(hints && hints->size() >= 3);
  EXPECT_TRUE((*hints)[0] & 2);
  EXPECT_EQ((*hints)[2], 0);

  // The tray item registers with the watcher and exports its menu.
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return standin->Stdout().find("item ") != std::string::npos; }))
      << standin->Stdout() << loader->Stderr();
  const std::string out = standin->Stdout();
  const size_t at = out.find("item ") + 5;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  const std::string sender = line.substr(0, line.find(' '));
  const std::string path = line.substr(line.find(' ') + 1);
  GDBusConnection* c = connect();
  ASSERT_NE(c, nullptr);
  GVariant* menuProp = g_dbus_connection_call_sync(
      c, sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      10000, nullptr, nullptr);
  ASSERT_NE(menuProp, nullptr);
  GVariant* menuPath = nullptr;
  g_variant_get(menuProp, "(v)", &menuPath);
  const std::string menu = g_variant_get_string(menuPath, nullptr);
  g_variant_unref(menuPath);
  g_variant_unref(menuProp);

  auto call = [&](const char* method, GVariant* args, const char* reply) {
    return g_dbus_connection_call_sync(c, sender.c_str(), menu.c_str(), "com.canonical.dbusmenu", method, args,
                                       reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                       nullptr, nullptr);
  };
  std::vector<MenuEntry> entries;
  ASSERT_TRUE(WaitUntil(kDeadline, [&] {
    if (GVariant* r = call("AboutToShow", g_variant_new("(i)", 0), "(b)")) g_variant_unref(r);
    GVariant* layout = call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                            "(u(ia{sv}av))");
    if (layout == nullptr) return false;
    entries = menuEntries(layout);
    g_variant_unref(layout);
    return entries.size() == 5;
  }));
  EXPECT_EQ(entries[0].label, "Open");
  EXPECT_EQ(entries[1].label, "Mods on");
  EXPECT_EQ(entries[1].toggleType, "checkmark");
  EXPECT_EQ(entries[1].toggleState, 1) << "mods are on in a fresh loader";
  EXPECT_EQ(entries[2].label, "Check for updates");
  EXPECT_EQ(entries[3].type, "separator");
  EXPECT_EQ(entries[4].label, "Quit");
  for (const auto& e : entries) EXPECT_TRUE(e.enabled) << e.label;

  // "Mods on" switches mods off, and the menu shows it when opened next.
  GVariant* clicked =
      call("Event", g_variant_new("(isvu)", entries[1].id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (clicked != nullptr) g_variant_unref(clicked);
  EXPECT_TRUE(WaitUntil(kDeadline, [&] {
    return ReadTestFile(dir / "local/TovLoader/state.json").find("\"modsOff\": true") != std::string::npos;
  })) << ReadTestFile(dir / "local/TovLoader/state.json");
  EXPECT_TRUE(WaitUntil(kDeadline, [&] {
    if (GVariant* r = call("AboutToShow", g_variant_new("(i)", 0), "(b)")) g_variant_unref(r);
    GVariant* layout = call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                            "(u(ia{sv}av))");
    if (layout == nullptr) return false;
    auto now = menuEntries(layout);
    g_variant_unref(layout);
    return now.size() == 5 && now[1].toggleState == 0;
  }));

  // A second start raises the window: minimised first, it comes back.
  XIconifyWindow(x, w, DefaultScreen(x));
  XFlush(x);
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return hasState(w, "_NET_WM_STATE_HIDDEN"); }));
  auto second = testing::RunProgram(LoaderBinary(), {}, env, kDeadline);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_TRUE(WaitUntil(kDeadline, [&] { return !hasState(w, "_NET_WM_STATE_HIDDEN"); }))
      << "the second start did not bring the window back";
  EXPECT_EQ(loaderWindow(), w) << "still one window";

  // The tray host restarts (a desktop panel that crashed or was replaced):
  // the item registers with the new one.
  standin.reset();
  standin = std::make_unique<Process>(TOV_DESKTOP_STANDIN, std::vector<std::string>{"--click-default"}, env);
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return standin->Stdout().find("item " + sender) != std::string::npos; }))
      << standin->Stdout() << loader->Stderr();

  // "Quit" from the menu ends the loader cleanly.
  GVariant* r = call("Event", g_variant_new("(isvu)", entries[4].id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (r != nullptr) g_variant_unref(r);
  EXPECT_EQ(loader->Wait(kDeadline), 0) << loader->Stderr();
  EXPECT_NE(log().find("stopped"), std::string::npos);
  EXPECT_NE(ReadTestFile(dir / "local/TovLoader/state.json").find("\"Maximized\""), std::string::npos)
      << "quitting saved the window's place";
  g_object_unref(c);
}

TEST_F(Desktop, ClosingTheWindowQuitsUnlessKeptInTheTray) {
  // Not starting with the system: closing the window quits.
  testing::WriteTestFile(dir / "local/TovLoader/state.json",
                         R"({"settings":{"startWithWindows":false},"runKeyInit":true})");
  startLoader();
  Window w = 0;
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return (w = loaderWindow()) != 0; })) << loader->Stderr();
  closeWindow(w);
  EXPECT_EQ(loader->Wait(kDeadline), 0) << loader->Stderr();
  EXPECT_NE(log().find("stopped"), std::string::npos);

  // Starting with the system (the default once set up), the loader stays in
  // the tray when the window closes, and opens a new one when asked again.
  testing::WriteTestFile(dir / "local/TovLoader/state.json", R"({"runKeyInit":true})");
  startLoader();
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return (w = loaderWindow()) != 0; })) << loader->Stderr();
  // Closed at once, while WebKit is still starting and the page loading:
  // every WebKit process still ends (a view let go of in the middle of its
  // first load used to leave the network process behind for good).
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return webKitProcesses(loader->pid()) >= 1; }));
  closeWindow(w);
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return loaderWindow() == 0; }));
  EXPECT_TRUE(WaitUntil(kDeadline, [&] { return webKitProcesses(loader->pid()) == 0; }))
      << "no WebKit process stays behind in the tray";
  auto show = testing::RunProgram(LoaderBinary(), {}, env, kDeadline);
  EXPECT_EQ(show.exitCode, 0) << show.err;
  EXPECT_TRUE(WaitUntil(kDeadline, [&] { return loaderWindow() != 0; })) << loader->Stderr();
  loader->Signal(SIGTERM);
  EXPECT_EQ(loader->Wait(kDeadline), 0);
}


// Files dragged from another program, as from a file manager, onto the
// real page in the real window: a small GTK program offers their addresses
// (text/uri-list) and the pointer carries them over with the XTEST
// extension. On the drop area they are added as mods and put into the game;
// anywhere else on the page nothing happens.
class Drops : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int dummy = 0;
    if (!XTestQueryExtension(x, &dummy, &dummy, &dummy, &dummy)) GTEST_SKIP() << "the X server has no XTEST";
    testing::WriteTestFile(steam::Paths(game).gameinfo, ReadFixture("gameinfo/gameinfo_2026-03-14_build6395.gi"));
    testing::WriteTestFile(steam::Paths(game).citadel + "/steam.inf",
                           ReadFixture("gameinfo/steam_2026-03-22_build6405.inf"));
    testing::WriteTestFile(steam::ManifestPath(game), testing::AppManifest(4, "1750000000"));
  }

  // The loader in the tray, one mod added through the page's upload route
  // (so that the page opens on the Mods tab), then its window.
  void startWithOneMod() {
    startLoader({"--background"});
    const std::string data = dir / "local/TovLoader";
    ASSERT_TRUE(WaitUntil(kDeadline, [&] { return std::filesystem::exists(data + "/instance.json"); }))
        << loader->Stderr();
    auto doc = ParseJSON(ReadTestFile(data + "/instance.json"));
    ASSERT_TRUE(doc);
    port = (*doc)["port"].get<int>();
    token = ReadTestFile(data + "/token");
    httplib::MultipartFormDataItems items{
        {"file", ReadFixture("vpk/steamdb_test_single.vpk"), "first.vpk", "application/octet-stream"}};
    auto r = client().Post("/api/mods/upload", items);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto show = testing::RunProgram(LoaderBinary(), {}, env, kDeadline);
    ASSERT_EQ(show.exitCode, 0) << show.err;
    ASSERT_TRUE(WaitUntil(kDeadline, [&] { return (w = loaderWindow()) != 0; })) << loader->Stderr();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60);
    c.set_default_headers({{"X-Tov-Token", token}});
    return c;
  }
  // The names of the mods in the status view.
  std::vector<std::string> modNames() {
    auto r = client().Get("/api/status");
    std::vector<std::string> out;
    if (!r) return out;
    auto doc = ParseJSON(r->body);
    if (!doc) return out;
    for (const auto& m : (*doc)["mods"]) out.push_back(m.value("name", ""));
    return out;
  }
  // The contents of the paks in the game's addons folder.
  std::multiset<std::string> paks() {
    std::multiset<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(steam::Paths(game).addons, ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("pak") && name.ends_with("_dir.vpk")) out.insert(ReadTestFile(e.path().string()));
    }
    return out;
  }

  // Presses on the drag source's window, carries its addresses over the
  // loader's window and lets go: at (wx, wy) of the window when given,
  // else where the window first accepts them going down its middle. The
  // source's report of the drag.
  std::string drag(const std::vector<std::string>& addresses, std::optional<std::pair<int, int>> at = std::nullopt) {
    std::vector<std::string> args{"20", "20"};
    args.insert(args.end(), addresses.begin(), addresses.end());
    Process source(TOV_DRAG_SOURCE, args, env);
    if (!WaitUntil(kDeadline, [&] { return source.Stdout().find("ready") != std::string::npos; })) return "no source";
    Window s = 0;
    if (!WaitUntil(kDeadline, [&] { return (s = windowTitled("Files to drag")) != 0; })) return "no source window";
    const Place from = place(s);
    const Place to = place(w);
    auto moveTo = [&](int sx, int sy) {
      XTestFakeMotionEvent(x, DefaultScreen(x), sx, sy, 0);
      XFlush(x);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    };
    auto accepted = [&] {
      const std::string out = source.Stdout();
      const size_t pos = out.rfind("action ");
      return pos != std::string::npos && out.compare(pos, 11, "action copy") == 0;
    };
    moveTo(from.x + from.width / 2, from.y + from.height / 2);
    XTestFakeButtonEvent(x, 1, True, 0);
    XFlush(x);
    for (int i = 1; i <= 5; i++) moveTo(from.x + from.width / 2 + 8 * i, from.y + from.height / 2 + 8 * i);
    const int cx = to.x + to.width / 2;
    if (at) {
      moveTo(to.x + at->first, to.y + at->second);
      // Time for the window to answer this place.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
      // Slowly down the middle, looking at the source's cursor as a person
      // looks at theirs; the answer may come a few steps late, so the
      // pointer settles and steps back up while it is refused.
      const int step = 6;
      int y = to.y + 60;
      bool found = false;
      for (int pass = 0; !found && pass < 3; pass++) {
        for (y = to.y + 60; y < to.y + to.height - 10 && !found; y += step) {
          moveTo(cx, y);
          found = accepted();
        }
      }
      if (!found) {
        XTestFakeButtonEvent(x, 1, False, 0);
        XFlush(x);
        return "never accepted: " + source.Stdout();
      }
      for (int back = 0; back < 20; back++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (accepted()) break;
        y -= step;
        moveTo(cx, y);
      }
    }
    XTestFakeButtonEvent(x, 1, False, 0);
    XFlush(x);
    WaitUntil(kDeadline, [&] { return source.Stdout().find("end ") != std::string::npos; });
    return source.Stdout();
  }

  Window windowTitled(const std::string& name) {
    XSync(x, False);
    auto list = atomValue("_NET_CLIENT_LIST");
    if (!list) return 0;
    for (long c : *list) {
      if (title(static_cast<Window>(c)) == name) return static_cast<Window>(c);
    }
    return 0;
  }

  std::string game = dir / "home/.steam/steam/steamapps/common/Deadlock";
  int port = 0;
  std::string token;
  Window w = 0;
};

TEST_F(Drops, FilesDroppedOnTheDropAreaBecomeMods) {
  ASSERT_NO_FATAL_FAILURE(startWithOneMod());
  const std::string turkish = "vpk/deadlock_citadel_turkish_pak01_dir.vpk";
  const std::string vpk = dir / "drop/turkish_pak01_dir.vpk";
  testing::WriteTestFile(vpk, ReadFixture(turkish));
  ASSERT_TRUE(WaitUntil(kDeadline, [&] { return modNames().size() == 1 && paks().size() == 1; })) << log();

  // One file on the drop area: a mod, and its pak in the game.
  std::string report = drag({vpk});
  EXPECT_NE(report.find("end ok"), std::string::npos) << report;
  EXPECT_TRUE(WaitUntil(kDeadline, [&] { return modNames().size() == 2; })) << log();
  EXPECT_EQ(modNames().back(), "turkish_pak01");
  EXPECT_TRUE(WaitUntil(kDeadline, [&] { return paks().count(ReadFixture(turkish)) == 1; }));

  // Onto the title bar: refused, nothing added, and the page stays.
  report = drag({vpk}, std::pair{place(w).width / 2, 22});
  EXPECT_NE(report.find("end failed"), std::string::npos) << report;
  EXPECT_EQ(report.find("sent"), std::string::npos) << "the window asked for the files: " << report;

  // Several at once: a ZIP holding a VPK, a loose VPK, a folder and a web
  // address. The two files are added; the folder is refused, the address
  // never read.
  const std::string zip = dir / "drop/pack.zip";
  testing::WriteArchive(zip, {{"pack/inner_dir.vpk", ReadFixture("vpk/fall_2025_rewardfx.vpk")}});
  const std::string loose = dir / "drop/signed.vpk";
  testing::WriteTestFile(loose, ReadFixture("vpk/cs2_new_signature_actually_signed.vpk"));
  report = drag({zip, "https://example.com/more.zip", loose, dir / "drop"});
  EXPECT_NE(report.find("end ok"), std::string::npos) << report;
  EXPECT_TRUE(WaitUntil(kDeadline, [&] { return modNames().size() == 4; })) << log();
  const auto names = modNames();
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            (std::multiset<std::string>{"first", "turkish_pak01", "pack", "signed"}));
  EXPECT_TRUE(WaitUntil(kDeadline, [&] {
    auto now = paks();
    return now.size() == 4 && now.count(ReadFixture("vpk/fall_2025_rewardfx.vpk")) == 1 &&
           now.count(ReadFixture("vpk/cs2_new_signature_actually_signed.vpk")) == 1;
  }));
  EXPECT_NE(log().find("window: 3 files dropped"), std::string::npos) << log();
  // The folder comes last.
  EXPECT_TRUE(WaitUntil(kDeadline, [&] { return log().find("dropped file drop: a folder can't be added") != std::string::npos; }))
      << log();
  EXPECT_EQ(log().find("refused to leave the page"), std::string::npos) << "a drop tried to navigate: " << log();
  EXPECT_EQ(loaderWindow(), w) << "still the one window";

  if (const char* shots = std::getenv("TOV_DESKTOP_SHOTS")) {
    // The toasts come with the page's next look at its events.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto shot = testing::RunProgram(TOV_DRAG_SOURCE, {"--shot", std::string(shots) + "/after-drop.png"}, env);
    EXPECT_EQ(shot.exitCode, 0) << shot.err;
  }
  loader->Signal(SIGTERM);
  EXPECT_EQ(loader->Wait(kDeadline), 0) << loader->Stderr();
}

}  // namespace
}  // namespace tov

#endif
