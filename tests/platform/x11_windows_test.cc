// The game's window under a private Xvfb: found through _NET_WM_PID, flagged
// with the demands-attention state, with and without a window manager.
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_windows.h"
#include "platform/testing_helpers.h"

// Last: Xlib's macros (None, Status, Bool) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tov::platform {
namespace {

using testing::ScopedEnv;
using testing::StartFakeGame;
using testing::TempDir;

// The test's own X client: makes windows and reads their properties back.
class Client {
 public:
  // XOpenDisplay gives null when no server answers. Nothing here checks for that, so SetUp asserts
  // d() is non-null before a test uses the client, and the destructor skips XCloseDisplay on null.
  explicit Client(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Client() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Display* d() const { return d_; }
  Window root() const { return DefaultRootWindow(d_); }
  Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

  // The pid is a long because Xlib reads format 32 property data as an array of longs, even where
  // a long has 64 bits. An owner is recorded as WM_TRANSIENT_FOR. The closing XSync makes the
  // server handle it all before the platform looks through its own connection.
  Window MakeWindow(long pid, bool map, Window owner = None) {
    Window w = XCreateSimpleWindow(d_, root(), 0, 0, 50, 50, 0, 0, 0);
    XChangeProperty(d_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (owner != None) XSetTransientForHint(d_, w, owner);
    if (map) XMapWindow(d_, w);
    XSync(d_, False);
    return w;
  }
  // Replaces the whole property, so a later call with {other} leaves nothing of an earlier {game}.
  void SetRootWindows(const char* prop, std::vector<Window> ws) {
    std::vector<long> items(ws.begin(), ws.end());
    XChangeProperty(d_, root(), atom(prop), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
    XSync(d_, False);
  }
  // How often the window's _NET_WM_STATE holds the demands-attention state.
  int DemandsAttention(Window w) {
    XSync(d_, False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    int found = 0;
    // A window without the property still gives Success, with no items, and so counts as 0. The
    // length 64 is in 32-bit units, enough for 64 atoms. Counting instead of stopping at the first
    // match lets a state added twice show up as 2.
    if (XGetWindowProperty(d_, w, atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &n,
                           &after, &data) == Success && data != nullptr) {
      auto* atoms = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < n; i++) found += atoms[i] == atom("_NET_WM_STATE_DEMANDS_ATTENTION") ? 1 : 0;
      XFree(data);
    }
    return found;
  }

 private:
  Display* d_;
};

class X11WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool missing = false;
    std::string why = xvfb_.Start(&missing);
    // Only a missing Xvfb skips the test; one that is installed but fails to start is a failure.
    if (missing) GTEST_SKIP() << "skipping the X11 tests: " << why;
    ASSERT_EQ(why, "");
    env_.Set("DISPLAY", xvfb_.display());
    env_.Set("WAYLAND_DISPLAY", std::nullopt);
    // The fake game is a copy of sleep and opens no window. It supplies a live pid with the game's
    // name, and the tests make windows that carry that pid.
    game_ = StartFakeGame(dir_.path());
    ASSERT_TRUE(game_);
    client_ = std::make_unique<Client>(xvfb_.display());
    ASSERT_NE(client_->d(), nullptr);
  }

  // Members go away in reverse order: the client closes its connection before the server is
  // killed, and the game ends before its folder is removed.
  TempDir dir_;
  ScopedEnv env_;
  testing::Xvfb xvfb_;
  std::optional<testing::Child> game_;
  std::unique_ptr<Client> client_;
};

TEST_F(X11WindowsTest, FlashesOnlyAShownUnownedGameWindowWithoutWindowManager) {
  Client& c = *client_;
  const long pid = game_->pid();
  LinuxPlatform platform;
  // Only a hidden window and an owned one (a splash): nothing to flash.
  Window hidden = c.MakeWindow(pid, false);
  // The owner carries the test's own pid, so it is no game window itself.
  Window mainOwner = c.MakeWindow(::getpid(), true);
  Window owned = c.MakeWindow(pid, true, mainOwner);
  EXPECT_FALSE(platform.FlashGameWindow());
  EXPECT_FALSE(c.DemandsAttention(hidden));
  EXPECT_FALSE(c.DemandsAttention(owned));

  Window game = c.MakeWindow(pid, true);
  X11Windows x11;
  EXPECT_EQ(x11.GameWindow({static_cast<uint32_t>(pid)}), game);
  EXPECT_EQ(x11.GameWindow({12345678}), 0u);
  EXPECT_TRUE(platform.FlashGameWindow());
  EXPECT_EQ(c.DemandsAttention(game), 1);
  EXPECT_FALSE(c.DemandsAttention(hidden));
  EXPECT_FALSE(c.DemandsAttention(owned));
  // A second flash does not add the state twice.
  EXPECT_TRUE(platform.FlashGameWindow());
  EXPECT_EQ(c.DemandsAttention(game), 1);
  EXPECT_FALSE(platform.GameIsForeground()) << "no window manager, no active window";

  // The game ends: no window, no flash.
  game_->Stop();
  // The windows still exist and still carry the pid, since the test's client made them. The answer
  // changes because the process is gone.
  EXPECT_FALSE(platform.FlashGameWindow());
}

TEST_F(X11WindowsTest, AsksTheWindowManagerAndReadsTheActiveWindow) {
  Client& c = *client_;
  const long pid = game_->pid();
  Window other = c.MakeWindow(::getpid(), true);
  Window game = c.MakeWindow(pid, true);
  // Play the window manager: the client list, the check window, and the
  // redirect that makes the state request arrive here.
  Window check = XCreateSimpleWindow(c.d(), c.root(), 0, 0, 1, 1, 0, 0, 0);
  // By the EWMH convention the check window names itself in the same property that the root uses
  // to name it. That tells a live window manager from a stale root property.
  XChangeProperty(c.d(), check, c.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  c.SetRootWindows("_NET_SUPPORTING_WM_CHECK", {check});
  c.SetRootWindows("_NET_CLIENT_LIST", {other, game});
  c.SetRootWindows("_NET_ACTIVE_WINDOW", {game});
  // Requests to a window manager are sent to the root with these event masks, so selecting them
  // delivers the message to this client. The XSync puts the selection in force before the platform
  // sends anything.
  XSelectInput(c.d(), c.root(), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(c.d(), False);

  LinuxPlatform platform;
  EXPECT_TRUE(platform.GameIsForeground());
  ASSERT_TRUE(platform.FlashGameWindow());

  XEvent ev{};
  bool asked = false;
  // XCheckTypedEvent does not block, so a request that never came ends the loop with asked still
  // false. Other client messages are taken off the queue and passed over.
  while (!asked && XCheckTypedEvent(c.d(), ClientMessage, &ev)) {
    // In the request, l[0] is the action, where 1 means add, and l[1] is the state to add.
    asked = ev.xclient.window == game && ev.xclient.message_type == c.atom("_NET_WM_STATE") &&
            ev.xclient.data.l[0] == 1 &&
            static_cast<Atom>(ev.xclient.data.l[1]) == c.atom("_NET_WM_STATE_DEMANDS_ATTENTION");
  }
  EXPECT_TRUE(asked) << "the window manager got no _NET_WM_STATE request";
  EXPECT_FALSE(c.DemandsAttention(game)) << "with a window manager the state is its business";

  c.SetRootWindows("_NET_ACTIVE_WINDOW", {other});
  EXPECT_FALSE(platform.GameIsForeground());
}

TEST_F(X11WindowsTest, AMinimisedGameWindowStillCounts) {
  Client& c = *client_;
  // Window managers unmap a minimised window and mark it iconic in WM_STATE.
  Window withdrawn = c.MakeWindow(game_->pid(), false);
  Window minimised = c.MakeWindow(game_->pid(), false);
  // WM_STATE holds the state and then the icon window, 0 for none. Neither window is mapped, so
  // this property is all that sets the two apart.
  long state[2] = {IconicState, 0};
  XChangeProperty(c.d(), minimised, c.atom("WM_STATE"), c.atom("WM_STATE"), 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state), 2);
  XSync(c.d(), False);
  LinuxPlatform platform;
  EXPECT_TRUE(platform.FlashGameWindow());
  EXPECT_EQ(c.DemandsAttention(minimised), 1);
  EXPECT_EQ(c.DemandsAttention(withdrawn), 0);
}

TEST_F(X11WindowsTest, SurvivesTheServerGoingAway) {
  LinuxPlatform platform;
  client_->MakeWindow(game_->pid(), true);
  EXPECT_TRUE(platform.FlashGameWindow());
  // The test's own connection has to close while the server still runs: Xlib's default handler for
  // a lost connection exits the whole process.
  client_.reset();
  xvfb_.Stop();
  EXPECT_FALSE(platform.FlashGameWindow());
  EXPECT_FALSE(platform.GameIsForeground());
}

// Uses no fixture, so it also runs where Xvfb is missing. The game is running, so the false
// answers come from the display alone.
TEST(X11WindowsNoDisplay, AnswersNoWindow) {
  TempDir dir;
  ScopedEnv env;
  auto game = StartFakeGame(dir.path());
  ASSERT_TRUE(game);
  for (const char* display : {"", ":9999"}) {
    env.Set("DISPLAY", std::string(display));
    // Made anew on each pass, after DISPLAY is set, so nothing carries over from the previous
    // value.
    LinuxPlatform platform;
    EXPECT_FALSE(platform.FlashGameWindow()) << display;
    EXPECT_FALSE(platform.GameIsForeground()) << display;
  }
}

}  // namespace
}  // namespace tov::platform
