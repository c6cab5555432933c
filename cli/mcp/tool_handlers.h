// The tool handler: one template over the field table's operations. A call
// reads the call's arguments into the operation's request, runs the
// operation on the engine, records one metric sample
// (`quorvane_requests_total` and the latency histogram, under the server
// label, the tool name and "ok" or "error") and logs one INFO event "tool
// call" (target quorvane_cli::server; fields tool, status, latency_ms,
// server), and answers the operation's text as the single text item of a
// result with "isError": false. A text that begins with "❌" counts as
// "error" but is still a normal result.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "cli/mcp/jsonrpc.h"
#include "cli/mcp/tool_args.h"
#include "core/memory/operation_table.h"

namespace quorvane::mcp {

// The steps every call shares, around `operation` (which answers the text):
// the clock, the metric sample, the event and the result. An exception
// thrown inside the operation: error -32603 "internal error: {}", counted
// and logged with status "error"; the session goes on.
RpcOutcome run_handler(std::string_view tool, std::string_view server, const std::function<std::string()>& operation);

// Runs the operation `Op` on `engine` with the call's `arguments` (nullptr
// when absent). An operation without fields reads no arguments at all.
// Arguments that do not fit the record: error -32602 "failed to deserialize
// parameters: {}", and nothing else happens (no operation, metric or
// event). Runs synchronously on the calling thread; thread-safe.
template <const auto& Op>
RpcOutcome run_tool(memory::MemoryEngine& engine, std::string_view server, const nlohmann::json* arguments) {
  using Request = typename std::remove_cvref_t<decltype(Op)>::RequestType;
  if (Op.fields.empty()) return run_handler(Op.name, server, [&] { return Op.run(engine, Request{}); });
  Result<Request> request = read_request(Op, arguments);
  if (!request.ok()) return RpcError{kInvalidParams, "failed to deserialize parameters: " + request.error().what()};
  return run_handler(Op.name, server, [&] { return Op.run(engine, *request); });
}

// The result object of a call that answered `text`:
// {"content":[{"type":"text","text":…}],"isError":false}.
std::string tool_result_json(std::string_view text);

}  // namespace quorvane::mcp
