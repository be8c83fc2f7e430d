#include "shell/gtk/script_bindings.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <memory>

#include "shell/gtk/gtk_thread.h"
#include "shell/gtk/navigation_policy.h"

namespace tavenly::gtk {
namespace json = boost::json;
namespace {

// As many as the control service gives a browser: calls that wait on a slow printer scheduler
// leave room for the others, and threads beyond the few a page uses retire when idle.
constexpr size_t kWorkerThreads = 16;

struct Call {
  std::string name;
  json::array args;
};

Result<Call> readCall(JSCValue* value) {
  gchar* text = jsc_value_to_json(value, 0);
  if (text == nullptr) return fail("invalid call");
  boost::system::error_code ec;
  json::value parsed = json::parse(text, ec);
  g_free(text);
  if (ec || !parsed.is_object()) return fail("invalid call");
  const json::object& object = parsed.get_object();
  const json::value* name = object.if_contains("name");
  if (name == nullptr || !name->is_string()) return fail("invalid call");
  Call call{std::string(name->get_string()), {}};
  if (const json::value* args = object.if_contains("args"); args != nullptr && !args->is_null()) {
    if (!args->is_array()) return fail("invalid call");
    call.args = args->get_array();
  }
  return call;
}

// A pending reply and the page context its value is made in; released on the GTK thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Result<json::value>& result) const {
    if (!result) {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      return;
    }
    const std::string text = json::serialize(*result);
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    if (value == nullptr) {
      webkit_script_message_reply_return_error_message(reply, "result cannot be read");
      return;
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

}  // namespace

ScriptBindings::ScriptBindings(WebKitUserContentManager* content, WebKitWebView* view, const BindingTable& table)
    : content_(content), view_(view), table_(table), workers_(kWorkerThreads) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kScriptHandlerName, nullptr);
  signal_ = g_signal_connect(content_, "script-message-with-reply-received::tavenly",
                             G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                            gpointer data) -> gboolean {
                               static_cast<ScriptBindings*>(data)->onMessage(value, reply);
                               return TRUE;
                             }),
                             this);
}

ScriptBindings::~ScriptBindings() {
  // The pool's own destructor waits for the calls under way.
  g_signal_handler_disconnect(content_, signal_);
}

void ScriptBindings::onMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // The message carries no sender: the page the view shows is the one that may have sent it, and
  // the navigation policy keeps every frame on the program's own pages. Should anything else
  // ever be shown, it gets nothing: the operations hand out the control token and the secrets.
  const gchar* shown = webkit_web_view_get_uri(view_);
  if (shown == nullptr || !isAppPage(shown)) return pending->answer(fail("operation refused"));
  Result<Call> call = readCall(value);
  if (!call) return pending->answer(fail(call.error()));
  const BindingHandler* handler = table_.find(call->name);
  // An unknown name is answered at once: a page waiting on a promise nobody settles would hang.
  if (handler == nullptr) return pending->answer(fail("unknown operation: " + call->name));
  workers_.post([handler, args = std::move(call->args), pending]() mutable {
    auto result = std::make_shared<Result<json::value>>((*handler)(args));
    runOnGtkThread([pending = std::move(pending), result] { pending->answer(*result); });
  });
}

}  // namespace tavenly::gtk
