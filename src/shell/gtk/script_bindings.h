#pragma once

#include <webkit2/webkit2.h>

#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <string>

#include "app/bindings.h"

namespace tavenly::gtk {

// The name under which pages reach the program: window.webkit.messageHandlers.tavenly.
inline constexpr const char* kScriptHandlerName = "tavenly";

// Carries the page's calls `postMessage({name, args})` to `table`: each call runs on a worker
// thread, never on the GTK thread, and its result comes back as the resolved promise, its error
// (or "unknown operation: NAME") as the rejected one. Only the program's own pages in `view` are
// answered: while the view shows anything else every call is rejected with "operation refused"
// and nothing runs. Made and destroyed on the GTK thread.
class ScriptBindings {
 public:
  ScriptBindings(WebKitUserContentManager* content, WebKitWebView* view, const BindingTable& table);
  // Waits for the calls under way; answers that arrive after the main loop ended are dropped.
  ~ScriptBindings();
  ScriptBindings(const ScriptBindings&) = delete;
  ScriptBindings& operator=(const ScriptBindings&) = delete;

  // Runs `task` on the same workers (tray actions, which must not hold up the GTK thread).
  void post(std::function<void()> task);

 private:
  void onMessage(JSCValue* value, WebKitScriptMessageReply* reply);

  WebKitUserContentManager* content_;
  WebKitWebView* view_;
  const BindingTable& table_;
  boost::asio::thread_pool workers_;
  gulong signal_ = 0;
};

}  // namespace tavenly::gtk
