#include "core/consolidate/q_updates.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/hippocampus/load.h"
#include "core/hippocampus/q_learning.h"
#include "core/store/consolidation_rows.h"

namespace quorvane::consolidate {
Result<std::uint64_t> apply_q_updates(const store::CausalStore& store, const std::set<std::int64_t>& protected_ids,
                                      const ConsolidationConfig& config, bool dry_run) {
  if (protected_ids.empty()) return std::uint64_t{0};
  auto loaded = hippocampus::load_activation_graph(store);
  if (!loaded.ok()) return std::uint64_t{0};
  hippocampus::ActivationGraph& graph = loaded->graph;
  // An edge that cannot be read is skipped, as a failed lookup of one edge would be.
  // (decision chunk, outcome chunk) of each protected edge that exists, in
  // ascending edge id: one read for all of them.
  auto chunks = store::edge_chunk_ids(store, protected_ids);
  if (!chunks.ok()) return std::uint64_t{0};
  const auto alpha = static_cast<float>(config.q_alpha);
  const auto gamma = static_cast<float>(config.q_gamma);
  std::uint64_t updates = 0;
  std::vector<std::uint32_t> stepped;  // nodes whose Q-value was stepped
  for (const auto& [from, to] : *chunks) {
    for (const std::string* key : {&from, &to}) {
      const bool found = hippocampus::q_update(graph, *key, alpha, gamma);
      if (found && key == &from) ++updates;
      if (const auto node = graph.find(*key); found && node) stepped.push_back(*node);
    }
  }
  if (dry_run) return updates;
  // Only the stepped chunks change; the others keep their stored values.
  std::sort(stepped.begin(), stepped.end());
  stepped.erase(std::unique(stepped.begin(), stepped.end()), stepped.end());
  std::vector<store::ChunkQValue> rows;
  rows.reserve(stepped.size());
  for (std::uint32_t node : stepped) rows.push_back({graph.key(node), static_cast<double>(graph.q(node))});
  QV_TRY(store::write_q_values(store, rows));
  return updates;
}

}  // namespace quorvane::consolidate
