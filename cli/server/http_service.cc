/*
 * Assembles and runs the HTTP service. It opens a memory engine on the main store, builds the /mcp
 * routes either in open mode or in per-tenant mode, depending on whether tenant tokens were
 * configured, merges in the observability and sync routes, binds the server, prints where it
 * listens with notes on its auth, and then starts serving. http_serve runs that with output to
 * stderr and blocks until the server ends.
 */
#include "cli/server/http_service.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "cli/server/observability.h"
#include "cli/server/sync_mount.h"
#include "cli/server/tenant_pool.h"
#include "cli/sync_server/sync_root.h"
#include "core/memory/engine.h"
#include "core/settings/env.h"
#include "core/settings/settings.h"
#include "core/util/text.h"

namespace quorvane::server {
namespace {

// A bearer token shorter than this many bytes triggers the warning at startup.
constexpr std::size_t kShortTokenBytes = 16;

bool is_loopback_host_text(std::string_view host) {
  return host == "::1" || host == "[::1]" || host == "127.0.0.1" || host == "localhost";
}

// One route for any method on /mcp, where every request shares the server's single engine; it runs
// on the blocking pool with its body capped at kMcpMaxBody.
Router open_mcp_router(McpTransportSettings settings, std::shared_ptr<memory::MemoryEngine> engine,
                       McpDispatch dispatch) {
  Router router;
  router.route_any("/mcp", [settings = std::move(settings), engine, dispatch](HttpRequest& request) {
    return serve_mcp_request(settings, request, [&engine] { return engine; }, dispatch);
  });
  router.options("/mcp", RouteOptions{.execution = Execution::kBlocking, .max_body = kMcpMaxBody});
  return router;
}

}  // namespace

// The text is trimmed and may start with one '+'; anything else that is not a digit falls back to
// the default. For example, " +8 " gives 8, "-3" and "" give the default, and "0" gives 1.
std::size_t parse_tenant_pool(const std::optional<std::string>& setting) {
  if (!setting) return kDefaultTenantPool;
  std::string_view text = trim(*setting);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kDefaultTenantPool;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return kDefaultTenantPool;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Overflow check before multiplying: a value beyond UINT64_MAX returns the default instead of
    // wrapping.
    if (n > (UINT64_MAX - d) / 10) return kDefaultTenantPool;
    n = n * 10 + d;
  }
  return n == 0 ? 1 : static_cast<std::size_t>(n);
}

// Tenant databases sit next to the main one: "data/main.db" gives "data/tenants", and a bare
// "main.db" has an empty parent, giving "tenants".
std::string tenant_dir_for(const std::string& db_path) {
  const std::filesystem::path parent = std::filesystem::path(db_path).parent_path();
  return (parent / "tenants").string();
}

struct HttpService::Impl {
  store::CausalStore store;
  std::shared_ptr<memory::MemoryEngine> engine;
  std::shared_ptr<TenantPool> tenants;
  std::shared_ptr<const Router> router;
  // Destroyed first: no request runs once the parts above go.
  std::unique_ptr<HttpServer> server;
};

HttpService::HttpService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpService::~HttpService() {
  // Stopping and destroying the server here, ahead of the other members, ensures no request still
  // uses the engine, the tenants or the router.
  if (impl_->server) impl_->server->stop();
  impl_->server.reset();
}

std::uint16_t HttpService::port() const { return impl_->server->port(); }
Status HttpService::wait() { return impl_->server->wait(); }
void HttpService::stop() { impl_->server->stop(); }

Result<std::unique_ptr<HttpService>> HttpService::start(HttpServeConfig config, McpDispatch dispatch,
                                                        ServerOptions options, const LinePrinter& print) {
  auto impl = std::make_unique<Impl>(Impl{config.store, nullptr, nullptr, nullptr, nullptr});
  McpTransportSettings mcp_settings{allowed_host_list(settings::env_var("QUORVANE_ALLOWED_HOSTS"))};

  // The server's engine over the main database: /debug/recall, and /mcp in open mode.
  impl->engine = memory::MemoryEngine::create(config.store, "mcp-http");
  // Prewarming is started before the routes are built, so serving does not wait for it.
  memory::MemoryEngine::spawn_graph_prewarm(impl->engine);

  Router router;
  // Open mode means no tenant tokens were configured.
  const bool open_mode = !config.tenant_tokens.has_value();
  if (open_mode) {
    print("Auth: /mcp auth=open (set QUORVANE_TOKENS_FILE for multi-tenant)\n");
    router = open_mcp_router(std::move(mcp_settings), impl->engine, dispatch);
  } else {
    const std::string tenant_dir = tenant_dir_for(config.db_path);
    print(fmt::format("Auth: /mcp auth=multi-tenant ({} tokens; tenant dbs under {})\n",
                      config.tenant_tokens->entry_count(), tenant_dir));
    const std::size_t pool_size = parse_tenant_pool(settings::config_get("QUORVANE_TENANT_POOL"));
    // The tokens are moved into the pool, so config.tenant_tokens must not be read after this.
    impl->tenants = std::make_shared<TenantPool>(std::move(*config.tenant_tokens), tenant_dir, pool_size,
                                                 std::move(mcp_settings));
    router = tenant_mcp_router(impl->tenants, dispatch);
  }
  // Observability and sync routes are the same in both modes and are guarded by the single bearer
  // token, if one is set.
  router.merge(observability_router(config.store, impl->engine, config.auth_token));
  router.merge(sync_routes(config.auth_token));
  impl->router = std::make_shared<const Router>(std::move(router));

  // The router is frozen as const before bind, since the server shares it from here on.
  auto server = HttpServer::bind(config.host, config.port, impl->router, options);
  if (!server.ok()) return std::move(server).error();
  impl->server = std::move(*server);

  // The lines below show the port actually bound (an ephemeral one for --port 0).
  const std::string& host = config.host;
  const std::uint16_t port = impl->server->port();
  print(fmt::format("Listening on http://{}:{}/mcp\n", host, port));
  print(fmt::format("Health check: http://{}:{}/healthz (legacy: /health)\n", host, port));
  print(fmt::format("Metrics:      http://{}:{}/metrics\n", host, port));
  print(fmt::format("Recall debug: http://{}:{}/debug/recall?query=... (+ /debug/recalls)\n", host, port));
  print(fmt::format("Git sync:     http://{}:{}/agents/<agent_id>/objects|refs (root: {})\n", host, port,
                    sync::sync_root()));
  // Warns on a short token, or picks between a loopback note and an exposure warning when there is
  // no token.
  if (config.auth_token) {
    print("Auth: /metrics and /debug/* require 'Authorization: Bearer <token>' (QUORVANE_HTTP_AUTH_TOKEN)\n");
    if (config.auth_token->size() < kShortTokenBytes) {
      print("WARNING: bearer token is shorter than 16 chars — brute-forceable; use a longer one\n");
    }
  } else if (is_loopback_host_text(host)) {
    print("NOTE: /metrics and /debug/* are unauthenticated (loopback bind); set QUORVANE_HTTP_AUTH_TOKEN to lock "
          "them down\n");
  } else {
    print(fmt::format("WARNING: /metrics and /debug/* are unauthenticated and the server is bound on {} — set "
                      "QUORVANE_HTTP_AUTH_TOKEN or bind --host 127.0.0.1 before exposing this port\n",
                      host));
  }
  // This check uses the address actually bound, not the host text, so a name that resolves to a
  // loopback address gets no warning.
  if (open_mode && !impl->server->loopback()) {
    print(fmt::format("WARNING: /mcp is unauthenticated (auth=open) and the server is bound on {} — anyone who "
                      "reaches this port can read and write the memory; set QUORVANE_TOKENS_FILE or bind --host "
                      "127.0.0.1\n",
                      host));
  }

  // Serving starts only after every line is printed; if it fails, the Impl is destroyed and its
  // server stopped with it.
  QV_TRY(impl->server->start());
  return std::unique_ptr<HttpService>(new HttpService(std::move(impl)));
}

Error http_serve(HttpServeConfig config) {
  const LinePrinter to_stderr = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
  auto service = HttpService::start(std::move(config), memory_tools_dispatch(), ServerOptions{}, to_stderr);
  if (!service.ok()) return std::move(service).error();
  Status served = (*service)->wait();
  if (!served.ok()) return std::move(served).error();
  // http_serve returns only an Error, so even a clean end of serving is reported as one.
  return Error("HTTP server error: the server stopped");
}

}  // namespace quorvane::server
