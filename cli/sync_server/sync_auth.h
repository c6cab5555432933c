// The two authentication layers of the sync routes. Each runs once the
// route has matched and before the body is read; it admits the request
// (nullopt) or answers 401 with WWW-Authenticate "Bearer" and its one
// message. Thread-safe; token files are read anew on every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/sync_server/sync_types.h"

namespace quorvane::sync {

inline constexpr std::string_view kAgentUnauthorized = "unauthorized: missing or invalid bearer token";
inline constexpr std::string_view kAdminUnauthorized = "unauthorized: admin token required (QUORVANE_ADMIN_TOKEN)";

// The token of the first Authorization header value (nullptr when the
// request has none): the value must hold only visible ASCII and tabs; the
// word before its first space must be "Bearer" in any letter case; the
// token is the rest, trimmed of spaces and tabs (possibly empty). nullopt
// when the header is missing or malformed.
std::optional<std::string> extract_bearer(const std::string* authorization);

// Whether the two texts are equal. Compares the SHA-256 digests of both
// with CRYPTO_memcmp, so the time taken does not depend on where the texts
// differ, nor on the expected text's length.
bool token_matches(std::string_view presented, std::string_view expected);

// The agent layer. `agent` is the percent-decoded {agent} parameter, or
// nullopt when it does not decode to UTF-8. The expected credential is the
// agent's token file (hashed "sha256:<hex>" or plain form) when the id is
// valid and the file usable, else `server_token`.
std::optional<SyncAnswer> agent_auth(const std::string& root, const std::optional<std::string>& server_token,
                                     const std::optional<std::string>& agent, const std::string* authorization);

// The admin layer: admits the request only with `admin_token`.
std::optional<SyncAnswer> admin_auth(const std::optional<std::string>& admin_token,
                                     const std::string* authorization);

}  // namespace quorvane::sync
