/*
 * Builds the sync server's state. The admin token is the QUORVANE_ADMIN_TOKEN setting trimmed,
 * when that is not blank; otherwise it falls back to the server token, which may itself be absent.
 */
#include "cli/sync_server/sync_state.h"

#include "core/settings/settings.h"
#include "core/util/text.h"

namespace quorvane::sync {

SyncState make_sync_state(std::string root, std::optional<std::string> server_token) {
  SyncState state{.root = std::move(root), .server_token = std::move(server_token)};
  if (const auto setting = settings::config_get("QUORVANE_ADMIN_TOKEN")) {
    const std::string_view trimmed = trim(*setting);
    if (!trimmed.empty()) state.admin_token = std::string(trimmed);
  }
  if (!state.admin_token) state.admin_token = state.server_token;
  return state;
}

}  // namespace quorvane::sync
