// trace_cause (one hop back from an outcome) and trace_cause_chain (several).
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/memory/engine.h"
#include "core/memory/trace.h"
#include "core/store/memory_reads.h"
#include "core/store/store.h"

namespace quorvane::memory {
namespace {

constexpr std::uint64_t kTraceLimit = 5;  // rows of the store fallback, as the graph path
// What a min_confidence of 0 or below (or NaN) becomes: a floor of 0 would
// let every edge through and walk the whole graph.
constexpr double kLowestChainConfidence = 0.01;

// Shortest decimal that reads back as `v`, never in exponent form ("0.5", "1", "0.0000001").
std::string shortest_decimal(double v) {
  // NaN and infinities bypass to_chars and use fmt's rendering.
  if (!std::isfinite(v)) return fmt::format("{}", v);
  char buf[400];
  // Without a precision, to_chars emits the shortest round-trip digits, and fixed forbids exponent
  // form. For example, 1.0 gives "1" and 0.5 gives "0.5". If the buffer is too small, ec reports
  // it and fmt is used instead.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

double clamp_chain_confidence(double requested) {
  // NaN compares false with <=, so it needs its own test. Examples: 0 and -3 become 0.01, 1.5
  // becomes 1, and 0.4 stays 0.4.
  if (std::isnan(requested) || requested <= 0.0) return kLowestChainConfidence;
  return std::min(requested, 1.0);
}

Result<std::vector<store::CausalEdge>> edges_into(const store::CausalStore& store, std::string_view outcome) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  // Checks out its own connection for one query, returning at most kTraceLimit live edges whose
  // outcome matches.
  return store::live_edges_into(c.get(), outcome, static_cast<std::int64_t>(kTraceLimit));
}

}  // namespace

std::string MemoryEngine::trace_cause(const TraceCauseRequest& request) {
  const std::string_view outcome_description = request.outcome_description;
  // The hippocampus recall answers first. The store fallback below runs only when that recall
  // returns nothing.
  if (auto recalled = hippocampus_recall({.query = outcome_description,
                                          .direction = 1,  // reverse: towards causes
                                          .limit = kTraceLimit,
                                          .detail = "l1",
                                          .max_tokens = 0,
                                          .explain = 0})) {
    return std::move(*recalled);
  }
  auto edges = edges_into(store(), outcome_description);
  // A store error is reported in the answer text, not returned as an error.
  if (!edges.ok()) return fmt::format("❌ Trace failed: {}", edges.error().what());
  if (edges->empty()) return "📭 No past decisions found that match this outcome.";
  std::vector<std::int64_t> ids;
  for (const auto& e : *edges) ids.push_back(e.id);
  // Only the fallback's edges are queued for access bumps here.
  store().record_access(ids);

  std::string out = fmt::format("Traced {} possible cause(s):\n\n", edges->size());
  std::size_t i = 0;
  for (const auto& e : *edges) {
    // The confidence is rounded to a whole percent, so 0.8 prints "80%".
    out += fmt::format("{}. (#{}) \"{}\"\n   →({})→ \"{}\"\n   confidence: {:.0f}%\n\n", ++i, e.id, e.from_text,
                       e.relation, e.to_text, e.confidence * 100.0);
  }
  return out;
}

std::string MemoryEngine::trace_cause_chain(const store::CausalStore& store, const TraceCauseChainRequest& request) {
  const std::string_view outcome_description = request.outcome_description;
  const std::uint64_t asked_depth = request.max_depth;
  const double asked_confidence = request.min_confidence;
  const std::uint64_t depth = clamp_chain_depth(asked_depth);
  // The raw requests are kept so the heading can show what was clamped.
  const double floor = clamp_chain_confidence(asked_confidence);

  auto chains = trace_chains_backward(store, outcome_description, depth, floor);
  if (!chains.ok()) return fmt::format("❌ Chain trace failed: {}", chains.error().what());
  if (chains->empty()) {
    return "📭 No multi-hop causal chains found. Try widening max_depth or lowering min_confidence.";
  }
  const std::size_t n = chains->size();
  // `limit` caps only the chains printed; the heading still counts all of them. For example, 6
  // found with a limit of 5 gives "showing 5".
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(request.limit, n));
  std::string confidence_label = fmt::format("min_conf={}", shortest_decimal(floor));
  // A NaN request always differs from the clamped 0.01, so its label reads "(clamped from nan)".
  if (floor != asked_confidence) confidence_label += fmt::format(" (clamped from {})", shortest_decimal(asked_confidence));
  std::string out = fmt::format("Found {} causal chain(s) (showing {}, {}, {}):\n\n", n, shown,
                                depth_label(depth, asked_depth), confidence_label);
  for (std::size_t i = 0; i < shown; ++i) {
    const Chain& chain = (*chains)[i];
    // The last hop's chain_confidence is the product over the whole chain.
    const double total = chain.empty() ? 0.0 : chain.back().chain_confidence;
    out += fmt::format("Chain {} (chain confidence: {:.0f}%):\n", i + 1, total * 100.0);
    for (const ChainHop& h : chain) {
      out += fmt::format("  hop {}: \"{}\"\n         →({})→ \"{}\"\n         edge confidence: {:.0f}%\n", h.hop,
                         h.from_text, h.relation, h.to_text, h.confidence * 100.0);
    }
    out += "\n";
  }
  return out;
}

}  // namespace quorvane::memory
