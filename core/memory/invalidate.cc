// invalidate_decision and invalidate_pattern: soft deletes (valid_to set, the
// row kept for audit) that also switch the row's own link off in the live
// graph at once, so recall through this engine stops spreading along it
// without waiting for a rebuild.
#include <fmt/format.h>

#include "core/hippocampus/graph.h"
#include "core/hippocampus/relation.h"
#include "core/memory/engine.h"
#include "core/hippocampus/pair_links.h"
#include "core/store/memory_reads.h"
#include "core/store/store.h"
#include "core/util/text.h"

namespace quorvane::memory {
namespace {

constexpr std::size_t kFollowersShown = 5;

std::string reason_part(std::optional<std::string_view> reason) {
  return reason ? fmt::format(" (reason: {})", *reason) : std::string();
}

Result<std::optional<store::MetaEdgeRow>> lookup_pattern(const store::CausalStore& store, std::int64_t id) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  return store::meta_edge_with_texts(c.get(), id);
}

// Switches off the link of one closed row from -> to of graph kind `kind`,
// keeping as many links of that kind as live rows still give (when they
// cannot be counted, none). Other kinds of link between the two stay. A
// graph not built yet is left alone: its build reads the closed row.
void patch_closed_link(MemoryEngine& engine, std::string_view from_id, std::string_view to_id, std::uint8_t kind) {
  auto counts = hippocampus::read_pair_link_counts(engine.store(), from_id, to_id);
  const hippocampus::PairLinkCounts live = counts.ok() ? *counts : hippocampus::PairLinkCounts{};
  engine.graph_cache().mutate_graph(
      [&](hippocampus::ActivationGraph& g) { hippocampus::settle_pair_links(g, from_id, to_id, live, {kind}); });
}

}  // namespace

std::string MemoryEngine::invalidate_decision(const InvalidateDecisionRequest& request) {
  const std::int64_t edge_id = request.edge_id;
  auto found = store().get_edge(edge_id);
  if (!found.ok()) return fmt::format("❌ Lookup failed: {}", found.error().what());
  if (!found->has_value()) return fmt::format("❌ Edge #{} not found.", edge_id);
  const store::CausalEdge& edge = **found;
  if (edge.valid_to) {
    return fmt::format("❌ Edge #{} was already invalidated: \"{}\" →({})→ \"{}\"", edge_id, edge.from_text,
                       edge.relation, edge.to_text);
  }
  auto closed = store().invalidate_edge(edge_id);
  if (!closed.ok()) return fmt::format("❌ Invalidate failed: {}", closed.error().what());
  if (!*closed) return fmt::format("❌ Edge #{} could not be invalidated.", edge_id);

  patch_closed_link(*this, edge.from_id, edge.to_id, hippocampus::Relation::parse_code(edge.relation));

  std::string followers;
  if (auto list = store().influenced_decisions(edge_id); list.ok() && !list->empty()) {
    std::string shown;
    for (std::size_t i = 0; i < list->size() && i < kFollowersShown; ++i) {
      const auto& f = (*list)[i];
      if (i) shown += ", ";
      shown += fmt::format("#{} \"{}\" → \"{}\"", f.edge_id, truncate_chars(f.decision_text, 50),
                           truncate_chars(f.outcome_text, 50));
    }
    const std::string more =
        list->size() > kFollowersShown ? fmt::format(" (+{} more)", list->size() - kFollowersShown) : std::string();
    followers = fmt::format("\n⚠️ This edge influenced {} later decision(s): {}{} — consider reviewing them.",
                            list->size(), shown, more);
  }
  return fmt::format(
      "✅ Invalidated edge #{}: \"{}\" →({})→ \"{}\"{}. It will no longer appear in search/trace results, but is "
      "kept for audit.{}",
      edge_id, edge.from_text, edge.relation, edge.to_text, reason_part(request.reason), followers);
}

std::string MemoryEngine::invalidate_pattern(const InvalidatePatternRequest& request) {
  const std::int64_t edge_id = request.edge_id;
  auto found = lookup_pattern(store(), edge_id);
  if (!found.ok()) return fmt::format("❌ Lookup failed: {}", found.error().what());
  if (!found->has_value()) return fmt::format("❌ Pattern edge #{} not found.", edge_id);
  const store::MetaEdgeRow& p = **found;
  if (p.valid_to) {
    return fmt::format("❌ Pattern edge #{} was already invalidated: \"{}\" --[{}]--> \"{}\"", edge_id, p.from_text,
                       p.relation, p.to_text);
  }
  auto closed = store().invalidate_meta_edge(edge_id);
  if (!closed.ok()) return fmt::format("❌ Invalidate failed: {}", closed.error().what());
  if (!*closed) return fmt::format("❌ Pattern edge #{} could not be invalidated.", edge_id);

  // Only the meta link goes; causal and co-occurrence links between the same
  // two decisions stay.
  patch_closed_link(*this, p.from_id, p.to_id, hippocampus::kMeta);

  return fmt::format(
      "✅ Invalidated pattern edge #{}: \"{}\" --[{}]--> \"{}\"{}. It will no longer appear in search_patterns or "
      "spreading activation, but is kept for audit.",
      edge_id, p.from_text, p.relation, p.to_text, reason_part(request.reason));
}

}  // namespace quorvane::memory
