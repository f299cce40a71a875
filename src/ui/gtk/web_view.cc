// The window's web view (WebKitGTK), in its own module: see web_view.h.
#include "ui/gtk/web_view.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>
#include <vector>

namespace tov::ui {

namespace {

// The page calls window.chrome.webview.postMessage (the name its other
// host offers); here that forwards to the script-message handler "tov".
constexpr const char* kBridgeScript =
    "(function () {"
    "  var post = function (m) { window.webkit.messageHandlers.tov.postMessage(String(m)); };"
    "  window.chrome = window.chrome || {};"
    "  window.chrome.webview = { postMessage: post };"
    "})();";

// What the page's drop area is to the window: the element a drop of files
// from another program must land on. WebKit gives a page no files from such
// a drop, so the window asks the page what lies under the pointer and takes
// the files itself.
constexpr const char* kDropAreaSelector = ".drop-area";

std::string dropAreaHitScript(int x, int y) {
  return "(function () { var e = document.elementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) +
         "); return !!(e && e.closest(\"" + kDropAreaSelector + "\")); })()";
}

GdkAtom uriListAtom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Whether a drag offers a list of addresses.
bool offersURIs(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uriListAtom()) return true;
  }
  return false;
}

// The local files of a dropped address list; addresses of other schemes or
// of other machines are left out.
std::vector<std::string> localFiles(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return out;
  for (gchar** u = uris; *u != nullptr; u++) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*u, &host, nullptr);
    const bool here = host == nullptr || *host == '\0' || std::string_view(host) == "localhost" ||
                      std::string_view(host) == g_get_host_name();
    if (path != nullptr && here) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return out;
}

// scheme://host:port of an address, or "" when it has none.
std::string_view originOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const size_t path = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, path);
}

// The path of an address, without query or fragment ("/" when empty).
std::string_view pathOf(std::string_view url) {
  const std::string_view origin = originOf(url);
  std::string_view rest = url.substr(origin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string_view("/") : rest;
}

// The view's objects once its window has gone. A view let go of while its
// page is still loading leaves WebKit's network process running for good
// (stopping the load first does not help), so such a view is kept, out of
// sight, until the load ends, and never longer than kRetireLimit.
class Retiring {
 public:
  Retiring(GtkWidget* view, WebKitUserContentManager* content, WebKitWebContext* context,
           WebKitWebsiteDataManager* data)
      : view_(view), content_(content), context_(context), data_(data) {}

  static void Start(Retiring r) {
    if (!webkit_web_view_is_loading(WEBKIT_WEB_VIEW(r.view_))) {
      r.release();
      return;
    }
    auto* self = new Retiring(r);
    g_signal_connect(self->view_, "load-changed", G_CALLBACK(onLoadChanged), self);
    g_signal_connect(self->view_, "load-failed", G_CALLBACK(onLoadFailed), self);
    self->timer_ = g_timeout_add_seconds(kRetireLimit, onLimit, self);
  }

 private:
  static constexpr guint kRetireLimit = 10;

  void release() {
    gtk_widget_destroy(view_);
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(context_);
    g_object_unref(data_);
  }
  // Ends a kept view from inside one of its signals or its timer: the view
  // is destroyed from an idle callback, outside WebKit's own call.
  void finish() {
    if (done_) return;
    done_ = true;
    g_signal_handlers_disconnect_by_data(view_, this);
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
    g_idle_add(
        +[](gpointer p) {
          auto* self = static_cast<Retiring*>(p);
          self->release();
          delete self;
          return G_SOURCE_REMOVE;
        },
        this);
  }
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Retiring*>(self)->finish();
  }
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
    static_cast<Retiring*>(self)->finish();
    return FALSE;
  }
  static gboolean onLimit(gpointer p) {
    auto* self = static_cast<Retiring*>(p);
    self->timer_ = 0;  // this source ends by returning
    self->finish();
    return G_SOURCE_REMOVE;
  }

  GtkWidget* view_;
  WebKitUserContentManager* content_;
  WebKitWebContext* context_;
  WebKitWebsiteDataManager* data_;
  guint timer_ = 0;
  bool done_ = false;
};

class WebKitView final : public WebView {
 public:
  WebKitView(const std::string& profileDir, const std::string& page, WebViewEvents events)
      : page_(page), events_(std::move(events)) {
    const std::string cache = profileDir + "/cache";
    data_ = webkit_website_data_manager_new("base-data-directory", profileDir.c_str(), "base-cache-directory",
                                            cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_);
    content_ = webkit_user_content_manager_new();
    WebKitUserScript* bridge =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, bridge);
    webkit_user_script_unref(bridge);
    g_signal_connect(content_, "script-message-received::tov", G_CALLBACK(onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content_, "tov");

    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                    content_, nullptr));
    g_object_ref_sink(view_);
    auto* web = WEBKIT_WEB_VIEW(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(web);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    const GdkRGBA ink{14 / 255.0, 14 / 255.0, 16 / 255.0, 1.0};
    webkit_web_view_set_background_color(web, &ink);

    g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onTerminated), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(onDragMotion), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(onKeyPress), nullptr);
  }

  ~WebKitView() override {
    // Questions to the page still out end without touching this object.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    // Out of the window, which is destroyed next; the view itself may have
    // to live a little longer (see Retiring).
    if (GtkWidget* parent = gtk_widget_get_parent(view_)) gtk_container_remove(GTK_CONTAINER(parent), view_);
    Retiring::Start(Retiring{view_, content_, context_, data_});
  }

  GtkWidget* Widget() override { return view_; }

  void Load(const std::string& url) override { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url.c_str()); }

  void RunScript(const std::string& script) override {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

 private:
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    static_cast<WebKitView*>(self)->events_.message(text);
    g_free(text);
  }

  // No browser menu: the page has its own.
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }

  // The view shows the page and nothing else: a navigation of the top frame
  // to another address, and every new window, is refused. The page opens web
  // links in the browser itself.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer selfPtr) {
    auto* self = static_cast<WebKitView*>(selfPtr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri != nullptr ? uri : "";
    if (originOf(target) == originOf(self->page_) && pathOf(target) == pathOf(self->page_)) return FALSE;
    self->events_.log(std::string("web view: refused to leave the page for ") + std::string(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    const char* why = "the web process ended";
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) why = "the web process crashed";
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = "the web process ran out of memory";
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // we ended it
    static_cast<WebKitView*>(self)->events_.crashed(why);
  }

  // Drags from outside the program never reach WebKit, which would open a
  // dropped address as a page (the policy above refuses that) and give the
  // page no files. Files dropped on the page's drop area are taken by the
  // window instead; anything else from outside is refused. Drags inside
  // the page (reordering the mod list) are WebKit's own.
  static gboolean onDragMotion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
    if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
    if (!offersURIs(context)) {
      gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
      return TRUE;
    }
    // Answered once the page says what lies under the pointer.
    static_cast<WebKitView*>(self)->askDropArea(context, x, y, time, false);
    return TRUE;
  }
  static gboolean onDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
    if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
    if (!offersURIs(context)) {
      gtk_drag_finish(context, FALSE, FALSE, time);
      return TRUE;
    }
    static_cast<WebKitView*>(self)->askDropArea(context, x, y, time, true);
    return TRUE;
  }
  // The address list of a drop on the drop area (asked for in onDropArea).
  static void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                 guint, guint time, gpointer selfPtr) {
    if (gtk_drag_get_source_widget(context) != nullptr) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths = localFiles(data);
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    auto* self = static_cast<WebKitView*>(selfPtr);
    if (!paths.empty() && self->events_.dropped) self->events_.dropped(std::move(paths));
  }

  // A question to the page about a point of an outside drag.
  struct DropQuestion {
    WebKitView* self;
    GdkDragContext* context;  // a reference of its own
    guint time;
    bool drop;  // the drop itself, not a move
  };
  void askDropArea(GdkDragContext* context, int x, int y, guint time, bool drop) {
    auto* q = new DropQuestion{this, GDK_DRAG_CONTEXT(g_object_ref(context)), time, drop};
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), dropAreaHitScript(x, y).c_str(), -1, nullptr,
                                        nullptr, cancel_, onDropArea, q);
  }
  static void onDropArea(GObject* view, GAsyncResult* result, gpointer p) {
    std::unique_ptr<DropQuestion> q(static_cast<DropQuestion*>(p));
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
    const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool onArea = value != nullptr && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    g_clear_error(&err);
    if (!cancelled) {
      if (!q->drop) {
        gdk_drag_status(q->context, onArea ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), q->time);
      } else if (onArea) {
        gtk_drag_get_data(q->self->view_, q->context, uriListAtom(), q->time);
      } else {
        gtk_drag_finish(q->context, FALSE, FALSE, q->time);
      }
    }
    g_object_unref(q->context);
  }

  // The browser's own keys (reload, back and forward, zoom) are off; typing
  // into the page is untouched.
  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (key == GDK_KEY_F5 || key == GDK_KEY_F12) return TRUE;
    if (mods == GDK_MOD1_MASK && (key == GDK_KEY_Left || key == GDK_KEY_Right)) return TRUE;
    if (mods == GDK_CONTROL_MASK && (key == GDK_KEY_r || key == GDK_KEY_plus || key == GDK_KEY_minus ||
                                     key == GDK_KEY_equal || key == GDK_KEY_0)) {
      return TRUE;
    }
    return FALSE;
  }

  std::string page_;
  WebViewEvents events_;
  WebKitWebsiteDataManager* data_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* view_ = nullptr;
  GCancellable* cancel_ = g_cancellable_new();
};

}  // namespace

}  // namespace tov::ui

extern "C" __attribute__((visibility("default"))) tov::ui::WebView* tov_webview_new(const std::string& profileDir,
                                                                                   const std::string& page,
                                                                                   tov::ui::WebViewEvents events) {
  return new tov::ui::WebKitView(profileDir, page, std::move(events));
}
