// The drag source of the desktop tests: a small window at a chosen place
// whose face can be dragged, like a file manager's icon, offering the given
// addresses as text/uri-list (a plain path becomes a file:// address).
// What the drag meets goes to standard output, one line per event:
// "ready" once the window is on screen, "action copy" or "action none" as the window below the
// pointer accepts or refuses the drop, "sent" when the drop's data was
// handed over, "end ok" or "end failed" when the drag is over.
//
//   tov_drag_source X Y ADDRESS...   drag the addresses from a window at X, Y
//   tov_drag_source --shot FILE      write the whole screen to FILE (PNG)
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string uriOf(const char* arg) {
  if (std::strstr(arg, "://") != nullptr) return arg;
  gchar* abs = g_canonicalize_filename(arg, nullptr);
  gchar* uri = g_filename_to_uri(abs, nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  g_free(abs);
  return out;
}

int shot(const char* file) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pix = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (pix == nullptr) return 1;
  GError* err = nullptr;
  const bool ok = gdk_pixbuf_save(pix, file, "png", &err, nullptr);
  if (!ok) std::fprintf(stderr, "%s\n", err->message);
  g_clear_error(&err);
  g_object_unref(pix);
  return ok ? 0 : 1;
}

void onActionChanged(GdkDragContext*, GdkDragAction action, gpointer) {
  say(action == 0 ? "action none" : "action copy");
}

void onBegin(GtkWidget*, GdkDragContext* context, gpointer) {
  g_signal_connect(context, "action-changed", G_CALLBACK(onActionChanged), nullptr);
}

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> list;
  for (auto& u : uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
  say("sent");
}

gboolean onFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  say("end failed");
  gtk_main_quit();
  return TRUE;  // no animation back to the source
}

void onEnd(GtkWidget*, GdkDragContext* context, gpointer) {
  // A drag that failed said so already; this one was taken.
  if (gdk_drag_drop_succeeded(context)) {
    say("end ok");
    gtk_main_quit();
  }
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
  say("ready");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc == 3 && std::strcmp(argv[1], "--shot") == 0) return shot(argv[2]);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s X Y ADDRESS... | --shot FILE\n", argv[0]);
    return 2;
  }
  for (int i = 3; i < argc; i++) uris.push_back(uriOf(argv[i]));

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Files to drag");
  gtk_window_set_default_size(GTK_WINDOW(win), 160, 100);
  gtk_window_move(GTK_WINDOW(win), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* face = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(face), gtk_label_new("mod files"));
  gtk_container_add(GTK_CONTAINER(win), face);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(face, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(face, "drag-begin", G_CALLBACK(onBegin), nullptr);
  g_signal_connect(face, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
  g_signal_connect(face, "drag-failed", G_CALLBACK(onFailed), nullptr);
  g_signal_connect(face, "drag-end", G_CALLBACK(onEnd), nullptr);
  gtk_widget_add_events(face, GDK_STRUCTURE_MASK);
  g_signal_connect(face, "map-event", G_CALLBACK(onMapped), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
