// Message boxes. GTK is single-threaded, so a dialog is shown only on the
// main thread (a running GTK main loop there just nests under
// gtk_dialog_run). Another thread hands the dialog to the main thread's
// loop when the desktop shell runs one there, and waits for the answer;
// with no loop, or with no display, the text goes to the log, which also
// writes standard error, and a question is answered No.
//
// GTK is loaded when the first dialog is due, not linked: most runs never
// show one, and mapping the GTK stack costs a resting loader some 7 MB.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "platform/linux/linux_platform.h"

#ifdef TOV_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace tov::platform {

namespace {

#ifdef TOV_HAVE_GTK
// The GTK functions the dialogs use, from the library loaded at run time.
struct Gtk {
  decltype(&gtk_init_check) init_check = nullptr;
  decltype(&gtk_message_dialog_new) message_dialog_new = nullptr;
  decltype(&gtk_window_set_title) window_set_title = nullptr;
  decltype(&gtk_window_set_keep_above) window_set_keep_above = nullptr;
  decltype(&gtk_window_set_position) window_set_position = nullptr;
  decltype(&gtk_dialog_run) dialog_run = nullptr;
  decltype(&gtk_widget_destroy) widget_destroy = nullptr;
  decltype(&gtk_events_pending) events_pending = nullptr;
  decltype(&gtk_main_iteration) main_iteration = nullptr;
  decltype(&g_main_context_default) context_default = nullptr;
  decltype(&g_main_context_acquire) context_acquire = nullptr;
  decltype(&g_main_context_release) context_release = nullptr;
  decltype(&g_main_context_invoke) context_invoke = nullptr;
};

template <typename F>
bool loadSymbol(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  return out != nullptr;
}

// The loaded functions, or null when GTK 3 cannot be loaded (logged once).
const Gtk* loadGtk() {
  static Gtk gtk;
  static bool ok = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) {
      const char* why = ::dlerror();
      Logf("dialogs: cannot load GTK: {}", why != nullptr ? why : "unknown error");
      return;
    }
    ok = loadSymbol(lib, "gtk_init_check", gtk.init_check) &&
         loadSymbol(lib, "gtk_message_dialog_new", gtk.message_dialog_new) &&
         loadSymbol(lib, "gtk_window_set_title", gtk.window_set_title) &&
         loadSymbol(lib, "gtk_window_set_keep_above", gtk.window_set_keep_above) &&
         loadSymbol(lib, "gtk_window_set_position", gtk.window_set_position) &&
         loadSymbol(lib, "gtk_dialog_run", gtk.dialog_run) &&
         loadSymbol(lib, "gtk_widget_destroy", gtk.widget_destroy) &&
         loadSymbol(lib, "gtk_events_pending", gtk.events_pending) &&
         loadSymbol(lib, "gtk_main_iteration", gtk.main_iteration) &&
         loadSymbol(lib, "g_main_context_default", gtk.context_default) &&
         loadSymbol(lib, "g_main_context_acquire", gtk.context_acquire) &&
         loadSymbol(lib, "g_main_context_release", gtk.context_release) &&
         loadSymbol(lib, "g_main_context_invoke", gtk.context_invoke);
    if (!ok) Logf("dialogs: GTK lacks a function the dialogs need");
  });
  return ok ? &gtk : nullptr;
}

bool haveDisplay() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }
#endif

enum class Kind { kError, kQuestion };

// The dialog's answer (true for Yes or OK); nothing when no dialog could be
// shown.
std::optional<bool> runDialog(Kind kind, const std::string& title, const std::string& text);

#ifdef TOV_HAVE_GTK
// Off the main thread: the dialog runs on the main thread's loop when one
// runs there (the default context is then owned by it), and this thread
// waits for the answer.
std::optional<bool> runOnMainLoop(const Gtk* gtk, Kind kind, const std::string& title, const std::string& text) {
  GMainContext* ctx = gtk->context_default();
  if (gtk->context_acquire(ctx)) {
    gtk->context_release(ctx);
    return std::nullopt;
  }
  using Job = std::function<void()>;
  std::promise<std::optional<bool>> answer;
  Job job = [&] { answer.set_value(runDialog(kind, title, text)); };
  gtk->context_invoke(
      ctx,
      [](gpointer p) -> gboolean {
        (*static_cast<Job*>(p))();
        return G_SOURCE_REMOVE;
      },
      &job);
  return answer.get_future().get();
}
#endif

std::optional<bool> runDialog(Kind kind, const std::string& title, const std::string& text) {
#ifdef TOV_HAVE_GTK
  if (!haveDisplay()) return std::nullopt;
  const Gtk* gtk = loadGtk();
  if (gtk == nullptr) return std::nullopt;
  if (!onMainThread()) return runOnMainLoop(gtk, kind, title, text);
  if (!gtk->init_check(nullptr, nullptr)) return std::nullopt;
  GtkWidget* dialog = gtk->message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, kind == Kind::kError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
      kind == Kind::kError ? GTK_BUTTONS_OK : GTK_BUTTONS_YES_NO, "%s", text.c_str());
  // Plain casts: the checked GTK_WINDOW() casts would call into a library
  // this file does not link.
  auto* window = reinterpret_cast<GtkWindow*>(dialog);
  gtk->window_set_title(window, title.c_str());
  gtk->window_set_keep_above(window, TRUE);
  gtk->window_set_position(window, GTK_WIN_POS_CENTER);
  const gint response = gtk->dialog_run(reinterpret_cast<GtkDialog*>(dialog));
  gtk->widget_destroy(dialog);
  // With no main loop running, let GTK take the window off the screen now.
  while (gtk->events_pending()) gtk->main_iteration();
  return response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
#else
  (void)kind;
  (void)title;
  (void)text;
  return std::nullopt;
#endif
}

}  // namespace

void LinuxPlatform::ShowError(const std::string& title, const std::string& text) {
  if (runDialog(Kind::kError, title, text)) return;
  Logf("{}: {}", title, text);
}

bool LinuxPlatform::AskYesNo(const std::string& title, const std::string& text) {
  if (auto answer = runDialog(Kind::kQuestion, title, text)) return *answer;
  Logf("{}: {} (answered no: no dialog available)", title, text);
  return false;
}

}  // namespace tov::platform
