// EWMH lookups with libX11. Xlib's default handlers end the process on any
// protocol error (a window that vanished between two requests) and on a lost
// connection; the loader must survive both, so the handlers installed here
// ignore errors on the loader's own connections and pass everything else on
// to whoever was installed before (GTK ignores errors on displays it did
// not open).
#include "platform/linux/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tov::platform {

namespace {

// The loader's own connections, for the process-wide error handlers.
std::mutex& registryMu() {
  static auto* mu = new std::mutex;  // never destroyed: handlers may run at exit
  return *mu;
}
std::set<Display*>& registry() {
  static auto* s = new std::set<Display*>;
  return *s;
}
XErrorHandler prevError = nullptr;
XIOErrorHandler prevIOError = nullptr;

bool isOurs(Display* d) {
  std::lock_guard lock(registryMu());
  return registry().contains(d);
}

int onError(Display* d, XErrorEvent* e) {
  if (isOurs(d)) return 0;
  return prevError != nullptr ? prevError(d, e) : 0;
}

// Returning lets Xlib go on to the connection's exit handler (below)
// instead of ending the process.
int onIOError(Display* d) {
  if (isOurs(d)) return 0;
  return prevIOError != nullptr ? prevIOError(d) : 0;
}

void onConnectionLost(Display*, void* brokenFlag) { *static_cast<bool*>(brokenFlag) = true; }

void installHandlersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    prevError = XSetErrorHandler(onError);
    prevIOError = XSetIOErrorHandler(onIOError);
  });
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// The 32-bit items of a property of the given type; empty when absent.
std::vector<unsigned long> getLongs(Display* d, Window w, Atom prop, Atom type) {
  std::vector<unsigned long> out;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1L << 16, False, type, &actualType, &actualFormat, &count,
                         &after, &data) != Success) {
    return out;
  }
  if (data != nullptr) {
    if (actualType == type && actualFormat == 32) {
      // Format-32 items come back as longs, whatever the platform's width.
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

unsigned long getLong(Display* d, Window w, Atom prop, Atom type) {
  auto v = getLongs(d, w, prop, type);
  return v.empty() ? 0 : v.front();
}

// The windows to look at, in order: the window manager's client list, or,
// with no EWMH window manager, the root's children (which are then the
// clients themselves).
std::vector<unsigned long> topLevels(Display* d, Window root) {
  auto list = getLongs(d, root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
  if (!list.empty()) return list;
  Window r = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &r, &parent, &children, &n) != 0 && children != nullptr) {
    list.assign(children, children + n);
    XFree(children);
  }
  return list;
}

// Shown as Windows means it: mapped, or managed in the normal or iconic
// state (window managers unmap minimised windows and those on other
// desktops, but the game still "has" them).
bool isShown(Display* d, Window w) {
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(d, w, &attrs) == 0 || attrs.c_class == InputOnly) return false;
  if (attrs.map_state == IsViewable) return true;
  const Atom wmState = atom(d, "WM_STATE");
  auto state = getLongs(d, w, wmState, wmState);
  return !state.empty() && (state[0] == NormalState || state[0] == IconicState);
}

bool hasOwner(Display* d, Window w, Window root) {
  Window owner = None;
  return XGetTransientForHint(d, w, &owner) != 0 && owner != None && owner != root;
}

// True when an EWMH window manager runs: the root names a check window that
// names itself.
bool windowManagerRuns(Display* d, Window root) {
  const Atom check = atom(d, "_NET_SUPPORTING_WM_CHECK");
  Window child = getLong(d, root, check, XA_WINDOW);
  return child != 0 && getLong(d, child, check, XA_WINDOW) == child;
}

}  // namespace

X11Windows::~X11Windows() {
  std::lock_guard lock(mu_);
  if (dpy_ == nullptr) return;
  {
    std::lock_guard reg(registryMu());
    registry().erase(dpy_);
  }
  XCloseDisplay(dpy_);
}

bool X11Windows::connectLocked() {
  if (dpy_ != nullptr && broken_) {
    // The server went away: drop the dead connection and try again below.
    {
      std::lock_guard reg(registryMu());
      registry().erase(dpy_);
    }
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    broken_ = false;
  }
  if (dpy_ != nullptr) return true;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  // A display that refused us is not asked again at every poll.
  const auto now = std::chrono::steady_clock::now();
  if (now < nextAttempt_) return false;
  installHandlersOnce();
  Display* d = XOpenDisplay(name);
  if (d == nullptr) {
    nextAttempt_ = now + std::chrono::seconds(10);
    return false;
  }
  {
    std::lock_guard reg(registryMu());
    registry().insert(d);
  }
  XSetIOErrorExitHandler(d, onConnectionLost, &broken_);
  dpy_ = d;
  return true;
}

unsigned long X11Windows::findLocked(const std::set<uint32_t>& pids) {
  if (pids.empty() || !connectLocked()) return 0;
  Display* d = dpy_;
  const Window root = DefaultRootWindow(d);
  const Atom pidAtom = atom(d, "_NET_WM_PID");
  for (unsigned long w : topLevels(d, root)) {
    if (broken_) return 0;
    auto pid = getLongs(d, w, pidAtom, XA_CARDINAL);
    if (pid.empty() || !pids.contains(static_cast<uint32_t>(pid[0]))) continue;
    if (!isShown(d, w) || hasOwner(d, w, root)) continue;
    return w;
  }
  return 0;
}

unsigned long X11Windows::GameWindow(const std::set<uint32_t>& pids) {
  std::lock_guard lock(mu_);
  return findLocked(pids);
}

bool X11Windows::FlashGameWindow(const std::set<uint32_t>& pids) {
  std::lock_guard lock(mu_);
  const Window w = findLocked(pids);
  if (w == 0) return false;
  Display* d = dpy_;
  const Window root = DefaultRootWindow(d);
  const Atom netState = atom(d, "_NET_WM_STATE");
  const Atom attention = atom(d, "_NET_WM_STATE_DEMANDS_ATTENTION");

  // A managed window's state belongs to the window manager: ask it.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = netState;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
  ev.xclient.data.l[1] = static_cast<long>(attention);
  ev.xclient.data.l[2] = 0;
  ev.xclient.data.l[3] = 1;  // source: a normal application
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);

  // With no window manager nobody answers that message, so the state is
  // written the way a window manager would have written it.
  if (!windowManagerRuns(d, root)) {
    auto states = getLongs(d, w, netState, XA_ATOM);
    bool present = false;
    for (unsigned long s : states) present = present || s == attention;
    if (!present) {
      const long item = static_cast<long>(attention);
      XChangeProperty(d, w, netState, XA_ATOM, 32, PropModeAppend,
                      reinterpret_cast<const unsigned char*>(&item), 1);
    }
  }
  XSync(d, False);
  return !broken_;
}

uint32_t X11Windows::ActiveWindowPID() {
  std::lock_guard lock(mu_);
  if (!connectLocked()) return 0;
  Display* d = dpy_;
  const Window active = getLong(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (active == 0) return 0;
  return static_cast<uint32_t>(getLong(d, active, atom(d, "_NET_WM_PID"), XA_CARDINAL));
}

}  // namespace tov::platform
