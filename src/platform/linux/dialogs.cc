// Message boxes. GTK is single-threaded, so a dialog is shown only on the
// main thread (a running GTK main loop there just nests under
// gtk_dialog_run); anywhere else, or with no display, the text goes to the
// log, which also writes standard error, and a question is answered No.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "base/log.h"
#include "platform/linux/linux_platform.h"

#ifdef TOV_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace tov::platform {

namespace {

bool haveDisplay() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

enum class Kind { kError, kQuestion };

// The dialog's answer (true for Yes or OK); nothing when no dialog could be
// shown.
std::optional<bool> runDialog(Kind kind, const std::string& title, const std::string& text) {
#ifdef TOV_HAVE_GTK
  if (!haveDisplay() || !onMainThread() || !gtk_init_check(nullptr, nullptr)) return std::nullopt;
  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, kind == Kind::kError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
      kind == Kind::kError ? GTK_BUTTONS_OK : GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // With no main loop running, let GTK take the window off the screen now.
  while (gtk_events_pending()) gtk_main_iteration();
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
