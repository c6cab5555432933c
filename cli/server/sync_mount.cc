/*
 * Builds the /agents router for the sync server: agent routes for objects and the main ref, and
 * admin routes to register, list and revoke. One read-only SyncState, built from sync_root() and
 * the server token, is shared through a shared_ptr by every handler and both layers. Agent routes
 * get a layer that runs agent_auth with the path's agent id. Admin routes are merged in afterwards
 * and get only the admin layer. to_http turns each sync::SyncAnswer into an HttpResponse.
 */
#include "cli/server/sync_mount.h"

#include <memory>
#include <utility>

#include "cli/sync_server/sync_auth.h"
#include "cli/sync_server/sync_handlers.h"
#include "cli/sync_server/sync_root.h"
#include "cli/sync_server/sync_state.h"
#include "cli/sync_server/sync_storage.h"
#include "core/util/utf8.h"

namespace quorvane::server {

namespace {

constexpr std::string_view kObjectRoute = "/agents/{agent}/objects/{hash}";
constexpr std::string_view kRefRoute = "/agents/{agent}/refs/heads/main";
constexpr std::string_view kRegisterRoute = "/agents/{agent}/register";
constexpr std::string_view kListRoute = "/agents";
constexpr std::string_view kTokenRoute = "/agents/{agent}/token";

HttpResponse to_http(sync::SyncAnswer answer) {
  HttpResponse r = HttpResponse::empty(answer.status);
  // Content-Type is set only when the answer names one.
  if (!answer.content_type.empty()) r.set_header("Content-Type", std::move(answer.content_type));
  for (auto& [name, value] : answer.headers) r.set_header(std::move(name), std::move(value));
  r.body = std::move(answer.body);
  return r;
}

// A missing parameter yields a static empty string, so the returned reference stays valid after
// the call.
const std::string& param(const HttpRequest& request, const char* name) {
  static const std::string kNone;
  const auto it = request.params.find(name);
  return it == request.params.end() ? kNone : it->second;
}

// Store work runs on the blocking pool. A body over the cap is refused
// while it is read, with the handler's own 413 answer, so no more than the
// cap is ever held.
RouteOptions capped(std::size_t max_body, std::string_view too_large) {
  // too_large must have static lifetime; the callers pass string literals.
  return RouteOptions{.execution = Execution::kBlocking, .max_body = max_body, .too_large = too_large};
}

}  // namespace

Router sync_routes(const std::optional<std::string>& server_token) {
  // The sync root is read from its setting once, when the router is built.
  auto state = std::make_shared<const sync::SyncState>(sync::make_sync_state(sync::sync_root(), server_token));

  Router agent;
  agent.route(kObjectRoute, "GET", [state](HttpRequest& r) {
    return to_http(sync::handle_sync_get_object(state->root, param(r, "agent"), param(r, "hash")));
  });
  agent.route(kObjectRoute, "PUT", [state](HttpRequest& r) {
    return to_http(sync::handle_sync_put_object(state->root, param(r, "agent"), param(r, "hash"), r.body));
  });
  // Both object methods share one cap and one 413 text.
  agent.options(kObjectRoute, capped(sync::kMaxObjectBytes, "object exceeds 64 MiB"));
  agent.route(kRefRoute, "GET", [state](HttpRequest& r) {
    return to_http(sync::handle_sync_get_ref(state->root, param(r, "agent")));
  });
  agent.route(kRefRoute, "PUT", [state](HttpRequest& r) {
    return to_http(sync::handle_sync_put_ref(state->root, param(r, "agent"), r.body));
  });
  agent.options(kRefRoute, capped(sync::kMaxRefBytes, "ref body exceeds 4 KiB"));
  // Added after both agent route groups, this layer wraps the object and ref routes. The admin
  // routes are built in a separate router and never get it.
  agent.route_layer([state](HttpRequest& r) -> std::optional<HttpResponse> {
    std::optional<std::string> id;
    const auto it = r.params.find("agent");
    // A non-UTF-8 agent id reaches agent_auth as absent. The router's own UTF-8 rejection runs
    // only after this layer has passed the request.
    if (it != r.params.end() && is_valid_utf8(it->second)) id = it->second;
    if (auto refused = sync::agent_auth(state->root, state->server_token, id, r.header("authorization"))) {
      return to_http(std::move(*refused));
    }
    return std::nullopt;
  });

  Router admin;
  admin.route(kRegisterRoute, "POST", [state](HttpRequest& r) {
    return to_http(sync::handle_sync_register(state->root, param(r, "agent")));
  });
  admin.options(kRegisterRoute, RouteOptions{.execution = Execution::kBlocking});
  admin.route(kListRoute, "GET", [state](HttpRequest&) { return to_http(sync::handle_sync_list_agents(state->root)); });
  admin.options(kListRoute, RouteOptions{.execution = Execution::kBlocking});
  admin.route(kTokenRoute, "DELETE", [state](HttpRequest& r) {
    return to_http(sync::handle_sync_revoke_token(state->root, param(r, "agent")));
  });
  admin.options(kTokenRoute, RouteOptions{.execution = Execution::kBlocking});
  admin.route_layer([state](HttpRequest& r) -> std::optional<HttpResponse> {
    // Admin routes check only the admin token from the shared state.
    if (auto refused = sync::admin_auth(state->admin_token, r.header("authorization"))) return to_http(std::move(*refused));
    return std::nullopt;
  });

  // Merging after both layers keeps each group wrapped by its own layer only.
  agent.merge(std::move(admin));
  return agent;
}

}  // namespace quorvane::server
