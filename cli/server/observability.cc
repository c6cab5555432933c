/*
 * Builds the observability router from two groups. The protected group holds metrics and the two
 * recall-debug routes, and gets the bearer layer when a token is given. The open group holds
 * health and readiness, and is merged in after the layer is added, so the layer never wraps it.
 * Routes that touch the store or engine are marked blocking. Each handler lambda captures the
 * store or engine by value.
 */
#include "cli/server/observability.h"

#include <utility>

#include "cli/server/debug_recall.h"
#include "cli/server/http_auth.h"
#include "cli/server/metrics_text.h"

namespace quorvane::server {
namespace {

// Store work leaves the I/O threads: a probe may wait on SQLite's busy timeout.
constexpr RouteOptions kStoreWork{.execution = Execution::kBlocking};

}  // namespace

HttpResponse handle_health() { return HttpResponse::text(200, "ok"); }

HttpResponse handle_readyz(const store::CausalStore& store) {
  // Readiness is a probe on the store: any failure of count_chunks, such as a missing chunks
  // table, gives 503. Either answer has an empty body.
  return HttpResponse::empty(store.count_chunks().ok() ? 200 : 503);
}

Router observability_router(store::CausalStore store, std::shared_ptr<memory::MemoryEngine> engine,
                            std::optional<std::string> auth_token) {
  Router protected_group;
  protected_group.route("/metrics", "GET", [store](HttpRequest&) { return handle_metrics(store); });
  protected_group.route("/debug/recall", "GET",
                        [engine](HttpRequest& r) { return handle_debug_recall(engine, r.query); });
  protected_group.route("/debug/recalls", "GET", [store](HttpRequest&) { return handle_debug_recalls(store); });
  // The three protected routes query the store or engine, so they run on the blocking pool and not
  // on an I/O thread.
  for (const char* path : {"/metrics", "/debug/recall", "/debug/recalls"}) protected_group.options(path, kStoreWork);
  // route_layer wraps only the routes registered so far. Calling it here, before open_group is
  // merged, keeps the health and readiness routes unguarded. The token string is moved out of the
  // optional.
  if (auth_token) protected_group.route_layer(http_auth_layer(std::move(*auth_token)));

  Router open_group;
  open_group.route("/health", "GET", [](HttpRequest&) { return handle_health(); });
  open_group.route("/healthz", "GET", [](HttpRequest&) { return handle_health(); });
  open_group.route("/readyz", "GET", [store](HttpRequest&) { return handle_readyz(store); });
  open_group.options("/readyz", kStoreWork);

  // The open routes are appended after the layer was applied, so /health, /healthz and /readyz
  // carry no layers.
  protected_group.merge(std::move(open_group));
  return protected_group;
}

}  // namespace quorvane::server
