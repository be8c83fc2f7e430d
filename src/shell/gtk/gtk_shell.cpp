#include "shell/gtk/gtk_shell.h"

#include <boost/json/serialize.hpp>

#include "shell/gtk/gtk_thread.h"
#include "shell/gtk/web_window.h"

namespace tavenly::gtk {

std::string eventScript(const std::string& name, const boost::json::value& payload) {
  // JSON is a subset of JavaScript's literals, so the serialised texts are safe as arguments
  // whatever a log line or printer name holds.
  return "if (typeof window.tavenlyEmit === 'function') window.tavenlyEmit(" +
         boost::json::serialize(boost::json::value(name)) + ", " + boost::json::serialize(payload) + ");";
}

void GtkShell::attach(WebWindow* window, std::function<void()> onQuit, bool hasMenu) {
  window_ = window;
  onQuit_ = std::move(onQuit);
  hasMenu_ = hasMenu;
}

void GtkShell::emitEvent(const std::string& name, const boost::json::value& payload) {
  feed_.publish(name, boost::json::serialize(payload));
  runOnGtkThread([this, script = eventScript(name, payload)] {
    if (window_ != nullptr) window_->evaluate(script);
  });
}

void GtkShell::quit() {
  runOnGtkThread([this] {
    if (onQuit_) onQuit_();
  });
}

void GtkShell::showWindow() {
  runOnGtkThread([this] {
    if (window_ != nullptr) window_->present();
  });
}

void GtkShell::setApplicationMenu(const AppMenu& menu) {
  runOnGtkThread([this, menu] {
    if (window_ != nullptr && hasMenu_) window_->setMenu(menu);
  });
}

}  // namespace tavenly::gtk
