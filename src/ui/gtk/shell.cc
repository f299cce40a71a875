// The shell module's entry: GTK started on the main thread, the window and
// the tray, and the one main loop that runs them both.
#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "platform/linux/spawn.h"
#include "ui/gtk/main_thread.h"
#include "ui/gtk/tray.h"
#include "ui/gtk/window.h"
#include "ui/shell.h"

namespace tov::ui {

namespace {

class GtkShell final : public Shell, public app::WindowLayer {
 public:
  explicit GtkShell(const ShellDeps& deps) : deps_(deps), window_(deps_, tasks_), tray_(deps_, tasks_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Held from now on, so that work handed over by other threads waits
    // for the loop instead of running on their thread.
    g_main_context_acquire(g_main_context_default());
  }

  std::shared_ptr<app::WindowLayer> Layer() override {
    // Shares the shell's life: the program keeps the shell to the end.
    return std::shared_ptr<app::WindowLayer>(std::shared_ptr<void>(), this);
  }

  void Show(app::Host& host) override { window_.Show(host); }
  bool IsOpen() override { return window_.IsOpen(); }

  // The window first (it saves its place), then the tray, then the loop.
  void Quit() override {
    quitting_ = true;
    window_.CloseForQuit();
    OnMain([this] {
      tray_.Stop();
      g_main_loop_quit(loop_);
    });
  }

  void RunUI(app::Host& host) override {
    if (!quitting_) {
      tray_.Start(host);
      g_main_loop_run(loop_);
    }
    // Whatever the loop still held (a last notification, a closing window)
    // runs now, before the threads it may have started are joined.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    tasks_.JoinAll();
    g_main_context_release(g_main_context_default());
  }

  void Notify(const std::string& title, const std::string& text, const std::string& nav) override {
    tray_.Notify(title, text, nav, false);
  }
  void NotifyAlert(const std::string& title, const std::string& text) override {
    tray_.Notify(title, text, "", true);
  }

 private:
  ShellDeps deps_;
  Tasks tasks_;
  Window window_;
  Tray tray_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> quitting_{false};
};

}  // namespace

}  // namespace tov::ui

extern "C" __attribute__((visibility("default"))) tov::ui::Shell* tov_shell_new(const tov::ui::ShellDeps* deps) {
  // Variables meant for WebKit's processes only: set unless the user set
  // them, and named in kWebViewOnlyEnv so that programs the loader starts
  // (the browser, the file manager, Steam) do not get them.
  std::string webViewOnly;
  auto setForWebView = [&](const char* name, const char* value) {
    if (g_getenv(name) != nullptr) return;
    g_setenv(name, value, TRUE);
    webViewOnly += (webViewOnly.empty() ? "" : ":") + std::string(name);
  };
  // GDK would load the OpenGL stack (tens of MB, with a software renderer
  // the whole of LLVM) just to choose visuals, at every start, and keep it
  // while the loader rests in the tray; the page draws well without it.
  // Left in the environment: the web view's processes must draw the same
  // way as the window that shows them.
  setForWebView("GDK_GL", "disable");
  // WebKit's own allocator keeps a thread in each of its three processes
  // (this one, the web and the network process) that wakes ten times a
  // second to give memory back for as long as anything allocates, and the
  // page's polls allocate every half second: with the window open that
  // was a fifth of the program's whole CPU time. "Malloc" makes WebKit use
  // the C library's allocator, which has no such thread; for one small page
  // the memory stays the same. Set before the web view's module first
  // loads WebKit, and inherited by the processes WebKit starts.
  setForWebView("Malloc", "1");
  if (!webViewOnly.empty()) g_setenv(tov::platform::kWebViewOnlyEnv, webViewOnly.c_str(), TRUE);
  if (!gtk_init_check(nullptr, nullptr)) {
    deps->log("desktop shell: cannot open the display; running without window and tray");
    return nullptr;
  }
  return new tov::ui::GtkShell(*deps);
}
