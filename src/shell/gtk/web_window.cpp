#include "shell/gtk/web_window.h"

#include <cstdio>

#include "shell/gtk/app_icon.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/navigation_policy.h"

namespace tavenly::gtk {
namespace {

constexpr guint kPageFlushLimitMs = 1500;

// Settings that keep a web process small: the pages use no WebGL, media or page cache, and
// software rendering is all there is on many machines that run this program.
void applyViewSettings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  g_object_set(settings, "enable-webgl", FALSE, "enable-page-cache", FALSE, "enable-media", FALSE, "enable-mediasource",
               FALSE, "enable-webaudio", FALSE, "enable-back-forward-navigation-gestures", FALSE,
               "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-developer-extras",
               FALSE, "javascript-can-open-windows-automatically", FALSE, nullptr);
}

// The state of one flushPage: whichever of the page's answer and the time limit comes first ends it.
struct PageFlush {
  std::function<void()> done;
  guint timer = 0;
  bool finished = false;
  int refs = 2;  // the script's callback and the timer

  void finish() {
    if (finished) return;
    finished = true;
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    auto callback = std::move(done);
    callback();
  }
  void release() {
    if (--refs == 0) delete this;
  }
};

void openInBrowser(GtkWindow* window, const char* uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "Cannot open %s in the browser: %s\n", uri,
                 error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
  }
}

// Every load of a frame and every request for a new window passes here: the view shows only the
// program's own pages, because whatever page it shows may call the bindings.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr && isAppPage(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationRequest request;
  request.uri = uri != nullptr ? uri : "";
  request.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  request.linkClicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  request.userGesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  switch (decideNavigation(request)) {
    case NavigationVerdict::load:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::openInBrowser:
      webkit_policy_decision_ignore(decision);
      openInBrowser(static_cast<WebWindow*>(data)->window(), uri);
      break;
    case NavigationVerdict::ignore:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// The editing entries a text field needs (cut, copy, paste, spelling) are all a window's
// context menu offers: Back, Reload, "Open Link" and the like would navigate a window whose
// pages are the program's own.
bool isEditingEntry(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return true;
    default:
      return false;
  }
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* entry = items; entry != nullptr; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    if (webkit_context_menu_item_is_separator(item) ||
        !isEditingEntry(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // TRUE shows no menu at all where nothing is left to edit.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

WebWindow::WebWindow(WebKitWebContext* context, WebKitUserContentManager* content, const WindowLayout& layout,
                     bool automation) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, layout.title.c_str());
  gtk_window_set_default_size(window_, layout.width, layout.height);
  gtk_window_set_resizable(window_, TRUE);
  setWindowIcon(window_);
  accelerators_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accelerators_);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(box_, layout.minWidth, layout.minHeight);
  gtk_container_add(GTK_CONTAINER(window_), box_);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  applyViewSettings(view_);
  const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view_, &white);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);

  // Both the window manager's close button and a page or WebDriver session closing the view
  // come here; what happens is the owner's decision.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<WebWindow*>(data);
                     if (self->onCloseRequest_) self->onCloseRequest_();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* self = static_cast<WebWindow*>(data);
                     if (self->onCloseRequest_) self->onCloseRequest_();
                   }),
                   this);
  // Connected before the first load, which passes through it like every other.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  // A page that switches its language names the window in it too; an empty title keeps the
  // mode's own, which the window started with.
  g_signal_connect(view_, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                     const char* title = webkit_web_view_get_title(view);
                     if (title != nullptr && title[0] != '\0') {
                       gtk_window_set_title(static_cast<WebWindow*>(data)->window(), title);
                     }
                   }),
                   this);
  gtk_widget_show_all(box_);
  webkit_web_view_load_uri(view_, kStartPage);
}

WebWindow::~WebWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(accelerators_);
}

void WebWindow::setMenu(const AppMenu& menu) {
  if (menuBar_ != nullptr) gtk_widget_destroy(menuBar_);
  menuBar_ = nullptr;
  // A new group: the old one still holds the accelerators of the bar just destroyed.
  gtk_window_remove_accel_group(window_, accelerators_);
  g_object_unref(accelerators_);
  accelerators_ = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accelerators_);
  menu_ = std::make_unique<AppMenu>(menu);
  if (menu_->empty()) return;
  menuBar_ = buildMenuBar(*menu_, accelerators_);
  gtk_box_pack_start(GTK_BOX(box_), menuBar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menuBar_);
}

void WebWindow::present() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void WebWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void WebWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebWindow::flushPage(std::function<void()> done) {
  auto* flush = new PageFlush{std::move(done)};
  flush->timer = g_timeout_add(
      kPageFlushLimitMs,
      +[](gpointer data) -> gboolean {
        auto* state = static_cast<PageFlush*>(data);
        state->timer = 0;
        state->finish();
        state->release();
        return G_SOURCE_REMOVE;
      },
      flush);
  static constexpr const char* kBody =
      "if (typeof window.tavenlyBeforeClose === 'function') await window.tavenlyBeforeClose(); return true;";
  webkit_web_view_call_async_javascript_function(
      view_, kBody, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<PageFlush*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        // The timer's own callback has not run yet when it is still counted: it is removed here.
        if (state->timer != 0) state->release();
        state->finish();
        state->release();
      },
      flush);
}

}  // namespace tavenly::gtk
