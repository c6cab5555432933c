// The place where the sync server's routes join the HTTP service: the
// service merges this router after /mcp and the observability routes. The
// sync routes keep their own authentication layers; the service adds none.
#pragma once

#include <optional>
#include <string>

#include "cli/server/router.h"

namespace quorvane::server {

// The routes under /agents, given the service's bearer token (trimmed, not
// empty), which the sync server takes as its fallback admin token. Until the
// sync server is built this is an empty router, so /agents answers 404.
Router sync_routes(const std::optional<std::string>& server_token);

}  // namespace quorvane::server
