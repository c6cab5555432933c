#include "cli/server/sync_mount.h"

namespace quorvane::server {

Router sync_routes(const std::optional<std::string>&) { return Router(); }

}  // namespace quorvane::server
