#include "core/consolidate/q_updates.h"

#include "core/hippocampus/load.h"
#include "core/hippocampus/q_learning.h"

namespace quorvane::consolidate {

Result<std::uint64_t> apply_q_updates(const store::CausalStore& store, const std::set<std::int64_t>& protected_ids,
                                      const ConsolidationConfig& config, bool dry_run) {
  if (protected_ids.empty()) return std::uint64_t{0};
  auto loaded = hippocampus::load_activation_graph(store);
  if (!loaded.ok()) return std::uint64_t{0};
  hippocampus::ActivationGraph& graph = loaded->graph;
  const auto alpha = static_cast<float>(config.q_alpha);
  const auto gamma = static_cast<float>(config.q_gamma);
  std::uint64_t updates = 0;
  for (std::int64_t id : protected_ids) {
    auto edge = store.get_edge(id);
    if (!edge.ok() || !edge->has_value()) continue;
    if (hippocampus::q_update(graph, (*edge)->from_id, alpha, gamma)) ++updates;
    (void)hippocampus::q_update(graph, (*edge)->to_id, alpha, gamma);
  }
  if (!dry_run) QV_TRY(hippocampus::save_q_values(graph, store));
  return updates;
}

}  // namespace quorvane::consolidate
