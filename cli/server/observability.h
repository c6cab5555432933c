// The observability routes of the HTTP service: liveness (/health,
// /healthz), readiness (/readyz), metrics (/metrics) and recall debugging
// (/debug/recall, /debug/recalls). They always look at the main database,
// whatever the mode of /mcp, and none of them has a Host check.
//
// Route          Method  Bearer check (when a token is configured)
// /metrics       GET     yes
// /debug/recall  GET     yes
// /debug/recalls GET     yes
// /health        GET     never
// /healthz       GET     never
// /readyz        GET     never
//
// Each answers HEAD like GET without the body, and any other method with 405.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/server/router.h"
#include "core/memory/engine.h"
#include "core/store/store.h"

namespace quorvane::server {

// GET /health and /healthz: 200 "ok" as "text/plain; charset=utf-8".
HttpResponse handle_health();

// GET /readyz: 200 when counting the store's chunks (count_chunks) succeeds,
// else 503; no body and no header of its own either way.
HttpResponse handle_readyz(const store::CausalStore& store);

// The six routes over the main store and the server's engine ("mcp-http"),
// which serves /debug/recall. With `auth_token` (never empty) the first
// three sit behind http_auth_layer. Store work runs on the blocking pool.
Router observability_router(store::CausalStore store, std::shared_ptr<memory::MemoryEngine> engine,
                            std::optional<std::string> auth_token);

}  // namespace quorvane::server
