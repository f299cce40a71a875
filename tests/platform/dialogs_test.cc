// Message boxes: a real GTK dialog under a private Xvfb (answered by a
// timer inside the dialog's own loop), and the log fallback without a
// display or off the main thread.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <thread>

#include "base/log.h"
#include "platform/linux/linux_platform.h"
#include "platform/testing_helpers.h"

#ifdef TOV_HAVE_GTK
#include <gtk/gtk.h>
#endif

namespace tov::platform {
namespace {

using testing::ScopedEnv;

std::string lastLogLine() {
  auto tail = UILog().Tail();
  return tail.empty() ? "" : tail.back();
}

TEST(Dialogs, WithoutADisplayTheTextGoesToTheLog) {
  ScopedEnv env;
  env.Set("DISPLAY", std::nullopt);
  env.Set("WAYLAND_DISPLAY", std::nullopt);
  LinuxPlatform platform;
  platform.ShowError("Tovrik Mod Loader", "cannot create the data folder");
  EXPECT_NE(lastLogLine().find("Tovrik Mod Loader: cannot create the data folder"), std::string::npos)
      << lastLogLine();
  EXPECT_FALSE(platform.AskYesNo("Update", "Install version 1.2?"));
  EXPECT_NE(lastLogLine().find("Update: Install version 1.2? (answered no"), std::string::npos)
      << lastLogLine();
}

#ifdef TOV_HAVE_GTK

// Runs body in a forked child (GTK, once connected, stays bound to that
// display) and gives its exit status; a dialog nobody answers ends the
// child through alarm instead of hanging the test.
int inChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Answer {
  std::string title;
  gint response;
  std::string seenText;
};

// Presses a button of the open message dialog with the given title.
gboolean answerDialog(gpointer data) {
  auto* a = static_cast<Answer*>(data);
  GList* windows = gtk_window_list_toplevels();
  bool done = false;
  for (GList* l = windows; l != nullptr && !done; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!GTK_IS_MESSAGE_DIALOG(w) || a->title != gtk_window_get_title(w)) continue;
    gchar* text = nullptr;
    g_object_get(w, "text", &text, nullptr);
    a->seenText = text != nullptr ? text : "";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(w), a->response);
    done = true;
  }
  g_list_free(windows);
  return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST(Dialogs, ShowsGtkDialogsOnTheMainThread) {
  testing::Xvfb xvfb;
  bool missing = false;
  std::string why = xvfb.Start(&missing);
  if (missing) GTEST_SKIP() << "skipping the dialog tests: " << why;
  ASSERT_EQ(why, "");
  ScopedEnv env;
  env.Set("DISPLAY", xvfb.display());
  env.Set("WAYLAND_DISPLAY", std::nullopt);
  env.Set("NO_AT_BRIDGE", "1");  // no accessibility bus in a test

  // The text is shown as is, never read as a format.
  const std::string text = "Install %s %n version 1.2?";
  for (gint response : {GTK_RESPONSE_YES, GTK_RESPONSE_NO}) {
    int rc = inChild([&] {
      Answer a{"Update", response, ""};
      g_timeout_add(20, answerDialog, &a);
      bool yes = LinuxPlatform().AskYesNo("Update", text);
      if (a.seenText != text) return 3;
      return yes ? 0 : 1;
    });
    EXPECT_EQ(rc, response == GTK_RESPONSE_YES ? 0 : 1) << "response " << response;
  }
  int rc = inChild([] {
    Answer a{"Tovrik Mod Loader", GTK_RESPONSE_OK, ""};
    g_timeout_add(20, answerDialog, &a);
    LinuxPlatform().ShowError("Tovrik Mod Loader", "cannot serve");
    return a.seenText == "cannot serve" ? 0 : 3;
  });
  EXPECT_EQ(rc, 0) << "the error box did not show or did not close";

  // Off the main thread no dialog opens (GTK belongs to the main thread).
  bool answer = true;
  std::thread([&] { answer = LinuxPlatform().AskYesNo("Update", "from a worker"); }).join();
  EXPECT_FALSE(answer);
  EXPECT_NE(lastLogLine().find("from a worker (answered no"), std::string::npos) << lastLogLine();

  // With a main loop running on the main thread (the desktop shell's), a
  // worker's question is shown there and the worker gets the answer.
  rc = inChild([] {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Answer a{"Update", GTK_RESPONSE_YES, ""};
    bool yes = false;
    std::thread worker;
    struct Start {
      std::thread* worker;
      bool* yes;
      GMainLoop* loop;
      Answer* a;
    } start{&worker, &yes, loop, &a};
    g_idle_add(
        +[](gpointer p) -> gboolean {
          auto* s = static_cast<Start*>(p);
          g_timeout_add(20, answerDialog, s->a);
          *s->worker = std::thread([s] {
            *s->yes = LinuxPlatform().AskYesNo("Update", "from a worker with a loop");
            g_main_loop_quit(s->loop);
          });
          return G_SOURCE_REMOVE;
        },
        &start);
    g_main_loop_run(loop);
    worker.join();
    return yes && a.seenText == "from a worker with a loop" ? 0 : 3;
  });
  EXPECT_EQ(rc, 0) << "a worker's question did not reach the main loop";
}

#endif

}  // namespace
}  // namespace tov::platform
