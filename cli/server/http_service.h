// The HTTP service of the `http` command, assembled: /mcp (open, over the
// main database, or per tenant), the observability routes and the sync
// routes on one listener, with the start-up lines the command prints.
//
// Open mode serves every /mcp request on one engine over the main database
// (label "mcp-http"), the same engine that serves /debug/recall, so its
// activation graph is built once and kept fresh rather than rebuilt for each
// request. Tenant mode serves /mcp from the tenant pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/server/http_server.h"
#include "cli/server/mcp_http.h"
#include "cli/server/tenant_tokens.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::server {

inline constexpr std::uint16_t kDefaultHttpPort = 9938;
inline constexpr std::size_t kDefaultTenantPool = 64;

// What the `http` command hands to the service.
struct HttpServeConfig {
  std::string db_path;                        // the main database
  std::string host;                           // listen host, as given
  std::optional<TenantTokens> tenant_tokens;  // present: tenant mode
  std::optional<std::string> auth_token;      // guards /metrics and /debug/*; trimmed, never empty
  store::CausalStore store;                   // the main database, open
  std::uint16_t port = kDefaultHttpPort;
};

// QUORVANE_TENANT_POOL as a pool size: absent 64; trimmed; "+"? digits
// fitting 64 bits, else 64; 0 becomes 1.
std::size_t parse_tenant_pool(const std::optional<std::string>& setting);

// The directory of the tenant databases: "tenants" beside the main database.
std::string tenant_dir_for(const std::string& db_path);

// Where the start-up lines go (stderr for the command).
using LinePrinter = std::function<void(std::string_view line)>;

class HttpService {
 public:
  // Builds the routers, binds and prints the start-up lines (from the /mcp
  // Auth line on), then serves on background threads. Errors: the bind
  // error ("Failed to bind {}:{}: {}").
  static Result<std::unique_ptr<HttpService>> start(HttpServeConfig config, McpDispatch dispatch,
                                                    ServerOptions options, const LinePrinter& print);
  ~HttpService();

  std::uint16_t port() const;
  // Blocks until the server fails ("HTTP server error: {}") or is stopped.
  Status wait();
  void stop();

 private:
  struct Impl;
  explicit HttpService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The server task of the `http` command: starts the service with the
// memory tools and stderr for its lines, and serves until it fails. Returns
// the bind or serving error.
Error http_serve(HttpServeConfig config);

}  // namespace quorvane::server
