// The `cloud` command: the administrator's client of a sync server's admin
// routes. `register` has the server mint an agent's token and records the
// agent's space as a remote (with the token) in the local snapshot
// directory; `list` shows the agents the server knows; `revoke` deletes an
// agent's token on the server and forgets the local remote. No output
// shows a token.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/commands.h"
#include "core/util/error.h"

namespace quorvane::cli {

inline constexpr std::string_view kCloudUsage =
    "Usage: quorvane cloud register <agent_id> <server-url> [--db P]\n"
    "       quorvane cloud list <server-url> [--db P]\n"
    "       quorvane cloud revoke <agent_id> <server-url> [--db P]";

struct CloudArgs {
  std::vector<std::string> positional;  // in order, the empty text included
  std::optional<std::string> db;        // default_db_path() when absent
};

// "--db" takes the next argument (the last one given counts); any other
// argument of two bytes or more that begins with "--" is refused. Errors:
// "--db requires a path", "unknown flag: {}\n{usage}".
Result<CloudArgs> parse_cloud_args(const CommandArgs& args);

// The server URL argument without its trailing "/" characters.
std::string cloud_server_url(std::string_view arg);

// The bearer token of the admin requests, from the process environment
// only: QUORVANE_ADMIN_TOKEN trimmed when not empty, else the sync
// client's fallback token QUORVANE_HTTP_AUTH_TOKEN trimmed when not empty,
// else none.
std::optional<std::string> cloud_admin_token();

// The report of `cloud list` for the server's answer `body`: "(no agents
// registered on {server})\n" when its "agents" is missing, not a list or
// empty; otherwise "agents on {server}:\n" and one line "  {agent_id, or ?}
// (token: provisioned|none)\n" per element, in the answer's order. Error:
// "error decoding response body" (cause: the parser's) for a body that is
// not JSON.
Result<std::string> format_agent_list(std::string_view server, std::string_view body);

}  // namespace quorvane::cli
