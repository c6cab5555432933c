// The program's default job: serve MCP over stdin/stdout on the default
// database.
#pragma once

#include "core/util/error.h"

namespace quorvane::cli {

// Creates the default database's directory when missing, opens the
// database, builds the "mcp-stdio" engine and starts its graph-prewarm
// thread, then serves one MCP session on stdin/stdout on a runtime built for
// it (stdout carries protocol lines only: while the session runs, anything
// else written to file descriptor 1 goes to stderr). Returns success when the
// client closed stdin after a completed handshake; the directory, open,
// runtime or MCP error otherwise ("MCP server error: {}" for the session).
Status run_stdio_mcp_server();

}  // namespace quorvane::cli
