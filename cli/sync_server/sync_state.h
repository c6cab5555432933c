// The sync server's state, fixed when its routes are built: the sync root
// and the two credentials of its layers. Immutable afterwards; shared by
// every request.
#pragma once

#include <optional>
#include <string>

namespace quorvane::sync {

struct SyncState {
  std::string root;
  // The HTTP service's bearer token (trimmed, not empty), or none: stands in
  // for an agent that has no usable token file.
  std::optional<std::string> server_token;
  // QUORVANE_ADMIN_TOKEN trimmed when not blank, else server_token.
  std::optional<std::string> admin_token;
};

// Builds the state, reading QUORVANE_ADMIN_TOKEN (environment, else the
// configuration file) once. Never fails.
SyncState make_sync_state(std::string root, std::optional<std::string> server_token);

}  // namespace quorvane::sync
