// Bearer authentication of the HTTP service: the parse of an Authorization
// header shared by the single-token check of /metrics and /debug/* and by
// the tenant check of /mcp, the constant-time comparison of credentials, and
// the route layer that guards the observability routes. Stateless and
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/server/router.h"

namespace quorvane::server {

// The credential of an Authorization header value, or nothing when the
// value is not a bearer credential: every byte must be a tab or lie in
// 32..126; the text is split at its first space; the part before must be
// "bearer" (ASCII case ignored, exactly six bytes); the part after, without
// leading and trailing spaces and tabs, is the credential (possibly empty).
std::optional<std::string_view> parse_bearer(std::string_view header_value);

// The credential of the request's first Authorization header, as parse_bearer.
std::optional<std::string_view> request_bearer(const HttpRequest& request);

// Whether `a` and `b` hold the same bytes. Unequal lengths fail at once (the
// length is not hidden); equal lengths are compared in constant time.
bool credentials_equal(std::string_view a, std::string_view b);

// The 401 answer of the single-token check.
HttpResponse bearer_unauthorized();

// A layer admitting only requests whose first Authorization header carries
// `token` as a bearer credential; every other request gets
// bearer_unauthorized(). Nothing is logged or counted. `token` is not empty.
Layer http_auth_layer(std::string token);

}  // namespace quorvane::server
