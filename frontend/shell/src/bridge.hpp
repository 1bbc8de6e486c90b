// The page ↔ shell bridge: the page-side object `window.carrelBridge` (injected before any page
// script runs), the command dispatch that enforces the window's access list, and native events sent
// to the page. A command that is not on the access list is refused with
// "command not allowed: {name}" before any native code runs. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace carrel {

// The answer to one command; exactly one of resolve/reject takes effect, later calls are ignored.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  virtual void resolve(const nlohmann::json& result) = 0;
  virtual void reject(const std::string& message) = 0;
};

using CommandHandler = std::function<void(const nlohmann::json& args, std::shared_ptr<CommandReply> reply)>;

// The commands granted to a window: its access list is exactly the set of names in the table.
using CommandTable = std::map<std::string, CommandHandler>;

// Runs `command` from the table, or refuses it. A handler that throws rejects with its message.
void dispatch_command(const CommandTable& table, const std::string& command, const nlohmann::json& args,
                      std::shared_ptr<CommandReply> reply);

// Installs the bridge in `view`'s content manager: the page-side script for `page_origins`
// (e.g. "carrel://localhost"), and the message handler that dispatches into `table`. Messages from
// a document outside those origins are refused. `table` must outlive the view.
void install_bridge(WebKitWebView* view, const std::vector<std::string>& page_origins, const CommandTable* table);

// Sends `event` with `payload` to the page's listeners. The payload travels as an argument, never
// as script text. An event that no listener receives is lost.
void emit_event(WebKitWebView* view, const std::string& event, const nlohmann::json& payload);

// Runs `body` as an async function in the page and writes "carrel probe: {result as JSON}" (or the
// error) to standard error. Diagnostics for test runs.
void run_probe(WebKitWebView* view, const std::string& body);

}  // namespace carrel
