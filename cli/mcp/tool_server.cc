/*
 * Implements MemoryToolServer's JSON-RPC handling. handle_text parses one message; handle keeps
 * only requests and turns any escaping exception into an internal error. handle_request dispatches
 * by method name, initialize negotiates the protocol version, and call_tool resolves the tool's
 * route and hands it the engine, the server label and the raw arguments. The object only reads
 * memory_ and server_.
 */
#include "cli/mcp/tool_server.h"

#include <fmt/format.h>

#include <exception>

#include <nlohmann/json.hpp>

#include "cli/mcp/protocol.h"
#include "core/util/log.h"
#include "core/util/quote.h"

namespace quorvane::mcp {
namespace {

using Json = nlohmann::json;

// The log target of this file's warnings and errors.
constexpr std::string_view kLogTarget = "quorvane_cli::mcp";

// Returns a pointer into `object`, or nullptr when `object` is not an object (params null or an
// array) or lacks `name`. Callers can therefore tell an absent member from a wrongly typed one.
// The pointer lives as long as `object`.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> MemoryToolServer::handle(const McpMessage& message) const {
  // Notifications and responses yield nullopt, so the transport writes nothing for them.
  if (message.kind() != McpMessage::Kind::kRequest) return std::nullopt;
  RpcOutcome outcome;
  try {
    outcome = handle_request(message.method(), message.params());
  } catch (const std::exception& e) {
    log::error(kLogTarget, "request failed", {{"method", message.method()}, {"error", e.what()}});
    outcome = RpcError{kInternalError, std::string("internal error: ") + e.what()};
  } catch (...) {
    // A non-standard exception carries no text, so the answer is the bare message and nothing is
    // logged.
    outcome = RpcError{kInternalError, "internal error"};
  }
  // The answer echoes the request's id and carries either the result text or the error.
  return response_line(message.id_json(), outcome);
}

std::optional<std::string> MemoryToolServer::handle_text(std::string_view text) const {
  auto parsed = McpMessage::parse(text);
  // A message that fails to parse comes back as a ready answer line, which is returned unchanged.
  if (auto* answer = std::get_if<std::string>(&parsed)) return std::move(*answer);
  return handle(std::get<McpMessage>(parsed));
}

std::string MemoryToolServer::initialize(const nlohmann::json& params) const {
  std::string_view requested;
  // A missing or non-string protocolVersion leaves `requested` empty, so negotiation falls back to
  // the default.
  if (const Json* v = member(params, "protocolVersion"); v && v->is_string()) {
    requested = v->get_ref<const std::string&>();
  }
  const std::string_view version = negotiate_protocol_version(requested);
  // The warning fires whenever the answered version differs, including when the client sent no
  // version at all.
  if (version != requested) {
    log::warn(kLogTarget, "unsupported protocol version requested; answering with the default",
              {{"requested", requested}, {"answered", version}});
  }
  // Built with fmt rather than a JSON object, so doubled braces are literal braces. Each value is
  // inserted already quoted by json_quoted_lossy.
  return fmt::format(R"({{"protocolVersion":{},"capabilities":{{"tools":{{}}}},"serverInfo":{{"name":{},"version":{}}}}})",
                     json_quoted_lossy(version), json_quoted_lossy(kServerName), json_quoted_lossy(kServerVersion));
}

RpcOutcome MemoryToolServer::call_tool(const nlohmann::json& params) const {
  const Json* name = member(params, "name");
  if (name == nullptr || !name->is_string()) {
    // Missing and wrongly typed names get different messages, as the tests expect.
    return RpcError{kInvalidParams, name == nullptr ? "missing field `name`" : "invalid type for field `name`"};
  }
  const Json* task = member(params, "task");
  // "task": null counts as no task.
  const bool task_augmented = task != nullptr && !task->is_null();
  const Route* route = get_tool(name->get_ref<const std::string&>());
  // The task check comes before the unknown-name check, so an unknown tool called with a task gets
  // -32603 rather than "tool not found".
  if (task_augmented) {
    if (route != nullptr) return RpcError{kInvalidParams, "Tool does not support task-based invocation"};
    return RpcError{kInternalError, "Task processing not implemented"};
  }
  if (route == nullptr) return RpcError{kInvalidParams, "tool not found"};
  // `arguments` may be nullptr; the route decides, e.g. record_decision without arguments answers
  // "missing field `decision`".
  const Json* arguments = member(params, "arguments");
  return route->run(*memory_, server_, arguments);
}

RpcOutcome MemoryToolServer::handle_request(std::string_view method, const nlohmann::json& params) const {
  if (method == "tools/call") return call_tool(params);
  // Any params such as a cursor are ignored: the full list is answered every time.
  if (method == "tools/list") return tool_router().list_result_json();
  if (method == "ping") return std::string("{}");
  if (method == "initialize") return initialize(params);
  if (method == "completion/complete") return std::string(R"({"completion":{"values":[]}})");
  if (method == "prompts/list") return std::string(R"({"prompts":[]})");
  if (method == "resources/list") return std::string(R"({"resources":[]})");
  if (method == "resources/templates/list") return std::string(R"({"resourceTemplates":[]})");
  // Everything else, the methods of prompts, resources, logging and tasks
  // that a tools-only server does not offer included.
  return RpcError{kMethodNotFound, std::string(method)};
}

}  // namespace quorvane::mcp
