// The /metrics endpoint: the process-wide metrics registry and four values
// computed at request time (edges, live facts, chunks, uptime), written in
// the Prometheus text exposition format.
#pragma once

#include <cstdint>
#include <string>

#include "cli/server/http_types.h"
#include "core/observability/metrics.h"
#include "core/store/store.h"

namespace quorvane::server {

struct StoreGauges {
  std::int64_t edges = 0;   // rows of causal_edges, closed ones included
  std::int64_t facts = 0;   // live rows of agent_facts
  std::int64_t chunks = 0;  // rows of chunks
};

// Counts the gauges through `store`; a count whose query fails is 0.
StoreGauges read_store_gauges(const store::CausalStore& store);

// The exposition text: the six registry families (each opened by its TYPE
// line, series sorted by their label values, buckets cumulative), then the
// gauges quorvane_store_edges, quorvane_store_facts, quorvane_store_chunks
// and quorvane_uptime_seconds (`now` minus the registry's start, 0 when the
// clock stands before it). No HELP lines; every line ends with "\n".
std::string render_metrics(const metrics::MetricsSnapshot& snapshot, const StoreGauges& gauges, std::int64_t now);

// A histogram bound as an "le" label value: the shortest decimal that reads
// back as the same double, without exponent or trailing ".0" (1, 0.005, 5000).
std::string format_le(double bound);

// GET /metrics: 200, "text/plain; charset=utf-8", render_metrics over the
// process registry (created here on first use) and `store`.
HttpResponse handle_metrics(const store::CausalStore& store);

}  // namespace quorvane::server
