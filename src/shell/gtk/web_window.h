#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "app/shell.h"

namespace tavenly::gtk {

// The look of one window mode: title, requested and minimum size in logical pixels.
struct WindowLayout {
  std::string title;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
};

// One top-level window showing the embedded front end in a web view, with an optional menu bar
// above it. All members must be called on the GTK thread.
class WebWindow {
 public:
  // Makes the window (not yet shown) and starts loading the start page. `automation` makes the
  // view one that a WebDriver session may control.
  WebWindow(WebKitWebContext* context, WebKitUserContentManager* content, const WindowLayout& layout, bool automation);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Called instead of closing when the user (or a WebDriver session) asks to close the window;
  // the window never closes by itself.
  void setCloseRequestHandler(std::function<void()> handler) { onCloseRequest_ = std::move(handler); }

  // Replaces the menu bar and its accelerators by `menu` (an empty menu removes the bar).
  void setMenu(const AppMenu& menu);

  // Shows the window and brings it to the front, also when it was hidden.
  void present();
  void hide();

  // Runs `script` in the page; its result is not awaited.
  void evaluate(const std::string& script);

  // Lets the page finish its work before it goes (window.tavenlyBeforeClose, a pending save),
  // waiting at most about 1.5 s, then calls `done` once.
  void flushPage(std::function<void()> done);

 private:
  GtkWindow* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menuBar_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<AppMenu> menu_;
  std::function<void()> onCloseRequest_;
};

}  // namespace tavenly::gtk
