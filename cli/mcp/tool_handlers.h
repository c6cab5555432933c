// The tool handlers: each turns a tools/call's arguments into its record,
// calls exactly one memory operation on the engine, records one metric
// sample (`quorvane_requests_total` and the latency histogram, under the
// server label, the tool name and "ok" or "error") and logs one INFO event
// "tool call" (target quorvane_cli::server; fields tool, status, latency_ms,
// server), and answers the operation's text as the single text item of a
// result with "isError": false. A text that begins with "❌" counts as
// "error" but is still a normal result.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/mcp/jsonrpc.h"
#include "cli/mcp/tool_catalogue.h"
#include "core/memory/engine.h"

namespace quorvane::mcp {

// Runs `tool` on `engine` with the call's `arguments` (nullptr when absent).
// Arguments that do not fit the record: error -32602 "failed to deserialize
// parameters: {}", and nothing else happens (no operation, metric or event).
// An exception thrown inside the operation: error -32603 "internal error:
// {}", counted and logged with status "error"; the session goes on.
// Runs the operation synchronously on the calling thread; thread-safe.
RpcOutcome run_tool(const ToolSpec& tool, memory::MemoryEngine& engine, std::string_view server,
                    const nlohmann::json* arguments);

class ToolArgs;

// The steps every handler shares, around `operation` (which receives the
// arguments read into the tool's record and answers the text). run_tool is
// this with the tool's memory operation.
RpcOutcome run_handler(const ToolSpec& tool, std::string_view server, const nlohmann::json* arguments,
                       const std::function<std::string(const ToolArgs&)>& operation);

// The result object of a call that answered `text`:
// {"content":[{"type":"text","text":…}],"isError":false}.
std::string tool_result_json(std::string_view text);

}  // namespace quorvane::mcp
