#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "app/bindings.h"
#include "net/worker_pool.h"

namespace tavenly::gtk {

// The name under which pages reach the program: window.webkit.messageHandlers.tavenly.
inline constexpr const char* kScriptHandlerName = "tavenly";

// Carries the page's calls `postMessage({name, args})` to `table`: each call runs on a worker of
// the bindings' own pool (as the browser transport's calls run on the control service's), never
// on the GTK thread and never ahead of or behind the tray's actions, and its result comes back as the resolved promise,
// its error (or "unknown operation: NAME") as the rejected one. Only the program's own pages in `view` are answered:
// while the view shows anything else every call is rejected with "operation refused" and nothing runs. Made and
// destroyed on the GTK thread.
class ScriptBindings {
 public:
  ScriptBindings(WebKitUserContentManager* content, WebKitWebView* view, const BindingTable& table);
  // Waits for the calls under way; answers that arrive after the main loop ended are dropped.
  ~ScriptBindings();
  ScriptBindings(const ScriptBindings&) = delete;
  ScriptBindings& operator=(const ScriptBindings&) = delete;

 private:
  void onMessage(JSCValue* value, WebKitScriptMessageReply* reply);

  WebKitUserContentManager* content_;
  WebKitWebView* view_;
  const BindingTable& table_;
  WorkerPool workers_;
  gulong signal_ = 0;
};

}  // namespace tavenly::gtk
