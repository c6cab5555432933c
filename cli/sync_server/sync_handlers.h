// Handlers of the sync routes: the data plane (objects and the one ref of
// each agent) and the admin plane (register, list, revoke). Each takes the
// sync root and the percent-decoded path parameters, and for a PUT the body
// as read: the HTTP layer reads at most cap + 1 bytes (kMaxObjectBytes,
// kMaxRefBytes), so a body over the cap arrives as cap + 1 bytes and is
// answered 413 here without ever being held whole. Every answer is
// complete; refusals carry their message as a text/plain body. The
// handlers hold nothing between calls and take no lock; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "cli/sync_server/sync_types.h"

namespace quorvane::sync {

// GET /agents/{agent}/objects/{hash}: 200 application/octet-stream with the
// stored bytes; 400 "bad agent id" / "bad object hash"; 404 "object not
// found"; 500 "read: {}".
SyncAnswer handle_sync_get_object(const std::string& root, std::string_view agent, std::string_view hash);

// PUT /agents/{agent}/objects/{hash}: 201 empty. Checks in order: 413
// "object exceeds 64 MiB"; 400 "bad agent id", "bad object hash", "object
// must be UTF-8 text", "empty object", "first line must be the meta JSON",
// "meta.hash does not match the object name"; 500 "write: {}".
SyncAnswer handle_sync_put_object(const std::string& root, std::string_view agent, std::string_view hash,
                                  std::string_view body);

// GET /agents/{agent}/refs/heads/main: 200 text/plain with the ref as
// stored; 400 "bad agent id"; 404 "remote is empty (no ref yet)"; 500
// "read: {}".
SyncAnswer handle_sync_get_ref(const std::string& root, std::string_view agent);

// PUT /agents/{agent}/refs/heads/main: 204 empty; 413 "ref body exceeds 4
// KiB"; 400 "bad agent id", "ref must be plain text", "ref must be a 64-hex
// commit hash"; 500 "write: {}". The last write wins.
SyncAnswer handle_sync_put_ref(const std::string& root, std::string_view agent, std::string_view body);

// POST /agents/{agent}/register: mints a 48-hex-digit token from
// /dev/urandom, stores "sha256:<hex digest>" as the token file and answers
// 200 {"agent_id","rotated","token"}; 400 "bad agent id"; 500 "token
// source: {}" / "write: {}".
SyncAnswer handle_sync_register(const std::string& root, std::string_view agent);

// GET /agents: 200 {"agents":[{"agent_id","has_token"}...]} sorted by id;
// directories that are not valid agent ids are left out. Never fails.
SyncAnswer handle_sync_list_agents(const std::string& root);

// DELETE /agents/{agent}/token: 204; 400 "bad agent id"; 404 "no token for
// this agent"; 500 "remove: {}".
SyncAnswer handle_sync_revoke_token(const std::string& root, std::string_view agent);

}  // namespace quorvane::sync
