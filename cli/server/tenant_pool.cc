#include "cli/server/tenant_pool.h"

#include <filesystem>
#include <fmt/format.h>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/server/http_auth.h"
#include "core/memory/open_memory.h"
#include "core/store/index/simhash.h"
#include "core/util/log.h"

namespace quorvane::server {
namespace {

constexpr std::string_view kTarget = "quorvane_cli::tenant";
constexpr std::string_view kTenantLocal = "tenant";

bool keeps_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string sanitize_tenant_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (keeps_char(c)) {
      out += static_cast<char>(c);
      continue;
    }
    out += '_';
    // Skip the continuation bytes of a multi-byte character: one '_' per character.
    while (i + 1 < id.size() && (static_cast<unsigned char>(id[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

std::string tenant_db_path(const std::string& tenant_dir, std::string_view id) {
  const std::string name = fmt::format("{}.{:x}.db", sanitize_tenant_id(id), store::fnv1a64(id));
  return (std::filesystem::path(tenant_dir) / name).string();
}

TenantPool::TenantPool(TenantTokens tokens, std::string tenant_dir, std::size_t pool_size,
                       McpTransportSettings mcp_settings)
    : tokens_(std::move(tokens)),
      tenant_dir_(std::move(tenant_dir)),
      pool_size_(pool_size == 0 ? 1 : pool_size),
      mcp_settings_(std::move(mcp_settings)) {}

TenantPool::~TenantPool() = default;

std::optional<std::string> TenantPool::authenticate(const HttpRequest& request) {
  const std::optional<std::string_view> credential = request_bearer(request);
  if (!credential) return std::nullopt;  // nothing read, no lock taken
  const std::vector<std::string> sources = list_token_sources(tokens_.tokens_path);
  {
    std::lock_guard lock(tokens_mu_);
    refresh_tenant_tokens(tokens_, sources);
  }
  const std::string digest = token_digest_hex(*credential);
  std::lock_guard lock(tokens_mu_);
  return resolve_tenant(tokens_, *credential, digest);
}

bool TenantPool::is_open(const std::string& tenant_id) {
  std::lock_guard lock(pool_mu_);
  return open_tenants_.contains(tenant_id);
}

TenantPool::EngineResult TenantPool::open_tenant(const std::string& tenant_id) {
  std::error_code ec;
  std::filesystem::create_directories(tenant_dir_, ec);
  if (ec) return Error(ec.message());
  const std::string db = tenant_db_path(tenant_dir_, tenant_id);
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(db));
  std::shared_ptr<memory::MemoryEngine> engine = memory::MemoryEngine::create(std::move(store), "mcp-http");
  log::info(kTarget, "opened tenant memory", {{"tenant", tenant_id}, {"db", db}});
  memory::MemoryEngine::spawn_graph_prewarm(engine);
  return engine;
}

Result<std::shared_ptr<memory::MemoryEngine>> TenantPool::acquire(const std::string& tenant_id) {
  std::promise<EngineResult> promise;
  std::shared_future<EngineResult> pending;
  {
    std::lock_guard lock(pool_mu_);
    ++use_counter_;
    if (auto it = open_tenants_.find(tenant_id); it != open_tenants_.end()) {
      it->second.stamp = use_counter_;
      return it->second.engine;
    }
    if (auto it = opening_.find(tenant_id); it != opening_.end()) {
      pending = it->second;
    } else {
      opening_.emplace(tenant_id, promise.get_future().share());
    }
  }
  if (pending.valid()) return pending.get();  // another request is opening this tenant

  EngineResult opened = open_tenant(tenant_id);
  std::vector<std::pair<std::string, std::shared_ptr<memory::MemoryEngine>>> victims;
  {
    std::lock_guard lock(pool_mu_);
    opening_.erase(tenant_id);
    if (opened.ok()) {
      open_tenants_[tenant_id] = Entry{*opened, ++use_counter_};
      while (open_tenants_.size() > pool_size_) {
        auto victim = open_tenants_.begin();
        for (auto it = open_tenants_.begin(); it != open_tenants_.end(); ++it) {
          if (it->second.stamp < victim->second.stamp) victim = it;
        }
        victims.emplace_back(victim->first, std::move(victim->second.engine));
        open_tenants_.erase(victim);
      }
    }
  }
  promise.set_value(opened);
  for (auto& [id, engine] : victims) {
    engine->graph_cache().flush_cooccurrence();
    log::info(kTarget, "evicted tenant memory (flushed + dropped)", {{"tenant", id}});
    engine.reset();
  }
  return opened;
}

HttpResponse tenant_unauthorized() {
  HttpResponse r = HttpResponse::text(401, "unauthorized: missing or unknown bearer token");
  r.set_header("www-authenticate", "Bearer");
  return r;
}

Router tenant_mcp_router(std::shared_ptr<TenantPool> pool, McpDispatch dispatch) {
  Router router;
  router.route_any("/mcp", [pool, dispatch](HttpRequest& request) {
    auto engine = pool->acquire(request.locals.at(std::string(kTenantLocal)));
    if (!engine.ok()) return HttpResponse::text(500, fmt::format("tenant memory unavailable: {}", engine.error().chain()));
    std::shared_ptr<memory::MemoryEngine> handle = std::move(*engine);
    return serve_mcp_request(pool->mcp_settings(), request, [&handle] { return handle; }, dispatch);
  });
  router.options("/mcp", RouteOptions{.execution = Execution::kBlocking, .max_body = kMcpMaxBody});
  router.route_layer([pool](HttpRequest& request) -> std::optional<HttpResponse> {
    std::optional<std::string> tenant = pool->authenticate(request);
    if (!tenant) return tenant_unauthorized();
    request.locals[std::string(kTenantLocal)] = std::move(*tenant);
    return std::nullopt;
  });
  return router;
}

}  // namespace quorvane::server
