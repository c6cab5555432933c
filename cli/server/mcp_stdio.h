// The MCP server over a pair of byte streams (the process's stdin and
// stdout): newline-delimited JSON-RPC 2.0, one message a line each way.
//
// Handshake first: ping requests are answered, then the initialize request,
// and the next message must be the "notifications/initialized"
// notification; end of input, a read error or any other message ends the
// session with an error. Then every request is handled as a task of its
// own on the runtime, so slow calls are answered when they finish, out of
// order, each with its request's id. Lines that are not JSON get -32700
// "Parse error" (id null), lines longer than 16 MiB get -32600 and are
// skipped without being held in memory whole; the session goes on. End of
// input ends the session normally once the requests in hand are answered.
// Only protocol lines are written to the output.
#pragma once

#include "cli/lib/runtime.h"
#include "cli/mcp/message_handler.h"
#include "cli/mcp/tool_server.h"
#include "core/util/error.h"

namespace quorvane::cli {

// Serves one session of `handler` reading `in_fd` and writing `out_fd`
// until the input ends. Logs "MCP server initialized; waiting for shutdown"
// after the handshake and "MCP server shut down" at the end (INFO, target
// quorvane_cli::commands::misc). Returns success when the input ended after
// the handshake; "MCP server error: {}" when the handshake failed (nothing
// logged) or when reading or writing failed later (logged as an error).
// Blocks the caller; `runtime` must not be this thread's own.
Status serve_mcp_stdio(const mcp::MessageHandler& handler, Runtime& runtime, int in_fd, int out_fd);

// Serves `server` (moved in; its engine handle is released on return) as above.
Status serve_mcp_stdio_task(mcp::MemoryToolServer server, Runtime& runtime, int in_fd, int out_fd);

}  // namespace quorvane::cli
