// The place where the sync server's routes join the HTTP service: the
// service merges this router after /mcp and the observability routes. The
// sync routes keep their own authentication layers; the service adds none.
#pragma once

#include <optional>
#include <string>

#include "cli/server/router.h"

namespace quorvane::server {

// The routes under /agents, given the service's bearer token (trimmed, not
// empty): it admits an agent that has no token file, and is the admin token
// when QUORVANE_ADMIN_TOKEN is unset or blank. The sync root is read from
// its setting once, here.
Router sync_routes(const std::optional<std::string>& server_token);

}  // namespace quorvane::server
