/*
 * Connects the web view's page to a native command table. A script injected at document start
 * defines window.carrelBridge: invoke posts {command, args} to the "carrel" message handler, and
 * listen keeps handlers per event name. on_message parses each message, checks that the view's
 * current URI lies in an allowed origin, and passes the command to dispatch_command with a
 * WebKitReply that settles the page's promise. Native events travel the other way through
 * emit_event, which calls the page's hidden __carrelDispatch with the event name and JSON text as
 * function arguments.
 */
#include "bridge.hpp"

#include "glib_owned.hpp"
#include "shell_log.hpp"

namespace carrel {
namespace {

// The page side of the bridge. `__carrelDispatch` is how native events reach the listeners.
constexpr const char* kPageScript = R"JS((() => {
  if (window.carrelBridge || !window.webkit || !window.webkit.messageHandlers.carrel) return;
  const port = window.webkit.messageHandlers.carrel;
  const listeners = new Map();
  const asError = (e) => (e instanceof Error ? e : new Error(String(e)));
  const invoke = (command, args) =>
    port.postMessage({ command: String(command), args: args === undefined ? {} : args }).then(
      (value) => (value === undefined ? null : value),
      (error) => { throw asError(error); });
  const listen = async (event, handler) => {
    const name = String(event);
    const entry = (payload) => handler(payload);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    await invoke('event.listen', { event: name });
    return () => {
      const set = listeners.get(name);
      if (set && set.delete(entry)) invoke('event.unlisten', { event: name }).catch(() => {});
    };
  };
  const dispatch = (name, json) => {
    const set = listeners.get(name);
    if (!set || set.size === 0) return 0;
    const payload = JSON.parse(json);
    let delivered = 0;
    for (const handler of [...set]) {
      try { handler(payload); delivered += 1; } catch (error) { console.error(error); }
    }
    return delivered;
  };
  const fixed = (value) => ({ value, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, 'carrelBridge', fixed(Object.freeze({ invoke, listen })));
  Object.defineProperty(window, '__carrelDispatch', fixed(dispatch));
})();)JS";

// Keeps its own references to the script reply and JS context until the first resolve or reject;
// release() empties reply_, which is how later calls and the destructor know the answer was
// already given.
class WebKitReply final : public CommandReply {
 public:
  WebKitReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(add_ref(context)) {}
  // A command dropped unanswered resolves with null.
  ~WebKitReply() override {
    if (reply_) return_value(GObjectPtr<JSCValue>(jsc_value_new_null(context_.get())));
  }
  void resolve(const nlohmann::json& result) override {
    if (!reply_) return;
    // The replace handler turns invalid UTF-8 in strings into replacement characters instead of
    // throwing while the reply is built; a null result dumps as "null".
    std::string json = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return_value(GObjectPtr<JSCValue>(jsc_value_new_from_json(context_.get(), json.c_str())));
    release();
  }
  void reject(const std::string& message) override {
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_.get(), message.c_str());
    release();
  }

 private:
  // The reply copies the value; the caller's reference is released here.
  void return_value(GObjectPtr<JSCValue> value) { webkit_script_message_reply_return_value(reply_.get(), value.get()); }
  void release() {
    reply_.reset();
    context_.reset();
  }
  Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  GObjectPtr<JSCContext> context_;
};

struct Binding {
  WebKitWebView* view;
  std::vector<std::string> origins;
  const CommandTable* table;
};

bool from_page(const Binding& binding) {
  const char* uri = webkit_web_view_get_uri(binding.view);
  if (!uri) return false;
  std::string current = uri;
  for (const auto& origin : binding.origins)
    if (current.rfind(origin + "/", 0) == 0) return true;
  return false;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  const auto& binding = *static_cast<Binding*>(data);
  // The reply is made first so every early return below still answers the page; shared ownership
  // lets a handler that answers later keep it past this callback.
  auto answer = std::make_shared<WebKitReply>(reply, jsc_value_get_context(message));
  GFreePtr<> json(jsc_value_to_json(message, 0));
  // Parsing without exceptions turns bad JSON into a discarded value, which fails the object test;
  // a missing JSON string parses as null and fails as well.
  auto request = nlohmann::json::parse(json ? json.get() : "null", nullptr, false);
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
    answer->reject("malformed bridge message");
    return TRUE;
  }
  std::string command = request["command"];
  // The view's URI is read when the message arrives, so messages are refused once the view shows a
  // document outside the allowed origins.
  if (!from_page(binding)) {
    answer->reject("command not allowed: " + command);
    return TRUE;
  }
  dispatch_command(*binding.table, command, request.value("args", nlohmann::json::object()), answer);
  // TRUE tells WebKit this handler answers the message, the refused cases included.
  return TRUE;
}

// On success returns the value as JSON text, or "undefined" when it has no JSON form; on failure
// returns the error message. ok reports which of the two it is.
std::string take_js_result(WebKitWebView* view, GAsyncResult* result, bool& ok) {
  GErrorPtr error;
  GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(view, result, out(error)));
  if (!value) {
    ok = false;
    return error ? error->message : "unknown error";
  }
  ok = true;
  GFreePtr<> json(jsc_value_to_json(value.get(), 0));
  return json ? json.get() : "undefined";
}

}  // namespace

void dispatch_command(const CommandTable& table, const std::string& command, const nlohmann::json& args,
                      std::shared_ptr<CommandReply> reply) {
  // The table is the whole access list: a name it lacks is refused before any handler runs.
  auto it = table.find(command);
  if (it == table.end()) {
    trace_line("refused command " + command);
    reply->reject("command not allowed: " + command);
    return;
  }
  try {
    // A handler that answers later keeps the shared reply; one that throws is rejected with the
    // exception text, and a throw after it has answered has no further effect on the reply.
    it->second(args.is_object() ? args : nlohmann::json::object(), reply);
  } catch (const std::exception& e) {
    reply->reject(e.what());
  }
}

void install_bridge(WebKitWebView* view, const std::vector<std::string>& page_origins, const CommandTable* table) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  std::vector<std::string> patterns;
  for (const auto& origin : page_origins) patterns.push_back(origin + "/*");
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  Owned<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "carrel", nullptr);
  // The Binding is handed to the connection; the table pointer inside it is not owned, hence the
  // rule that the table outlive the view.
  connect_owning(manager, "script-message-with-reply-received::carrel", G_CALLBACK(on_message),
                 std::make_unique<Binding>(Binding{view, page_origins, table}));
}

void emit_event(WebKitWebView* view, const std::string& event, const nlohmann::json& payload) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // Name and payload travel as arguments bound to "name" and "json" in the function body, so
  // payload text is never spliced into script.
  g_variant_dict_insert(&args, "name", "s", event.c_str());
  std::string json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  g_variant_dict_insert(&args, "json", "s", json.c_str());
  // The guard returns 0 on a document where the bridge script was not injected.
  webkit_web_view_call_async_javascript_function(
      view, "return window.__carrelDispatch ? window.__carrelDispatch(name, json) : 0;", -1, g_variant_dict_end(&args),
      nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The event name rides along as user data and is taken back here, so it is freed once when
        // the call completes.
        std::unique_ptr<std::string> event_name = take_back<std::string>(data);
        bool ok = false;
        std::string outcome = take_js_result(WEBKIT_WEB_VIEW(source), result, ok);
        // On success the outcome is the listener count returned by __carrelDispatch.
        trace_line("event " + *event_name + (ok ? " delivered to " + outcome + " listener(s)" : " failed: " + outcome));
      },
      hand_over(std::make_unique<std::string>(event)));
  // Logged when sent, before delivery is known; the callback above logs the delivery.
  trace_line("event " + event + " " + json);
}

// The body runs with no arguments, and its result or error is written through log_line from the
// completion callback.
void run_probe(WebKitWebView* view, const std::string& body) {
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        bool ok = false;
        std::string outcome = take_js_result(WEBKIT_WEB_VIEW(source), result, ok);
        log_line(std::string("carrel probe: ") + (ok ? outcome : "error: " + outcome));
      },
      nullptr);
}

}  // namespace carrel
