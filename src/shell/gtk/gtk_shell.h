#pragma once

#include <functional>
#include <string>

#include "app/shell.h"
#include "control/shell_event_feed.h"

namespace tavenly::gtk {

class WebWindow;

// The Shell of a desktop window: every operation may be called from any thread and is carried
// out on the GTK thread. Events go to the window's page through `window.tavenlyEmit` and to the
// browser transport's streams.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellEventFeed& feed) : feed_(feed) {}

  // Connects the shell to its window (on the GTK thread, before the main loop runs). `onQuit`
  // runs on the GTK thread for each quit request; `hasMenu` is false for windows without an
  // application menu.
  void attach(WebWindow* window, std::function<void()> onQuit, bool hasMenu);

  void emitEvent(const std::string& name, const boost::json::value& payload) override;
  void quit() override;
  void showWindow() override;
  void setApplicationMenu(const AppMenu& menu) override;

 private:
  ShellEventFeed& feed_;
  // Written once before the main loop runs and read only on the GTK thread after that.
  WebWindow* window_ = nullptr;
  std::function<void()> onQuit_;
  bool hasMenu_ = false;
};

// Returns the script that delivers an event to a page: a call of window.tavenlyEmit with the name
// and payload as JSON literals, skipped when the page has not defined the function yet.
std::string eventScript(const std::string& name, const boost::json::value& payload);

}  // namespace tavenly::gtk
