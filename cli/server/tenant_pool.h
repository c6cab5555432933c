// Tenant mode of /mcp: a bearer token picks the tenant (tenant_tokens.h),
// and each tenant works on a database of its own under the tenant
// directory, opened on its first request and kept in a pool of at most
// `pool_size` open engines, the least recently used being closed (its
// buffered co-occurrence pairs written first) when a new one would exceed it.
//
// Two locks, never held together: the tokens lock (the per-request token
// refresh and the lookup) and the pool lock (the map of open tenants and its
// use counter). Opening and migrating a tenant database, and flushing an
// evicted one, happen outside the pool lock, so a slow tenant never holds up
// the others; concurrent first requests of one tenant share one opening.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli/server/mcp_http.h"
#include "cli/server/router.h"
#include "cli/server/tenant_tokens.h"
#include "core/memory/engine.h"
#include "core/util/error.h"

namespace quorvane::server {

// The tenant id with every character that is not an ASCII letter, digit or
// '-' replaced by one '_' (one per character, whatever its length in bytes).
std::string sanitize_tenant_id(std::string_view id);

// `tenant_dir`/"{sanitized id}.{FNV-1a 64 of the id, lowercase hex}.db".
std::string tenant_db_path(const std::string& tenant_dir, std::string_view id);

class TenantPool {
 public:
  TenantPool(TenantTokens tokens, std::string tenant_dir, std::size_t pool_size, McpTransportSettings mcp_settings);
  // Open engines are released here (each last release flushes its buffers).
  ~TenantPool();

  // The tenant whose token the request carries as its bearer credential,
  // after bringing the tokens up to date with their sources; nothing for a
  // missing or malformed header or an unknown or ambiguous token.
  std::optional<std::string> authenticate(const HttpRequest& request);

  // The tenant's engine: the open one, or one opened now (directory created,
  // database opened and migrated, graph prewarm started), evicting the least
  // recently used tenant when the pool would exceed its size. Errors are the
  // directory's or the opener's; nothing is remembered of a failed opening.
  Result<std::shared_ptr<memory::MemoryEngine>> acquire(const std::string& tenant_id);

  const McpTransportSettings& mcp_settings() const { return mcp_settings_; }
  const std::string& tenant_dir() const { return tenant_dir_; }
  std::size_t pool_size() const { return pool_size_; }
  bool is_open(const std::string& tenant_id);

 private:
  using EngineResult = Result<std::shared_ptr<memory::MemoryEngine>>;
  struct Entry {
    std::shared_ptr<memory::MemoryEngine> engine;
    std::uint64_t stamp = 0;
  };
  EngineResult open_tenant(const std::string& tenant_id);

  std::mutex tokens_mu_;
  TenantTokens tokens_;

  const std::string tenant_dir_;
  const std::size_t pool_size_;
  const McpTransportSettings mcp_settings_;

  std::mutex pool_mu_;
  std::unordered_map<std::string, Entry> open_tenants_;
  std::unordered_map<std::string, std::shared_future<EngineResult>> opening_;
  std::uint64_t use_counter_ = 0;
};

// The 401 answer of tenant mode.
HttpResponse tenant_unauthorized();

// The /mcp route of tenant mode: every method passes the tenant check (401
// without a known token), then, on the blocking pool, takes the tenant's
// engine (500 "tenant memory unavailable: {}" when it cannot be opened) and
// answers through the MCP transport over that engine.
Router tenant_mcp_router(std::shared_ptr<TenantPool> pool, McpDispatch dispatch);

}  // namespace quorvane::server
