#include "core/consolidate/q_updates.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/consolidate/row_writes.h"
#include "core/hippocampus/load.h"
#include "core/hippocampus/q_learning.h"

namespace quorvane::consolidate {
namespace {

// (decision chunk, outcome chunk) of each protected edge that exists, in
// ascending edge id: one read for all of them.
Result<std::vector<std::pair<std::string, std::string>>> edge_chunks(const store::CausalStore& store,
                                                                     const std::set<std::int64_t>& ids) {
  const std::string list = nlohmann::json(std::vector<std::int64_t>(ids.begin(), ids.end())).dump();
  QV_ASSIGN(store::PooledConn conn, store.conn());
  QV_ASSIGN(store::Statement st, conn->prepare("SELECT ce.from_id, ce.to_id FROM causal_edges ce "
                                               "JOIN chunks cf ON cf.id = ce.from_id "
                                               "JOIN chunks ct ON ct.id = ce.to_id "
                                               "WHERE ce.id IN (SELECT value FROM json_each(?1)) ORDER BY ce.id"));
  st.bind(1, list);
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::string from, st.text(0));
    QV_ASSIGN(std::string to, st.text(1));
    out.emplace_back(std::move(from), std::move(to));
  }
  return out;
}

}  // namespace

Result<std::uint64_t> apply_q_updates(const store::CausalStore& store, const std::set<std::int64_t>& protected_ids,
                                      const ConsolidationConfig& config, bool dry_run) {
  if (protected_ids.empty()) return std::uint64_t{0};
  auto loaded = hippocampus::load_activation_graph(store);
  if (!loaded.ok()) return std::uint64_t{0};
  hippocampus::ActivationGraph& graph = loaded->graph;
  // An edge that cannot be read is skipped, as a failed lookup of one edge would be.
  auto chunks = edge_chunks(store, protected_ids);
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
  QV_TRY(write_rows(
      store, "UPDATE chunks SET q_value = ?1 WHERE id = ?2", stepped.size(),
      [&](store::Statement& st, std::size_t i) {
        st.bind_all(static_cast<double>(graph.q(stepped[i])), graph.key(stepped[i]));
      },
      OnRowError::kStop));
  return updates;
}

}  // namespace quorvane::consolidate
